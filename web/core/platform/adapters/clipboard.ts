import { Err, Ok, type Result } from '../../errors/result';
import { loadClipboardPlugin, type ClipboardPlugin } from '../plugins';

export type ClipboardError = { kind: 'unavailable' } | { kind: 'permission_denied' };
export type ClipboardContentClass = 'normal' | 'address' | 'seed_phrase';

export interface ClipboardAdapter {
  read(): Promise<Result<string, ClipboardError>>;
  write(text: string, contentClass: ClipboardContentClass, options?: { autoClearMs?: number }): Promise<Result<void, ClipboardError>>;
  clear(): Promise<Result<void, ClipboardError>>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

function mapThrown(e: unknown): ClipboardError {
  const m = e instanceof Error ? e.message : String(e);
  return /permission|denied/i.test(m) ? { kind: 'permission_denied' } : { kind: 'unavailable' };
}

/** Clipboard text through the clipboard plugin, with at most one pending automatic clear. */
export class HostClipboardAdapter implements ClipboardAdapter {
  #plugin: ClipboardPlugin | null = null;
  #pendingClear: unknown = null;

  constructor(
    private readonly load: () => Promise<ClipboardPlugin> = loadClipboardPlugin,
    private readonly timers: Timers = realTimers,
  ) {}

  private async plugin(): Promise<ClipboardPlugin | null> {
    if (this.#plugin) return this.#plugin;
    try {
      this.#plugin = await this.load();
    } catch {
      return null;
    }
    return this.#plugin;
  }

  private cancelPendingClear(): void {
    if (this.#pendingClear !== null) {
      this.timers.clearTimeout(this.#pendingClear);
      this.#pendingClear = null;
    }
  }

  async read(): Promise<Result<string, ClipboardError>> {
    const p = await this.plugin();
    if (!p) return Err({ kind: 'unavailable' });
    try {
      return Ok((await p.readText()) ?? '');
    } catch (e) {
      return Err(mapThrown(e));
    }
  }

  async write(text: string, _contentClass: ClipboardContentClass, options?: { autoClearMs?: number }): Promise<Result<void, ClipboardError>> {
    const p = await this.plugin();
    if (!p) return Err({ kind: 'unavailable' });
    try {
      await p.writeText(text);
    } catch (e) {
      return Err(mapThrown(e));
    }
    this.cancelPendingClear();
    const ms = options?.autoClearMs;
    if (typeof ms === 'number' && Number.isFinite(ms) && ms > 0) {
      this.#pendingClear = this.timers.setTimeout(() => {
        this.#pendingClear = null;
        void p.writeText('').catch(() => {});
      }, ms);
    }
    return Ok(undefined);
  }

  async clear(): Promise<Result<void, ClipboardError>> {
    this.cancelPendingClear();
    const p = await this.plugin();
    if (!p) return Err({ kind: 'unavailable' });
    try {
      if (p.clear) await p.clear();
      else await p.writeText('');
      return Ok(undefined);
    } catch (e) {
      return Err(mapThrown(e));
    }
  }
}
