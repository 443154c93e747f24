import { formatUnits } from '../../core/amount/amounts';

/*
 * What every swap provider module shares: the clock and timer they run on
 * (replaceable in tests), the rate-limit retry, the reading of a failed
 * answer's error text, the one credential mask and length cap that every
 * provider error text passes before it is shown or logged, and the display
 * figures (rate, fee percentage, USD loss). Amounts stay text or bigint; the
 * only numbers are display figures.
 */

export const RATE_LIMIT_ATTEMPTS = 3;
export const SWAP_PROVIDER_BUSY = 'Swap provider is busy — please try again in a moment';
/** Quotes of 0x, Jupiter, LI.FI, STON.fi and SunSwap live this long after the answer. */
export const QUOTE_LIFETIME_MS = 30_000;
/** The longest provider error text shown or logged; longer texts are cut. */
export const PROVIDER_ERROR_MAX_CHARS = 200;

export interface SwapRuntime {
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  /** The page's ordinary fetch (carried by the native proxy), for providers asked without the relay. */
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
}

const defaultRuntime: SwapRuntime = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  fetch: (url, init) => globalThis.fetch(url, init),
};
let runtime: SwapRuntime = defaultRuntime;

/** The clock and timer of the provider modules. */
export function swapRuntime(): SwapRuntime {
  return runtime;
}

/** Replaces parts of the clock and timer (tests); null restores them. */
export function setSwapRuntime(r: Partial<SwapRuntime> | null): void {
  runtime = r === null ? defaultRuntime : { ...defaultRuntime, ...r };
}

/**
 * Sends once and, while the answer is 429 and fewer than `attempts` requests
 * were made, waits n × 2 s (n = requests so far) and sends again. Answers the
 * last response whatever its status; a transport failure is never retried.
 */
export async function fetchWithRateLimitRetry(
  send: () => Promise<Response>,
  attempts: number = RATE_LIMIT_ATTEMPTS,
  sleep: (ms: number) => Promise<void> = (ms) => runtime.sleep(ms),
): Promise<Response> {
  let made = 1;
  let r = await send();
  while (r.status === 429 && made < attempts) {
    await sleep(made * 2_000);
    made += 1;
    r = await send();
  }
  return r;
}

const CREDENTIAL_MASKS: readonly [RegExp, string][] = [
  [/key[=:]\s*\S+/gi, 'key=***'],
  [/token[=:]\s*\S+/gi, 'token=***'],
  [/secret[=:]\s*\S+/gi, 'secret=***'],
  [/api[_-]?key[=:]\s*\S+/gi, 'api_key=***'],
];

/** Replaces what follows "key", "token", "secret" and "api key" (with "=" or ":") by "***". */
export function maskCredentials(text: string): string {
  let out = text;
  for (const [re, by] of CREDENTIAL_MASKS) out = out.replace(re, by);
  return out;
}

/**
 * The form of a provider's error text that may be shown or logged: credentials
 * masked (the relay adds keys upstream, and an upstream error may echo one),
 * then cut to `PROVIDER_ERROR_MAX_CHARS` characters.
 */
export function providerErrorText(text: string): string {
  const masked = maskCredentials(text);
  return masked.length > PROVIDER_ERROR_MAX_CHARS ? `${masked.slice(0, PROVIDER_ERROR_MAX_CHARS - 1)}…` : masked;
}

const ERROR_KEYS = ['reason', 'error', 'message', 'description', 'msg'] as const;

/** A short error text of a failed provider answer; never fails. */
export function extractErrorMessage(body: string, status: number): string {
  const fallback = `Service error (${status})`;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return fallback;
  }
  if (typeof parsed !== 'object' || parsed === null) return fallback;
  const rec = parsed as Record<string, unknown>;
  const key = ERROR_KEYS.find((k) => rec[k] !== undefined && rec[k] !== null);
  if (key === undefined) return fallback;
  const value = rec[key];
  if (typeof value !== 'string' || value.length < 1 || value.length > 199) return fallback;
  return providerErrorText(value);
}

/** Reads a failed answer's body and gives its shown text; a body that cannot be read gives the fallback. */
export async function failedAnswerText(r: Response): Promise<string> {
  let body = '';
  try {
    body = await r.text();
  } catch {
    body = '';
  }
  return extractErrorMessage(body, r.status);
}

/** Percentage of USD value lost from the sell side to the buy side beyond the fee; 0 when unknown or a gain. */
export function usdLossPct(sellUsd: string | undefined, buyUsd: string | undefined, feeBps: number): number {
  if (sellUsd === undefined || buyUsd === undefined) return 0;
  const sell = Number(sellUsd);
  const buy = Number(buyUsd);
  if (!Number.isFinite(sell) || !Number.isFinite(buy) || sell <= 0 || buy < 0) return 0;
  const loss = (1 - buy / sell) * 100 - feeBps / 100;
  if (!(loss > 0)) return 0;
  return Math.round(loss * 100) / 100;
}

/** Display rate: the bought over the sold amount with `digits` fraction digits (zero when nothing is sold). */
export function exchangeRateText(fromAmount: string, toAmount: string, digits = 6): string {
  const from = Number(fromAmount);
  const to = Number(toAmount);
  if (!Number.isFinite(from) || !Number.isFinite(to) || from === 0) return (0).toFixed(digits);
  return (to / from).toFixed(digits);
}

/** Basis points as a percentage text: 30 gives "0.3%", 0 gives "0%". */
export function platformFeeText(bps: bigint | number): string {
  const b = typeof bps === 'bigint' ? bps : BigInt(Math.max(0, Math.trunc(bps)));
  return `${formatUnits(b.toString(), 2)}%`;
}

/** fee × 10,000 ÷ base rounded half up, in integers; a zero base gives 0. */
export function feeBps(fee: bigint, base: bigint): bigint {
  if (base <= 0n) return 0n;
  return (fee * 20_000n + base) / (2n * base);
}

/** Reads an answer's body as JSON; a body that is not JSON reads as undefined (and then fails its schema). */
export async function jsonBody(r: Response): Promise<unknown> {
  try {
    return JSON.parse(await r.text());
  } catch {
    return undefined;
  }
}

/** Number of a text or number field, 0 when absent or not finite. */
export function numberOr0(v: string | number | null | undefined): number {
  if (v === undefined || v === null) return 0;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}
