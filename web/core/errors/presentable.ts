/*
 * The presentability test of user copy: a message that looks like a raw
 * error (URLs, paths, stack fragments, class names, JSON) is never shown to
 * the user. The length check comes first, so the patterns only ever see up to
 * 300 characters.
 */
const NOT_PRESENTABLE: readonly RegExp[] = [
  /(?:https?|wss?):\/\//i,
  /(?<![A-Za-z0-9-])(?:[A-Za-z0-9-]{1,63}\.){1,8}[A-Za-z]{2,24}(?::\d{1,5})?\//,
  /(?<![0-9.])\d{1,3}(?:\.\d{1,3}){3}(?::\d|\/)/,
  /[A-Za-z0-9._~%+-]+:[^\s@/]+@(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,24}/,
  /[?&](?:key|token|auth|sig|signature|access_token|api-key|api_key|apikey|dkey)=/i,
  /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i,
  /[A-Za-z0-9_.-]+\.(?:m?[jt]sx?|cjs|cts|rs|cpp|cc|cxx|hpp|hh|h|c|py|go|java|kt|swift|wasm|rb|php|cs|vue|svelte):\d+/i,
  /\/v\d/,
  /[{}[\]<>]/,
  /wasm/i,
  /\bhttp\b[^\r\n]*?(?<!\d)\d{3}(?!\d)/i,
  /[\r\n]/,
  /\\"/,
  /\b(?:TypeError|SyntaxError|RangeError|ReferenceError|EvalError|URIError|AbortError|TimeoutError|NetworkError|DOMException)\b/,
  /\w*Error\s*:/,
  /did not match the expected pattern/i,
  /status code\D{0,3}\d{3}/i,
  /fetch failed|load failed|failed to fetch|network request failed/i,
];

export const PRESENTABLE_MAX_CHARS = 300;

/** True when the trimmed text is 1 to 300 characters and looks like user copy. */
export function isPresentableUserMessage(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const t = text.trim();
  if (t.length < 1 || t.length > PRESENTABLE_MAX_CHARS) return false;
  return !NOT_PRESENTABLE.some((re) => re.test(t));
}
