import { describeProvider, UNKNOWN_PROVIDER } from './providers';

/*
 * Cleaning of outside error text (node answers, gateway pages, library
 * messages) before it is stored, logged or shown as technical detail.
 *
 * Every pattern here runs over up to 16 KiB of outside text, so each one is
 * written to stay linear: long runs are anchored with a negative look-behind
 * of their own character class (a match can only start where a run starts),
 * no quantified group can match the same text in two ways, and the
 * user-information scan is a bounded loop instead of a pattern.
 */

export const SANITIZE_INPUT_MAX_CHARS = 16384;
export const TECHNICAL_LINE_MAX_CHARS = 400;
export const TECHNICAL_MAX_CHARS = 2048;
export const USERINFO_MAX_CHARS = 320;
const TOKEN_END_CHARS = new Set(['"', "'", ',', ';', '}']);
const URL_TRAILING_PUNCTUATION = new Set(['.', ':', ',', '!', '?']);

function isWhitespace(ch: string): boolean {
  return /\s/.test(ch);
}

/** Cuts over-long input at a token boundary at or before the limit and marks the cut. */
export function boundInput(text: string): string {
  if (text.length <= SANITIZE_INPUT_MAX_CHARS) return text;
  let cut = -1;
  for (let i = SANITIZE_INPUT_MAX_CHARS; i >= 0; i--) {
    const ch = text[i] ?? '';
    if (isWhitespace(ch) || TOKEN_END_CHARS.has(ch)) {
      cut = i;
      break;
    }
  }
  return `${text.slice(0, cut >= 0 ? cut : SANITIZE_INPUT_MAX_CHARS)}…`;
}

/** Drops a WebAssembly backtrace and everything after it. */
export function cutBacktrace(text: string): string {
  const at = text.toLowerCase().indexOf('wasm backtrace');
  if (at < 0) return text;
  return `${text.slice(0, at).trimEnd()} …`;
}

/** Keeps the first limit − 1 characters (trimmed) and an ellipsis when the text is longer. */
export function capLength(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return `${text.slice(0, Math.max(0, limit - 1)).trimEnd()}…`;
}

function splitTrailing(match: string): [string, string] {
  let end = match.length;
  while (end > 0 && URL_TRAILING_PUNCTUATION.has(match[end - 1] ?? '')) end--;
  return [match.slice(0, end), match.slice(end)];
}

function replaceUrl(match: string, toUrl: (core: string) => string | null): string {
  const [core, trailing] = splitTrailing(match);
  if (core === '') return match;
  const url = toUrl(core);
  return `${url === null ? UNKNOWN_PROVIDER : describeProvider(url)}${trailing}`;
}

const URL_END = String.raw`[^\s"'\x60<>\\)\]},;]`;
const PERCENT_URL_RE = new RegExp(String.raw`(?<![A-Za-z0-9+.-])(?:https?|wss?)%3A%2F%2F[^\s"'\x60<>\\)\]},;&]*`, 'gi');
const IPV6_URL_RE = new RegExp(
  String.raw`(?<![A-Za-z0-9+.-])(?:(?:https?|wss?):\/\/)?(?:[^\s"'\x60<>\\()\[\]{},;/?#@]{1,${USERINFO_MAX_CHARS}}@)?\[[0-9A-Fa-f:.]{2,45}\](?::\d{1,5})?(?:[/?#]${URL_END}*)?`,
  'gi',
);
const SCHEME_URL_RE = new RegExp(String.raw`(?<![A-Za-z0-9+.-])(?:https?|wss?):\/\/${URL_END}+`, 'gi');
const HOST_LABELS = String.raw`(?:[A-Za-z0-9][A-Za-z0-9-]{0,62}\.)+[A-Za-z]{2,24}(?![A-Za-z0-9-])`;
const IPV4 = String.raw`\d{1,3}(?:\.\d{1,3}){3}(?![0-9])`;
const AT_HOST_RE = new RegExp(String.raw`(?:${HOST_LABELS}|${IPV4}|\[[0-9A-Fa-f:.]{2,45}\])(?::\d{1,5})?(\/)?`, 'y');
const BARE_HOST_PATH_RE = new RegExp(String.raw`(?<![A-Za-z0-9.@/:_-])${HOST_LABELS}(?::\d{1,5})?\/${URL_END}*`, 'g');
const BARE_IPV4_PATH_RE = new RegExp(String.raw`(?<![A-Za-z0-9.@/:_-])${IPV4}(?::\d{1,5})?\/${URL_END}*`, 'g');
const USERINFO_STOP = new Set([...'"\'`<>[]{}(),;/?#@\\']);

/** Removes user information (credentials) written before an "@host". */
function stripUserInfo(text: string): string {
  let out = '';
  let copied = 0;
  let at = text.indexOf('@');
  while (at >= 0) {
    AT_HOST_RE.lastIndex = at + 1;
    const host = AT_HOST_RE.exec(text);
    if (host) {
      let start = at;
      while (start > copied && at - start < USERINFO_MAX_CHARS) {
        const ch = text[start - 1] ?? '';
        if (isWhitespace(ch) || USERINFO_STOP.has(ch)) break;
        start--;
      }
      const run = text.slice(start, at);
      const colon = run.indexOf(':');
      const head = colon >= 0 ? run.slice(0, colon) : run;
      const eq = head.lastIndexOf('=');
      const userInfo = eq >= 0 ? run.slice(eq + 1) : run;
      if (userInfo !== '' && (userInfo.includes(':') || host[1] === '/')) {
        out += text.slice(copied, at - userInfo.length);
        copied = at + 1;
      }
    }
    at = text.indexOf('@', at + 1);
  }
  return out + text.slice(copied);
}

const SEP = String.raw`(["']?\s*[:=]\s*["']?)`;
const W = String.raw`(?<![A-Za-z0-9_])`;
const SECRET_RULES: ReadonlyArray<readonly [RegExp, string]> = [
  [new RegExp(String.raw`${W}(bearer|basic)\s+[^\s"',;}]+`, 'gi'), '$1 [redacted]'],
  [
    new RegExp(String.raw`${W}(mnemonic|seed[-_ ]phrase|recovery[-_ ]phrase|secret[-_ ]phrase|backup[-_ ]phrase|passphrase|seed)${SEP}[^"',;}]+`, 'gi'),
    '$1$2[redacted]',
  ],
  [
    new RegExp(
      String.raw`${W}(x-api-key|api[-_ ]?key|access[-_ ]?key|private[-_ ]?key|priv[-_ ]?key|secret[-_ ]?key|project[-_ ]?id|(?:access|auth|refresh|session|id)[-_]?token|client[-_]?secret|secret|password|passwd|authorization|x-app-signature|dkey)${SEP}[^\s"'&,;}]+`,
      'gi',
    ),
    '$1$2[redacted]',
  ],
  [/(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/g, '[redacted]'],
  [/(?<![A-Za-z0-9])[xyzt]prv[1-9A-HJ-NP-Za-km-z]{100,}/g, '[redacted]'],
  [
    new RegExp(
      String.raw`${W}(api[-_ ]?key|access[-_ ]?key|project[-_ ]?id|dkey|private[-_ ]?key|priv[-_ ]?key|secret[-_ ]?key|client[-_ ]?secret|secret)\s+[A-Za-z0-9_-]{24,}`,
      'gi',
    ),
    '$1 [redacted]',
  ],
  [/(["'])key\1(\s*:\s*)(?:"[^"]*"|'[^']*'|[^\s,;}]+)/gi, '$1key$1$2[redacted]'],
  [/(^|[?&;\s])(key|token|auth|sig|signature|access_token|api-key|api_key|apikey|dkey)=[^\s&#"',;}]+/gi, '$1$2=[redacted]'],
  [/(^|\/)(v\d+\/)[A-Za-z0-9_-]{16,}/g, '$1$2[redacted]'],
  [/(?<![0-9A-Za-z])[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?![0-9A-Za-z])/gi, '[redacted-id]'],
];

const HEX_BLOB_RE = /(?<![0-9A-Za-z])(?:0x)?[0-9a-fA-F]{96,}/g;
const BASE64_BLOB_RE = /(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{160,}={0,2}/g;

function decodePercentUrl(s: string): string | null {
  try {
    return decodeURIComponent(s);
  } catch {
    return null;
  }
}

/** Runs the nine cleaning steps over one line. */
export function cleanLine(input: string): string {
  let s = input.replace(/(?<!\\)\\+(?=["/])/g, '');
  s = s.replace(PERCENT_URL_RE, (m) => replaceUrl(m, decodePercentUrl));
  s = s.replace(IPV6_URL_RE, (m) => replaceUrl(m, (core) => (/^(?:https?|wss?):\/\//i.test(core) ? core : `http://${core}`)));
  s = s.replace(SCHEME_URL_RE, (m) => replaceUrl(m, (core) => core));
  s = stripUserInfo(s);
  s = s.replace(BARE_HOST_PATH_RE, (m) => replaceUrl(m, (core) => `https://${core}`));
  s = s.replace(BARE_IPV4_PATH_RE, (m) => replaceUrl(m, (core) => `http://${core}`));
  for (const [re, by] of SECRET_RULES) s = s.replace(re, by);
  s = s.replace(HEX_BLOB_RE, (m) => `${m.slice(0, 18)}…(${m.length} hex chars)`);
  s = s.replace(BASE64_BLOB_RE, (m) => `${m.slice(0, 16)}…(${m.length} chars)`);
  return s.replace(/[ \t\f\v]+/g, ' ').trim();
}

function asText(text: unknown): string {
  if (typeof text === 'string') return text;
  if (text === null || text === undefined) return '';
  try {
    return String(text);
  } catch {
    return '';
  }
}

/** One cleaned line of at most 400 characters. */
export function sanitizeTechnicalLine(text: unknown): string {
  const s = cutBacktrace(boundInput(asText(text))).replace(/[\r\n]+/g, ' ');
  return capLength(cleanLine(s), TECHNICAL_LINE_MAX_CHARS);
}

/** Cleaned lines joined with line breaks, at most `max` characters. */
export function sanitizeTechnical(text: unknown, max: number = TECHNICAL_MAX_CHARS): string {
  const lines = cutBacktrace(boundInput(asText(text))).split(/\r\n|\r|\n/);
  const kept: string[] = [];
  let running = -1;
  for (const line of lines) {
    if (line.trim() === '') continue;
    const cleaned = capLength(cleanLine(line), TECHNICAL_LINE_MAX_CHARS);
    if (cleaned === '') continue;
    kept.push(cleaned);
    running += cleaned.length + 1;
    if (running > max) break;
  }
  return capLength(kept.join('\n'), max);
}
