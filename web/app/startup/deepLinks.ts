import type { DeepLinkPlugin } from '../../core/platform/plugins';

export const MAX_LOGGED_SCHEME = 32;

/** What may be logged of a deep link: its scheme and length, never the URL (a "wc:" link carries a key). */
export function describeDeepLink(url: string): string {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(url);
  let scheme = m ? (m[1] ?? '').toLowerCase() : 'none';
  if (scheme.length > MAX_LOGGED_SCHEME) scheme = 'other';
  return `scheme=${scheme} length=${url.length}`;
}

export interface DeepLinkHandlers {
  wc(url: string): void | Promise<void>;
  _unknown(url: string): void | Promise<void>;
}

/** Dispatches links that arrive while running and those the process was started with. */
export async function initDeepLinkService({ plugin, handlers }: { plugin: DeepLinkPlugin; handlers: DeepLinkHandlers }): Promise<{ stop(): void }> {
  const dispatch = (url: string) => {
    try {
      const r = url.startsWith('wc:') ? handlers.wc(url) : handlers._unknown(url);
      if (r instanceof Promise) r.catch((e: unknown) => console.warn('[deep-link] handler failed:', e instanceof Error ? e.name : typeof e));
    } catch (e) {
      console.warn('[deep-link] handler failed:', e instanceof Error ? e.name : typeof e);
    }
  };
  const unlisten = await plugin.onOpenUrl((urls) => urls.forEach(dispatch));
  try {
    const current = await plugin.getCurrent();
    (current ?? []).forEach(dispatch);
  } catch (e) {
    console.warn('[deep-link] could not read the start links:', e instanceof Error ? e.message : typeof e);
  }
  return { stop: unlisten };
}
