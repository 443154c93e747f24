/*
 * What a reader makes of a request to sign: the lines the prompt shows, the
 * rank with its reasons, and the refusal when the request may not be signed
 * at all. The prompt and the native summary lines are both built from one
 * reading, so the two never tell different stories.
 */

/** plain: a known, bounded action; caution: read it closely; risky: it can cost everything it names. */
export type Rank = 'plain' | 'caution' | 'risky';

export interface ReadLine {
  label: string;
  value: string;
  /** Shown in the prompt only (long or technical), never in the native summary. */
  promptOnly?: boolean;
}

export interface Reading {
  /** What the request does, in a few words ("Approve USDC", "Send 0.01 ETH"). */
  title: string;
  /** The network's display name. */
  network: string;
  lines: ReadLine[];
  rank: Rank;
  /** Why the rank is what it is, most serious first; empty for a plain request. */
  reasons: string[];
  /** Data the reader could not decode, in full, for the person to open on request. */
  undecoded?: string;
  /** Set when the request is refused before anything is signed; the sentence the person sees. */
  refusal?: string;
  /** Text of a message to sign, with invisible characters already made visible. */
  message?: string;
  /** Warnings about the message text itself (hidden characters). */
  warnings?: string[];
  /** Typed data's message as a tree of fields, in their order. */
  tree?: TreeRow[];
}

/** One row of a typed-data tree: a field name at its depth, with its value when it is not a group. */
export interface TreeRow {
  depth: number;
  key: string;
  value?: string;
}

const ORDER: Record<Rank, number> = { plain: 0, caution: 1, risky: 2 };

/** Collects reasons and keeps the highest rank raised. */
export class RankBuilder {
  rank: Rank = 'plain';
  private readonly risky: string[] = [];
  private readonly caution: string[] = [];

  raise(rank: Exclude<Rank, 'plain'>, reason: string): void {
    if (ORDER[rank] > ORDER[this.rank]) this.rank = rank;
    const list = rank === 'risky' ? this.risky : this.caution;
    if (!list.includes(reason)) list.push(reason);
  }

  get reasons(): string[] {
    return [...this.risky, ...this.caution];
  }
}

export const RANK_TEXT: Record<Rank, string> = { plain: 'Plain', caution: 'Caution', risky: 'Risky' };

/** The rank line of the native summary: "Risk: Risky: Unlimited approval of USDC". */
export function rankLine(r: Pick<Reading, 'rank' | 'reasons'>): string {
  return r.reasons.length ? `Risk: ${RANK_TEXT[r.rank]}: ${r.reasons[0]}` : `Risk: ${RANK_TEXT[r.rank]}`;
}

/** A short form of an address for running text: 0x1234…abcd. */
export function shortAddress(a: string): string {
  return a.length > 14 ? `${a.slice(0, 6)}…${a.slice(-4)}` : a;
}

// The native dialog wraps its lines at 53 characters and shows at most 20 of
// them in 16 summary lines of at most 160 characters each.
export const SUMMARY_WRAP = 53;
export const SUMMARY_MAX_DIALOG_LINES = 20;
export const SUMMARY_MAX_LINES = 16;
export const SUMMARY_LINE_CHARS = 160;

/** How many dialog lines a summary line takes once wrapped at `width` (the native wrapper's rule). */
export function wrappedCount(line: string, width = SUMMARY_WRAP): number {
  let chars = Array.from(line.split(' ').filter(Boolean).join(' '));
  if (chars.length === 0) return 0;
  let n = 0;
  while (chars.length > width) {
    let cut = -1;
    for (let i = width; i >= 1; i--) {
      if (chars[i] === ' ') {
        cut = i;
        break;
      }
    }
    chars = cut === -1 ? chars.slice(width) : chars.slice(cut + 1);
    n++;
  }
  return n + 1;
}

/** Cuts a line to what the dialog keeps whole: its start, "…" and its end. */
export function cutLine(line: string, max = SUMMARY_LINE_CHARS): string {
  const chars = Array.from(line);
  return chars.length <= max ? line : `${chars.slice(0, max - 41).join('')}…${chars.slice(-40).join('')}`;
}

/**
 * Fits summary lines into the native dialog: the first `keep` lines always
 * stay (they name the site, the network, the risk and the action); later
 * lines are dropped from the end, with a closing note, once the dialog would
 * run past its line limits.
 */
export function fitSummary(lines: readonly string[], keep: number): string[] {
  const cut = lines.map((l) => cutLine(l)).filter((l) => l.trim() !== '');
  const fits = (ls: readonly string[]) => ls.length <= SUMMARY_MAX_LINES && ls.reduce((n, l) => n + wrappedCount(l), 0) <= SUMMARY_MAX_DIALOG_LINES;
  if (fits(cut)) return cut;
  for (let n = cut.length - 1; n >= Math.min(keep, cut.length); n--) {
    const tried = [...cut.slice(0, n), `…${cut.length - n} more in the app's prompt`];
    if (fits(tried)) return tried;
  }
  return cut.slice(0, Math.min(keep, cut.length));
}
