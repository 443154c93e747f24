import { fitSummary, rankLine, type Reading } from './reading';
import { nativeSafe } from '../visibleText';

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

/**
 * A message's preview on one line: its line breaks as " / ", cut after 100
 * characters; when the text goes on past the cut or after blank lines (which
 * the dialog would collapse), the preview says how long it is, so padding
 * cannot hide where the text ends.
 */
export function messagePreview(message: string): string {
  const lines = message.split(/\r?\n/);
  const flat = lines.join(' / ');
  const chars = Array.from(flat);
  const blankRun = lines.some((l, i) => i > 0 && l.trim() === '');
  if (chars.length <= MESSAGE_PREVIEW_CHARS && !blankRun) return flat;
  const total = Array.from(message).length;
  const head = Array.from(lines.filter((l) => l.trim() !== '').join(' / '));
  const shown = head.length > MESSAGE_PREVIEW_CHARS ? `${head.slice(0, MESSAGE_PREVIEW_CHARS).join('')}…` : head.join('');
  return `${shown} (whole text: ${total} characters in ${lines.length} lines, blank ones included)`;
}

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
  if (r.message !== undefined) lines.push(`Text: ${messagePreview(r.message)}`);
  for (const w of r.warnings ?? []) lines.push(w);
  if (r.undecoded) lines.push(`Data: ${(r.undecoded.length - 2) / 2} bytes not decoded (shown in full in the app)`);
  return fitSummary(lines.map(nativeSafe), 5);
}
