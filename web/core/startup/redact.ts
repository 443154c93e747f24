/*
 * Redaction of page log lines before they reach the native log file. The
 * rules run in a fixed order over at most 3,024 characters; each pattern
 * starts only where its run starts, so none of them backtracks
 * super-linearly.
 */

const SECRET_KEY_WORDS = String.raw`mnemonic|passphrase|password|privatekey|private_key|secret|symkey|seed|pin`;

const RULES: ReadonlyArray<readonly [RegExp, string | ((m: string, ...g: string[]) => string)]> = [
  // 1. JSON keys naming a secret: a quoted value, and also an unquoted scalar (a PIN written as a number).
  [
    new RegExp(String.raw`("[^"\\]{0,200}?(?:${SECRET_KEY_WORDS})[^"\\]{0,200}"\s*:\s*)(?:"(?:[^"\\]|\\.)*"|-?\d[\d.eE+-]*|true|false|[A-Za-z_][\w-]*)`, 'gi'),
    '$1"[redacted]"',
  ],
  // 2. key=value or key: value with a secret key word.
  [new RegExp(String.raw`(\b(?:mnemonic|passphrase|password|privateKey|private_key|secret|symKey|seed|pin)\s*[=:]\s*)(?!"\[redacted\]")\S+`, 'gi'), '$1[redacted]'],
  // 3. Stellar secret seeds.
  [/\bS[A-Z2-7]{55}\b/g, '[redacted]'],
  // 4. Home directories.
  [/\/home\/[^/\s"'`]+|\/Users\/[^/\s"'`]+|\b[A-Za-z]:[\\/]Users[\\/][^\\/\s"'`]+/g, '~'],
  // 5, 6. EVM and TRON hex addresses.
  [/\b0x[0-9a-fA-F]{40}\b/g, '[address]'],
  [/\b41[0-9a-fA-F]{40}\b/g, '[address]'],
  // 7. bech32 addresses.
  [
    /\b(?:bc|tb|bcrt|ltc|tltc|rltc|cosmos|cosmosvaloper|thor|tthor|sthor|thorvaloper|addr|addr_test|stake|stake_test)1[02-9ac-hj-np-z]{20,}\b/gi,
    '[address]',
  ],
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

export function redactSensitive(text: string): string {
  let s = text;
  for (const [re, by] of RULES) s = s.replace(re, by as string);
  return s;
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
  const joined = args.map(argText).join(' ').slice(0, MAX_LINE + PRE_REDACT_SLACK);
  const red = redactSensitive(joined);
  return red.length > MAX_LINE ? `${red.slice(0, MAX_LINE)}…` : red;
}
