/*
 * Redaction of page log lines before they reach the native log file. The
 * rules run in a fixed order over at most 3,024 characters; each pattern
 * starts only where its run starts, so none of them backtracks
 * super-linearly.
 */

import { wordlist } from '@scure/bip39/wordlists/english.js';

const SECRET_KEY_WORDS = String.raw`mnemonic|passphrase|password|privatekey|private_key|secret|symkey|seed|pin`;

const RULES: ReadonlyArray<readonly [RegExp, string | ((m: string, ...g: string[]) => string)]> = [
  // 1. JSON keys naming a secret: a quoted value, and also an unquoted scalar (a PIN written as a number).
  [
    new RegExp(String.raw`("[^"\\]{0,200}?(?:${SECRET_KEY_WORDS})[^"\\]{0,200}"\s*:\s*)(?:"(?:[^"\\]|\\.)*"|-?\d[\d.eE+-]*|true|false|[A-Za-z_][\w-]*)`, 'gi'),
    '$1"[redacted]"',
  ],
  // 2. key=value or key: value with a secret key word.
  [
    new RegExp(String.raw`(\b(?:mnemonic|passphrase|password|privateKey|private_key|secret|symKey|seed|pin)\s*[=:]\s*)(?!"\[redacted\]")\S+`, 'gi'),
    '$1[redacted]',
  ],
  // 3. Stellar secret seeds.
  [/\bS[A-Z2-7]{55}\b/g, '[redacted]'],
  // 4. Home directories.
  [/\/home\/[^/\s"'`]+|\/Users\/[^/\s"'`]+|\b[A-Za-z]:[\\/]Users[\\/][^\\/\s"'`]+/g, '~'],
  // 5, 6. EVM and TRON hex addresses.
  [/\b0x[0-9a-fA-F]{40}\b/g, '[address]'],
  [/\b41[0-9a-fA-F]{40}\b/g, '[address]'],
  // 7. bech32 addresses.
  [/\b(?:bc|tb|bcrt|ltc|tltc|rltc|cosmos|cosmosvaloper|thor|tthor|sthor|thorvaloper|addr|addr_test|stake|stake_test)1[02-9ac-hj-np-z]{20,}\b/gi, '[address]'],
  // 8. TON user-friendly addresses.
  [/(?<![A-Za-z0-9_-])(?:EQ|UQ|kQ|0Q)[A-Za-z0-9_-]{46}(?![A-Za-z0-9_-])/g, '[address]'],
  // 9. Stellar accounts and muxed accounts.
  [/\b(?:G[A-Z2-7]{55}|M[A-Z2-7]{68})\b/g, '[address]'],
  // 10. NEAR and Telegram names.
  [/(?<![A-Za-z0-9_.-])[a-z0-9_-]+(?:\.[a-z0-9_-]+)*\.(?:near|tg)(?![A-Za-z0-9_-])(?!\.[A-Za-z0-9])/g, '[address]'],
  // 11. Long hex (keys, seeds).
  [/(?<![0-9A-Za-z])(?:0x)?[0-9a-fA-F]{64,}(?![0-9A-Za-z])/g, '[redacted]'],
  // 12. Long base64.
  [/(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{88,}={0,2}(?![A-Za-z0-9+/=])/g, '[redacted]'],
  // 13. base58 addresses (with at least one digit).
  [/(?<![A-Za-z0-9])(?=[1-9A-HJ-NP-Za-km-z]{0,87}[1-9])[1-9A-HJ-NP-Za-km-z]{25,87}(?![A-Za-z0-9])/g, '[address]'],
  // 14. Recovery phrases: 12 to 24 short lower-case words.
  [/\b[a-z]{3,8}(?: [a-z]{3,8}){11,23}\b/g, '[redacted]'],
];

const PHRASE_WORDS: ReadonlySet<string> = new Set(wordlist);
/** The shortest recovery phrase. */
const MIN_PHRASE_WORDS = 12;
/** What may stand between two words of a written-out phrase: white space of any kind or length
 *  (also an escaped line break), or a comma with the quotes of a JSON array. */
const PHRASE_GAP = /^(?:(?:\s|\\[nrt])+|["']?(?:\s|\\[nrt])*,(?:\s|\\[nrt])*["']?)$/;

/**
 * A recovery phrase in any written form: 12 or more words of the phrase word
 * list in a row, in any case, separated by any white space or written as a JSON
 * array. Only runs of list words count, so ordinary sentences stay as they are.
 */
function redactPhraseRuns(text: string): string {
  const spans: Array<[number, number]> = [];
  let runStart = -1;
  let runEnd = -1;
  let count = 0;
  const close = () => {
    if (count >= MIN_PHRASE_WORDS) spans.push([runStart, runEnd]);
    count = 0;
  };
  // A letter right after a backslash belongs to an escape (\n), not to the word.
  for (const m of text.matchAll(/(?<!\\)[A-Za-z]+/g)) {
    const start = m.index;
    const end = start + m[0].length;
    const isWord = m[0].length >= 3 && m[0].length <= 8 && PHRASE_WORDS.has(m[0].toLowerCase());
    if (!isWord) {
      close();
      continue;
    }
    if (count > 0 && PHRASE_GAP.test(text.slice(runEnd, start))) {
      runEnd = end;
      count += 1;
    } else {
      close();
      runStart = start;
      runEnd = end;
      count = 1;
    }
  }
  close();
  let out = text;
  for (let i = spans.length - 1; i >= 0; i--) {
    const [a, b] = spans[i] as [number, number];
    out = `${out.slice(0, a)}[redacted]${out.slice(b)}`;
  }
  return out;
}

export function redactSensitive(text: string): string {
  let s = text;
  for (const [re, by] of RULES) s = s.replace(re, by as string);
  return redactPhraseRuns(s);
}

export const MAX_LINE = 2000;
export const PRE_REDACT_SLACK = 1024;

function argText(a: unknown): string {
  if (typeof a === 'string') return a;
  if (a instanceof Error) return `${a.name}: ${a.message}`;
  if (a === undefined) return 'undefined';
  try {
    const j = JSON.stringify(a);
    if (typeof j === 'string') return j;
  } catch {
    // fall through
  }
  try {
    return String(a);
  } catch {
    return '[unprintable]';
  }
}

/** One redacted log line of at most 2,000 characters from console arguments. */
export function formatLogArgs(args: readonly unknown[]): string {
  const joined = args
    .map(argText)
    .join(' ')
    .slice(0, MAX_LINE + PRE_REDACT_SLACK);
  const red = redactSensitive(joined);
  return red.length > MAX_LINE ? `${red.slice(0, MAX_LINE)}…` : red;
}
