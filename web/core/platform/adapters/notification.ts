import { Err, Ok, type Result } from '../../errors/result';
import { loadNotificationPlugin, type NotificationPlugin } from '../plugins';

export type NotificationError = { kind: 'backend_unavailable' } | { kind: 'not_permitted' };

export interface NotificationAdapter {
  show(title: string, body: string, extra?: Record<string, unknown>): Promise<Result<void, NotificationError>>;
  requestPermission(): Promise<Result<boolean, NotificationError>>;
}

function mapThrown(e: unknown): NotificationError {
  const m = e instanceof Error ? e.message : String(e);
  return /permission|denied|not\b.{0,40}\ballowed/i.test(m) ? { kind: 'not_permitted' } : { kind: 'backend_unavailable' };
}

/** Desktop notifications through the notification plugin, loaded on first use. */
export class HostNotificationAdapter implements NotificationAdapter {
  #plugin: NotificationPlugin | null = null;

  constructor(private readonly load: () => Promise<NotificationPlugin> = loadNotificationPlugin) {}

  private async plugin(): Promise<NotificationPlugin | null> {
    if (this.#plugin) return this.#plugin;
    try {
      this.#plugin = await this.load();
    } catch {
      return null;
    }
    return this.#plugin;
  }

  async show(title: string, body: string, extra?: Record<string, unknown>): Promise<Result<void, NotificationError>> {
    const p = await this.plugin();
    if (!p) return Err({ kind: 'backend_unavailable' });
    try {
      if (!(await p.isPermissionGranted())) return Err({ kind: 'not_permitted' });
      // Delivery is not awaited; a late failure only shows in the log.
      void p.sendNotification({ title, body, ...(extra ?? {}) }).catch((e: unknown) => console.warn('[notification] delivery failed:', e));
      return Ok(undefined);
    } catch (e) {
      return Err(mapThrown(e));
    }
  }

  async requestPermission(): Promise<Result<boolean, NotificationError>> {
    const p = await this.plugin();
    if (!p) return Err({ kind: 'backend_unavailable' });
    try {
      return Ok((await p.requestPermission()) === 'granted');
    } catch {
      return Err({ kind: 'backend_unavailable' });
    }
  }
}
