import { fitSummary, rankLine, type Reading } from './reading';

/*
 * The native summary lines of a reading: who asks, on which network, the
 * rank, what the request does and the decoded details, fitted to the native
 * dialog's limits. The dialog's own header (wallet, key, signature count and
 * lifetime) comes before these lines and is not written here.
 */

export interface Requester {
  walletLabel: string;
  /** The origin that asks; for WalletConnect the origin its verification gave or the dApp's claim. */
  site: string;
  /** True when nothing confirmed the site's origin (a WalletConnect claim that was not verified). */
  unverified?: boolean;
}

const MESSAGE_PREVIEW_CHARS = 100;

export function readingSummary(r: Reading, who: Requester): string[] {
  const lines = [
    `Wallet: ${who.walletLabel}`,
    who.unverified ? `Unverified site: ${who.site}` : `Site: ${who.site}`,
    `Network: ${r.network}`,
    rankLine(r),
    r.title,
  ];
  for (const l of r.lines) {
    if (l.promptOnly || l.label === 'Network') continue;
    lines.push(`${l.label}: ${l.value}`);
  }
  if (r.message !== undefined) {
    const flat = r.message.replace(/\r?\n/g, ' / ');
    const chars = Array.from(flat);
    lines.push(`Text: ${chars.length > MESSAGE_PREVIEW_CHARS ? `${chars.slice(0, MESSAGE_PREVIEW_CHARS).join('')}…` : flat}`);
  }
  for (const w of r.warnings ?? []) lines.push(w);
  if (r.undecoded) lines.push(`Data: ${(r.undecoded.length - 2) / 2} bytes not decoded (shown in full in the app)`);
  return fitSummary(lines, 5);
}
