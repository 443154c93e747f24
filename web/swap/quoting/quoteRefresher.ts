import type { TokenRecord } from '../../chains/tokens';
import { errorText, redactAddresses } from '../../core/shared/text';
import { isConnectionTimedOutMessage, isConnectivityMessage } from '../../relay/connectivityMessages';
import { isTwoStepPassThroughError } from '../swapBroadcast';
import { INSUFFICIENT_SWAP_BALANCE_MESSAGE, SWAP_QUOTE_CLIENT_DEADLINE_MS, SWAP_QUOTE_TIMEOUT_MESSAGE } from '../swapErrors';
import type { SwapQuote } from '../types';

/*
 * The quote refresher of the swap page: a quote is asked shortly after the
 * user stops typing and renewed on a fixed period. While a quote is held (an
 * execution runs, or the user approves one) no request starts, no answer lands
 * and no deadline fires. Also here: the short texts shown for provider and
 * network errors, and which errors are passing ones.
 */

export const SWAP_QUOTE_DEBOUNCE_MS = 500;
export const SWAP_QUOTE_REFRESH_MS = 15_000;
export const UNSUPPORTED_PAIR_MESSAGE = 'This swap pair is not supported';
export const FRIENDLY_PASS_THROUGH_MAX_CHARS = 220;
export const FIRST_SENTENCE_MAX_CHARS = 120;
export const UNREACHABLE_SWAP_SERVICE_MESSAGE =
  'Could not reach the swap service. Check your internet connection; if you are behind a corporate or filtered network, it may be blocking or intercepting secure connections.';
export const GENERIC_SWAP_ERROR = 'Something went wrong. Please try again.';

const TRANSIENT_RE =
  /not responding|provider is busy|load failed|failed to fetch|network request failed|upstream|rate limit|timed? ?out|\b(?:429|502|503|504)\b/i;
const USER_WRITTEN_RE = /^(?:swap rejected|swap would fail on-chain|jupiter swap error|thorchain error|near intents error|li\.fi error|0x api error)/i;
const BARE_NETWORK_WORDS: ReadonlySet<string> = new Set(['load failed', 'failed to fetch', 'network request failed']);

const TABLE: readonly [readonly string[], string][] = [
  [['insufficient', 'not enough'], INSUFFICIENT_SWAP_BALANCE_MESSAGE],
  [['rate limit', '429', 'too many'], 'Trying to get updated quote in the next seconds'],
  [['unauthorized', '401', 'api key'], 'Service temporarily unavailable. Please try again later.'],
  [['network', 'fetch', 'timeout', 'econnrefused'], 'Connection error. Please check your internet and try again.'],
  [['no active wallet', 'wallet not found', 'mnemonic'], 'Wallet not available. Please ensure your wallet is set up.'],
  [['no route', 'no quotes', 'not found'], 'No swap route available for this pair. Try a different token or amount.'],
  [['slippage'], 'Price moved too much. Try increasing slippage tolerance in settings.'],
  [['amount must be', 'too small', 'minimum'], 'Amount is too small for this swap. Please enter a larger amount.'],
  [['expired', 'expiry'], 'Quote expired. Please request a new quote.'],
  [['security', 'calldata', 'chainid mismatch'], 'This swap was blocked for security reasons. The transaction data looks suspicious.'],
];

function isRelayConnectivityLine(text: string): boolean {
  return isConnectivityMessage(text) || isConnectionTimedOutMessage(text);
}

export function isTransientQuoteError(text: string): boolean {
  return isRelayConnectivityLine(text) || TRANSIENT_RE.test(text);
}

function cutTo(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max - 3)}…` : text;
}

/** The short text shown for a provider or network error (first rule that applies). */
export function friendlySwapError(text: string): string {
  if (isRelayConnectivityLine(text)) return text;
  if (BARE_NETWORK_WORDS.has(text.trim().toLowerCase())) return UNREACHABLE_SWAP_SERVICE_MESSAGE;
  if (USER_WRITTEN_RE.test(text) || isTwoStepPassThroughError(text)) return cutTo(text, FRIENDLY_PASS_THROUGH_MAX_CHARS);
  const lower = text.toLowerCase();
  for (const [words, shown] of TABLE) if (words.some((w) => lower.includes(w))) return shown;
  const end = /[.!](?=\s)/.exec(text);
  const first = end === null ? text : text.slice(0, end.index);
  return first.length > FIRST_SENTENCE_MAX_CHARS ? GENERIC_SWAP_ERROR : first;
}

export interface QuoteForm {
  fromToken: TokenRecord | null;
  toToken: TokenRecord | null;
  fromAmount: string;
  slippageBps: number;
}

/** What the refresher reads and writes of the swap store. */
export interface QuoteRefresherStore {
  getState(): {
    executing: boolean;
    approving: boolean;
    error: string | null;
    quote: SwapQuote | null;
    setQuote(quote: SwapQuote | null): void;
    setQuoteError(text: string): void;
    setStatus(status: 'quoting' | 'quoted'): void;
  };
}

export interface QuoteRefresherTimers {
  after(ms: number, action: () => void): () => void;
  every(ms: number, action: () => void): () => void;
  now(): number;
}

export interface QuoteRefresherDeps {
  store: QuoteRefresherStore;
  service: {
    canSwap(from: TokenRecord, to: TokenRecord): boolean;
    getQuote(from: TokenRecord, to: TokenRecord, amount: string, slippageBps: number, signal: AbortSignal): Promise<SwapQuote>;
  };
  toRawAmount(text: string, decimals: number): string;
  friendlyError(text: string): string;
  isTransient(text: string): boolean;
  timers: QuoteRefresherTimers;
  isTestnet?: () => boolean;
  /** False for a pair that no provider can quote as the wallet is set up: it is not asked for. */
  canQuote?: (from: TokenRecord, to: TokenRecord) => boolean;
  /** Changes with every wallet switch. */
  walletIdentity?: () => unknown;
  onError?: (text: string) => void;
  warn?: (line: string) => void;
}

export interface QuoteRefresher {
  arm(form: QuoteForm, held: boolean): (() => void) | null;
  executionStarted(): void;
  fetchQuote(form: QuoteForm): Promise<void>;
}

type Quotable = QuoteForm & { fromToken: TokenRecord; toToken: TokenRecord };

function quotable(form: QuoteForm): form is Quotable {
  const n = Number(form.fromAmount);
  return form.fromToken !== null && form.toToken !== null && form.fromAmount.trim() !== '' && Number.isFinite(n) && n > 0;
}

export function createSwapQuoteRefresher(deps: QuoteRefresherDeps): QuoteRefresher {
  const warn = deps.warn ?? ((line: string) => console.warn(line));
  let latest: AbortController | null = null;
  let inFlight: AbortController | null = null;
  let startedAt = 0;
  let cancelDeadline: (() => void) | null = null;
  let cancelDebounce: (() => void) | null = null;
  let cancelRefresh: (() => void) | null = null;

  const state = () => deps.store.getState();
  const askable = (form: QuoteForm): form is Quotable => quotable(form) && (deps.canQuote?.(form.fromToken, form.toToken) ?? true);
  const isHeld = () => {
    const s = state();
    return s.executing || s.approving === true;
  };
  const stopTimers = () => {
    cancelDebounce?.();
    cancelRefresh?.();
    cancelDebounce = null;
    cancelRefresh = null;
  };
  const abortRunning = () => {
    latest?.abort();
    cancelDeadline?.();
    cancelDeadline = null;
  };

  function failed(text: string, form: Quotable): void {
    deps.onError?.(text);
    const s = state();
    const q = s.quote;
    if (deps.isTransient(text) && q !== null) {
      let raw: string | null = null;
      try {
        raw = deps.toRawAmount(form.fromAmount, form.fromToken.decimals);
      } catch {
        raw = null;
      }
      const same = q.fromToken.id === form.fromToken.id && q.toToken.id === form.toToken.id && q.fromAmountRaw === raw;
      if (same && deps.timers.now() <= q.expiry) {
        s.setStatus('quoted');
        return;
      }
    }
    s.setQuoteError(deps.friendlyError(text));
    stopTimers();
  }

  async function fetchOnce(form: QuoteForm): Promise<void> {
    if (isHeld()) return;
    if (deps.isTestnet?.() === true || !askable(form)) {
      state().setQuote(null);
      return;
    }
    if (!deps.service.canSwap(form.fromToken, form.toToken)) {
      state().setQuoteError(UNSUPPORTED_PAIR_MESSAGE);
      return;
    }
    if (inFlight !== null && !inFlight.signal.aborted && deps.timers.now() - startedAt < SWAP_QUOTE_CLIENT_DEADLINE_MS) return;
    abortRunning();
    const controller = new AbortController();
    latest = controller;
    inFlight = controller;
    startedAt = deps.timers.now();
    cancelDeadline = deps.timers.after(SWAP_QUOTE_CLIENT_DEADLINE_MS, () => {
      if (latest !== controller || controller.signal.aborted || isHeld()) return;
      controller.abort();
      state().setQuoteError(SWAP_QUOTE_TIMEOUT_MESSAGE);
      stopTimers();
    });
    const identity = deps.walletIdentity?.();
    const mayLand = () => !controller.signal.aborted && deps.walletIdentity?.() === identity && !isHeld();
    try {
      state().setStatus('quoting');
      const quote = await deps.service.getQuote(form.fromToken, form.toToken, form.fromAmount, form.slippageBps, controller.signal);
      if (mayLand()) state().setQuote(quote);
    } catch (e) {
      if (mayLand()) failed(errorText(e), form);
    } finally {
      if (inFlight === controller) inFlight = null;
      if (latest === controller) {
        cancelDeadline?.();
        cancelDeadline = null;
      }
    }
  }

  async function fetchQuote(form: QuoteForm): Promise<void> {
    try {
      await fetchOnce(form);
    } catch (e) {
      warn(redactAddresses(`[swap] a quote request failed unexpectedly: ${errorText(e)}`));
    }
  }

  function arm(form: QuoteForm, held: boolean): (() => void) | null {
    stopTimers();
    if (held || state().error !== null) return null;
    if (!askable(form)) {
      state().setQuote(null);
      return null;
    }
    cancelDebounce = deps.timers.after(SWAP_QUOTE_DEBOUNCE_MS, () => {
      cancelDebounce = null;
      void fetchQuote(form);
      cancelRefresh = deps.timers.every(SWAP_QUOTE_REFRESH_MS, () => void fetchQuote(form));
    });
    return () => {
      stopTimers();
      abortRunning();
    };
  }

  function executionStarted(): void {
    abortRunning();
    stopTimers();
  }

  return { arm, executionStarted, fetchQuote };
}

/** The page's one-shot and repeating timers and the wall clock. */
export const systemQuoteTimers: QuoteRefresherTimers = {
  after(ms, action) {
    const id = setTimeout(action, ms);
    return () => clearTimeout(id);
  },
  every(ms, action) {
    const id = setInterval(action, ms);
    return () => clearInterval(id);
  },
  now: () => Date.now(),
};
