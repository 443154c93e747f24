import { z } from '../zod';
import { hasHostBridge, invoke, listen, NO_BRIDGE_MESSAGE, type Unlisten } from './hostBridge';

/*
 * Wrappers of the plugin commands that the main view's permission list
 * grants. Each answer is checked before use. The loaders fail while the
 * bridge is absent, which the adapters turn into their "unavailable" errors.
 */

async function call<T>(key: string, schema: z.ZodType<T>, args?: Record<string, unknown>): Promise<T> {
  const answer = await invoke(key, args);
  const parsed = schema.safeParse(answer === undefined ? null : answer);
  if (!parsed.success) throw new Error(`Unexpected answer from ${key}`);
  return parsed.data;
}

function requireBridge(plugin: string): void {
  if (!hasHostBridge()) throw new Error(`${NO_BRIDGE_MESSAGE} (${plugin})`);
}

export const LOG_LEVEL = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;

export interface LogPlugin {
  log(level: number, message: string, options?: { location?: string; file?: string; line?: number; keyValues?: Record<string, string> }): Promise<void>;
}

export const logPlugin: LogPlugin = {
  async log(level, message, options = {}) {
    await invoke('plugin:log|log', {
      level,
      message,
      location: options.location ?? 'page',
      file: options.file ?? null,
      line: options.line ?? null,
      keyValues: options.keyValues ?? null,
    });
  },
};

export interface ClipboardPlugin {
  readText(): Promise<string | null>;
  writeText(text: string): Promise<void>;
  clear?: () => Promise<void>;
}

export async function loadClipboardPlugin(): Promise<ClipboardPlugin> {
  requireBridge('clipboard-manager');
  return {
    readText: async () => {
      try {
        return await call('plugin:clipboard-manager|read_text', z.string().nullable());
      } catch (e) {
        // The desktop answers an empty clipboard with a refusal; that is no text, not a failure.
        if (typeof e === 'string' && e.includes('holds no text')) return null;
        throw e;
      }
    },
    writeText: async (text) => {
      await invoke('plugin:clipboard-manager|write_text', { text });
    },
    clear: async () => {
      await invoke('plugin:clipboard-manager|clear', {});
    },
  };
}

export interface NotificationPlugin {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  sendNotification(options: Record<string, unknown>): Promise<void>;
}

export async function loadNotificationPlugin(): Promise<NotificationPlugin> {
  requireBridge('notification');
  return {
    isPermissionGranted: async () => (await call('plugin:notification|is_permission_granted', z.boolean().nullable())) === true,
    requestPermission: () => call('plugin:notification|request_permission', z.string()),
    sendNotification: async (options) => {
      await invoke('plugin:notification|notify', { options });
    },
  };
}

export interface DeepLinkPlugin {
  getCurrent(): Promise<string[] | null>;
  onOpenUrl(handler: (urls: string[]) => void): Promise<Unlisten>;
}

const urlList = z.array(z.string());

export const deepLinkPlugin: DeepLinkPlugin = {
  getCurrent: () => call('plugin:deep-link|get_current', urlList.nullable()),
  onOpenUrl: (handler) =>
    listen('deep-link://new-url', (payload) => {
      const p = urlList.safeParse(payload);
      if (p.success) handler(p.data);
    }),
};

export interface OsPlugin {
  platform(): Promise<string>;
  version(): Promise<string>;
}

export async function loadOsPlugin(): Promise<OsPlugin> {
  requireBridge('os');
  return {
    platform: () => call('plugin:os|platform', z.string()),
    version: () => call('plugin:os|version', z.string()),
  };
}

export interface AppPlugin {
  getVersion(): Promise<string>;
}

export async function loadAppPlugin(): Promise<AppPlugin> {
  requireBridge('app');
  return { getVersion: () => call('plugin:app|version', z.string()) };
}

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}
