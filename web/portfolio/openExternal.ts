import { openUrl } from '../core/platform/plugins';

/*
 * Opens a secure web address in the desktop's browser. Anything that is not
 * an https address (another scheme, a malformed text, credentials in the
 * address) is ignored; a failure of the opener is only logged.
 */

export function externalUrlOf(url: string): string | null {
  let u: URL;
  try {
    u = new URL(url.trim());
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' || u.hostname === '' || u.username !== '' || u.password !== '') return null;
  return u.href;
}

export async function openExternal(url: string, open: (href: string) => Promise<void> = openUrl): Promise<void> {
  const href = externalUrlOf(url);
  if (href === null) {
    console.warn('[openExternal] ignored a link that is not a secure web address');
    return;
  }
  try {
    await open(href);
  } catch (e) {
    console.warn('[openExternal] the link could not be opened:', e instanceof Error ? e.message : String(e));
  }
}
