import { describe, expect, it, vi } from 'vitest';
import {
  createSwapQuoteRefresher,
  friendlySwapError,
  GENERIC_SWAP_ERROR,
  isTransientQuoteError,
  UNREACHABLE_SWAP_SERVICE_MESSAGE,
  UNSUPPORTED_PAIR_MESSAGE,
  type QuoteForm,
  type QuoteRefresherTimers,
} from './quoteRefresher';
import { SWAP_QUOTE_TIMEOUT_MESSAGE } from '../swapErrors';
import { toRawAmount } from './swapService';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';

/** Timers on a clock that only moves when the test says so. */
function fakeTimers() {
  let now = 0;
  let seq = 0;
  const timers = new Map<number, { at: number; every: number | null; action: () => void }>();
  const t: QuoteRefresherTimers & { advance(ms: number): Promise<void> } = {
    now: () => now,
    after(ms, action) {
      const id = ++seq;
      timers.set(id, { at: now + ms, every: null, action });
      return () => timers.delete(id);
    },
    every(ms, action) {
      const id = ++seq;
      timers.set(id, { at: now + ms, every: ms, action });
      return () => timers.delete(id);
    },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, x] = due;
        now = x.at;
        if (x.every === null) timers.delete(id);
        else x.at += x.every;
        x.action();
        await Promise.resolve();
      }
      now = end;
    },
  };
  return t;
}

function fakeStore() {
  const s = {
    executing: false,
    approving: false,
    error: null as string | null,
    quote: null as SwapQuote | null,
    status: 'idle',
    setQuote(q: SwapQuote | null) {
      s.quote = q;
      s.status = q ? 'quoted' : 'idle';
    },
    setQuoteError(text: string) {
      s.error = text;
      s.status = 'error';
    },
    setStatus(st: string) {
      s.status = st;
    },
  };
  return { getState: () => s, s };
}

const from = tok('eth-ethereum');
const to = tok('usdc-ethereum');
const form = (fromAmount = '1'): QuoteForm => ({ fromToken: from, toToken: to, fromAmount, slippageBps: 100 });
const quoteFor = (amount: string, expiry: number) =>
  ({ fromToken: from, toToken: to, fromAmountRaw: toRawAmount(amount, from.decimals), expiry }) as unknown as SwapQuote;

/** A service whose answers the test settles by hand. */
function manualService(canSwap = true) {
  const calls: { amount: string; signal: AbortSignal; resolve(q: SwapQuote): void; reject(e: Error): void }[] = [];
  return {
    calls,
    canSwap: () => canSwap,
    getQuote: (_f: unknown, _t: unknown, amount: string, _s: number, signal: AbortSignal) =>
      new Promise<SwapQuote>((resolve, reject) => calls.push({ amount, signal, resolve, reject })),
  };
}

function setup(o: { canSwap?: boolean; wallet?: { id: number }; canQuote?: () => boolean } = {}) {
  const timers = fakeTimers();
  const store = fakeStore();
  const service = manualService(o.canSwap);
  const r = createSwapQuoteRefresher({
    store,
    service,
    toRawAmount,
    friendlyError: friendlySwapError,
    isTransient: isTransientQuoteError,
    timers,
    walletIdentity: () => o.wallet?.id,
    ...(o.canQuote ? { canQuote: o.canQuote } : {}),
  });
  return { timers, store: store.s, service, r };
}

describe('the quote refresher', () => {
  it('a pair that no provider can quote is never asked for, by the timers or by hand, and shows no error', async () => {
    const { timers, store, service, r } = setup({ canQuote: () => false });
    r.arm(form('1'), false);
    await timers.advance(500 + 3 * 15_000);
    await r.fetchQuote(form('2'));
    expect(service.calls).toHaveLength(0);
    expect(store).toMatchObject({ quote: null, error: null, status: 'idle' });
  });

  it('three keystrokes within 500 ms give one request, 500 ms after the last', async () => {
    const { timers, service, r } = setup();
    r.arm(form('1'), false);
    await timers.advance(200);
    r.arm(form('1.5'), false);
    await timers.advance(200);
    r.arm(form('1.55'), false);
    await timers.advance(499);
    expect(service.calls).toHaveLength(0);
    await timers.advance(1);
    expect(service.calls.map((c) => c.amount)).toEqual(['1.55']);
  });

  it('a slow request is not joined at the refresh tick; at 60 s it is aborted and the time-out text shown', async () => {
    const { timers, store, service, r } = setup();
    r.arm(form(), false);
    await timers.advance(500 + 15_000 + 15_000);
    expect(service.calls).toHaveLength(1);
    await timers.advance(60_000 - 30_000);
    expect(service.calls[0]!.signal.aborted).toBe(true);
    expect(store.error).toBe(SWAP_QUOTE_TIMEOUT_MESSAGE);
    await timers.advance(60_000);
    expect(service.calls).toHaveLength(1); // quoting stopped
  });

  it('refreshes every 15 s after an answer', async () => {
    const { timers, store, service, r } = setup();
    r.arm(form(), false);
    await timers.advance(500);
    service.calls[0]!.resolve(quoteFor('1', 100_000));
    await vi.waitFor(() => expect(store.status).toBe('quoted'));
    await timers.advance(15_000);
    expect(service.calls).toHaveLength(2);
  });

  it('a transient failure keeps a still valid quote, and shows the friendly text once it expired', async () => {
    const { timers, store, service, r } = setup();
    store.quote = quoteFor('1', 20_000);
    const first = r.fetchQuote(form());
    service.calls[0]!.reject(new Error('upstream error'));
    await first;
    expect([store.status, store.quote !== null, store.error]).toEqual(['quoted', true, null]);
    await timers.advance(25_000);
    const second = r.fetchQuote(form());
    service.calls[1]!.reject(new Error('upstream error'));
    await second;
    expect(store.error).toBe('upstream error');
  });

  it('drops an answer after a wallet switch and while the quote is held; no deadline fires while held', async () => {
    const wallet = { id: 1 };
    const { timers, store, service, r } = setup({ wallet });
    const first = r.fetchQuote(form());
    wallet.id = 2;
    service.calls[0]!.resolve(quoteFor('1', 100_000));
    await first;
    expect(store.quote).toBeNull();

    const second = r.fetchQuote(form());
    store.approving = true;
    service.calls[1]!.resolve(quoteFor('1', 100_000));
    await second;
    expect(store.quote).toBeNull();
    void r.fetchQuote(form());
    expect(service.calls).toHaveLength(2); // no request while held
    await timers.advance(61_000);
    expect(store.error).toBeNull();
  });

  it('an unswappable pair shows its text without any request; a shown error keeps arm from starting', async () => {
    const { timers, store, service, r } = setup({ canSwap: false });
    await r.fetchQuote(form());
    expect(store.error).toBe(UNSUPPORTED_PAIR_MESSAGE);
    expect(r.arm(form('2'), false)).toBeNull();
    await timers.advance(1_000);
    expect(service.calls).toHaveLength(0);
  });
});

describe('friendly swap error texts', () => {
  const long = `Swap rejected: ${'x'.repeat(300)}`;
  it.each([
    ['Could not connect to relay.example: refused', 'Could not connect to relay.example: refused'],
    ['  Failed to fetch ', UNREACHABLE_SWAP_SERVICE_MESSAGE],
    [long, `${long.slice(0, 217)}…`],
    ['SECURITY: target is not allowed', 'This swap was blocked for security reasons. The transaction data looks suspicious.'],
    ['Step 2 (USDC → BTC): no route found', 'Step 2 (USDC → BTC): no route found'],
    [SWAP_QUOTE_TIMEOUT_MESSAGE, SWAP_QUOTE_TIMEOUT_MESSAGE],
    ["Not enough ETH for both steps' network fees: about 1 ETH is needed", "Not enough ETH for both steps' network fees: about 1 ETH is needed"],
    ['Insufficient liquidity; network busy', 'Insufficient balance to complete this swap. Please reduce the amount or add funds.'],
    ['HTTP 429 Too Many Requests', 'Trying to get updated quote in the next seconds'],
    ['no route found for this network', 'Connection error. Please check your internet and try again.'],
    ['Quote expiry passed', 'Quote expired. Please request a new quote.'],
    ['The pool is paused. Come back later.', 'The pool is paused'],
    [`${'y'.repeat(121)}. Then more`, GENERIC_SWAP_ERROR],
  ])('%s', (text, shown) => {
    expect(friendlySwapError(text)).toBe(shown);
  });

  it.each([
    ['upstream failure', true],
    ['request timed out', true],
    ['HTTP 503', true],
    ['Connection to relay timed out. Check your internet connection and try again.', true],
    ['no route found', false],
    ['error 5030', false],
  ])('%s is transient: %s', (text, transient) => {
    expect(isTransientQuoteError(text)).toBe(transient);
  });
});
