import { tokenRegistry, type TokenRecord } from '../chains/tokens';
// As text: a table this large parses far faster from one string when it is
// first needed than as an object literal compiled with the start-up scripts.
import confusablesJson from 'unhomoglyph/data.json?raw';
import { useTokenBlocklistStore } from './tokenBlocklist';

/*
 * Token safety: whether a token outside the registry imitates a listed one
 * (the same symbol or name, or a confusable spelling of it, under another
 * contract on the same network), and whether the relay's blocklist names it.
 * A symbol or name that holds direction-changing characters is compared as
 * it may be shown, read backwards too, never with those characters dropped.
 * Contracts compare in lower case where they are hex.
 */

export function contractKey(contractAddress: string): string {
  const a = contractAddress.trim();
  return /^0x[0-9a-fA-F]+$/.test(a) ? a.toLowerCase() : a;
}

// Unicode's confusables data (the security mechanisms' recommended mapping of
// every look-alike to its prototype), one code point to its prototype text. It
// is kept as the look-alikes' code points in order and their prototypes written
// one after the other in one string: a few tens of kilobytes, where a map of its
// six thousand entries holds well over a megabyte for as long as the page runs.
interface ConfusablesTable {
  readonly codes: Uint32Array;
  /** Where each code point's prototype ends in `prototypes`. */
  readonly ends: Uint32Array;
  readonly prototypes: string;
}
let unicodeConfusables: ConfusablesTable | null = null;
function confusables(): ConfusablesTable {
  if (unicodeConfusables) return unicodeConfusables;
  const entries = Object.entries(JSON.parse(confusablesJson) as Record<string, string>)
    .filter(([from]) => from !== '' && String.fromCodePoint(from.codePointAt(0) as number) === from)
    .map(([from, to]) => [from.codePointAt(0) as number, to] as const)
    .sort((a, b) => a[0] - b[0]);
  const codes = new Uint32Array(entries.length);
  const ends = new Uint32Array(entries.length);
  const parts: string[] = [];
  let end = 0;
  entries.forEach(([code, to], i) => {
    codes[i] = code;
    end += to.length;
    ends[i] = end;
    parts.push(to);
  });
  unicodeConfusables = { codes, ends, prototypes: parts.join('') };
  return unicodeConfusables;
}

/** The prototype of one character in the confusables data, or undefined when it has none. */
export function prototypeOf(ch: string): string | undefined {
  const code = ch.codePointAt(0);
  if (code === undefined || String.fromCodePoint(code) !== ch) return undefined;
  const { codes, ends, prototypes } = confusables();
  let lo = 0;
  let hi = codes.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >>> 1;
    const at = codes[mid] as number;
    if (at === code) return prototypes.slice(mid === 0 ? 0 : (ends[mid - 1] as number), ends[mid] as number);
    if (at < code) lo = mid + 1;
    else hi = mid - 1;
  }
  return undefined;
}

/** Builds the look-alike table ahead of its first use (the lock screen does, so the unlock's token checks find it built). */
export function warmLookalikeTable(): void {
  confusables();
}

/** Folds that the Unicode data leaves to a small capital or keeps apart, and signs used as letters. */
const FOLDS: Readonly<Record<string, string>> = {
  // Cyrillic and Greek lower case, which the Unicode data maps to small capitals or not at all
  а: 'a',
  в: 'b',
  е: 'e',
  ё: 'e',
  к: 'k',
  м: 'm',
  н: 'h',
  о: 'o',
  р: 'p',
  с: 'c',
  т: 't',
  у: 'y',
  х: 'x',
  ѕ: 's',
  і: 'i',
  ј: 'j',
  ԁ: 'd',
  ԛ: 'q',
  ԝ: 'w',
  α: 'a',
  β: 'b',
  ε: 'e',
  ι: 'i',
  κ: 'k',
  ν: 'v',
  ο: 'o',
  ρ: 'p',
  τ: 't',
  υ: 'u',
  χ: 'x',
  ϲ: 'c',
  μ: 'u',
  ᴀ: 'a',
  ʙ: 'b',
  ᴄ: 'c',
  ᴅ: 'd',
  ᴇ: 'e',
  ɢ: 'g',
  ʜ: 'h',
  ɪ: 'i',
  ᴊ: 'j',
  ᴋ: 'k',
  ʟ: 'l',
  ᴍ: 'm',
  ɴ: 'n',
  ᴏ: 'o',
  ᴘ: 'p',
  ʀ: 'r',
  ꜱ: 's',
  ᴛ: 't',
  ᴜ: 'u',
  ᴠ: 'v',
  ᴡ: 'w',
  ʏ: 'y',
  ᴢ: 'z',
  // Look-alike digits and signs
  '0': 'o',
  '1': 'l',
  '5': 's',
  $: 's',
  '₮': 't',
  '€': 'e',
  '¢': 'c',
  '!': 'l',
  '|': 'l',
  // Letters read the same way once folded
  i: 'l',
  ı: 'l',
};

// Characters that turn what follows right to left: the text may be shown in reverse.
const RTL_CONTROLS = /[\u202B\u202E\u2067\u200F\u061C]/u;
// Hidden characters, spaces and separators, which do not change how a symbol looks.
const DROPPED = /[\p{Cf}\p{Z}\s._\-·•'"`\u034f\u115f\u1160\u3164\uffa0\u17b4\u17b5\u180b-\u180f\ufe00-\ufe0f]/gu;

/** Text that went through the escaper, with its escapes read back into the characters they stand for. */
function unescaped(text: string): string {
  return text.replace(/\\u\{([0-9A-Fa-f]{1,6})\}|\\u([0-9A-Fa-f]{4})/g, (m, long: string | undefined, short: string | undefined) => {
    const cp = Number.parseInt(long ?? short ?? '', 16);
    return cp <= 0x10ffff ? String.fromCodePoint(cp) : m;
  });
}

function fold(text: string): string {
  let out = '';
  for (const ch of text) {
    const f = FOLDS[ch] ?? ch;
    out += prototypeOf(f) ?? f;
  }
  return out;
}

function skeletonOf(text: string): string {
  let s = text.normalize('NFKD').replace(/\p{M}/gu, '').replace(DROPPED, '');
  // Folding can lead to another look-alike (a Cyrillic letter to a small capital); fold until nothing changes.
  for (let i = 0; i < 4; i++) {
    const next = fold(fold(s).toLowerCase()).toLowerCase();
    if (next === s) break;
    s = next;
  }
  return s.replace(/rn/g, 'm').replace(/vv/g, 'w');
}

/**
 * The ways a symbol or name can look: its skeleton (compatibility forms and
 * look-alikes folded, marks, spaces, separators and hidden characters
 * dropped), and when it holds a right-to-left control, the skeleton of the
 * text read backwards as well, since that is how it may be shown.
 */
export function lookalikeSkeletons(text: string): string[] {
  const known = SKELETONS.get(text);
  if (known) return known;
  const raw = unescaped(text);
  const forms = [skeletonOf(raw)];
  if (RTL_CONTROLS.test(raw)) forms.push(skeletonOf(Array.from(raw.replace(DROPPED, '')).reverse().join('')));
  // The registry's symbols are folded again for every token checked; a bounded cache keeps that cheap.
  if (SKELETONS.size >= 4096) SKELETONS.clear();
  SKELETONS.set(text, forms);
  return forms;
}
const SKELETONS = new Map<string, string[]>();

/** A symbol or name reduced to how it looks (its first skeleton). */
export const lookalikeSkeleton = (text: string): string => lookalikeSkeletons(text)[0] as string;

/**
 * The registry token that this one imitates, or null: a listed token on the
 * same network under another contract whose symbol (or name) has the same
 * skeleton as this token's symbol or name.
 */
export function imitationOf(token: { networkId: string; contractAddress: string; symbol: string; name?: string }): TokenRecord | null {
  const own = contractKey(token.contractAddress);
  const mine = new Set(
    [token.symbol, token.name ?? '']
      .filter((s) => s.trim() !== '')
      .flatMap(lookalikeSkeletons)
      .filter((s) => s !== ''),
  );
  for (const listed of tokenRegistry.getListed()) {
    if (listed.networkId !== token.networkId) continue;
    if (listed.contractAddress !== undefined && contractKey(listed.contractAddress) === own) return null;
  }
  for (const listed of tokenRegistry.getListed()) {
    if (listed.networkId !== token.networkId) continue;
    if (mine.has(lookalikeSkeleton(listed.symbol)) || (listed.name.length > 3 && mine.has(lookalikeSkeleton(listed.name)))) return listed;
  }
  return null;
}

/** The warning that a token imitates a listed one, as Add token and a dApp's request to add a token show it. */
export function imitationWarning(imitated: Pick<TokenRecord, 'symbol' | 'contractAddress'>, networkLabel: string): string {
  return `Possible imitation: this is not the ${imitated.symbol} that Qarn lists on ${networkLabel} (${imitated.contractAddress}).`;
}

/** The blocklist's reason for the token, '' when it gives none, or null when the token is not on it. */
export function blocklistReason(networkId: string, contractAddress: string): string | null {
  const list = useTokenBlocklistStore.getState().cache?.list;
  if (!list) return null;
  const key = contractKey(contractAddress);
  const hit = list.tokens.find((t) => t.networkId === networkId && contractKey(t.contractAddress) === key);
  return hit ? (hit.reason ?? '') : null;
}

/** The confirmation a person gives before sending or swapping a flagged token; null for a token that needs none. */
export function tokenWarning(token: Pick<TokenRecord, 'symbol' | 'imitates' | 'suspiciousReason' | 'origin'> | null | undefined): string | null {
  if (!token) return null;
  if (token.imitates) {
    return `Possible imitation: ${token.symbol} is not the ${token.imitates} that Qarn lists on this network. Tokens like this are often worthless copies.`;
  }
  if (token.suspiciousReason !== undefined) {
    return `This token arrived unasked and was marked suspicious${token.suspiciousReason ? ` (${token.suspiciousReason})` : ''}.`;
  }
  return null;
}
