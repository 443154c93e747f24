import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ok, err } from '../../core/errors/result';
import { SWAP_PROVIDER_LABELS } from '../providers/providerModel';
import { SwapBroadcastError } from '../swapBroadcast';
import {
  confirmRefusalNote,
  confirmSwap,
  permitSwapExecutor,
  quoteToSign,
  swapPermitRequest,
  swapSignatureCount,
  SWAP_QUOTE_EXPIRED_AT_CONFIRM,
  SWAP_QUOTE_REFRESHED_AT_CONFIRM,
  SWAP_RESULT_DISPLAY_FAILED,
  TWO_STEP_UNAVAILABLE,
  type ConfirmContext,
  type SwapSummary,
} from './swapConfirm';
import { useSwapStore, type SwapLegResult } from '../swapStore';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';

const initial = useSwapStore.getState();
beforeEach(() => useSwapStore.setState(initial, true));

const NOW = 1_000_000;
const labels = SWAP_PROVIDER_LABELS;

function quote(over: Partial<SwapQuote> = {}): SwapQuote {
  return {
    provider: 'zerox',
    fromToken: tok('eth-ethereum'),
    toToken: tok('usdt-ethereum'),
    fromAmount: '1',
    toAmount: '3000',
    fromAmountRaw: '1000000000000000000',
    toAmountRaw: '3000000000',
    exchangeRate: '3000',
    priceImpact: 0,
    networkFee: '~$1',
    platformFee: '0.15%',
    minimumReceived: '2970',
    estimatedTimeSeconds: 30,
    route: '0x',
    providerData: { type: 'zerox', to: '0x', data: '0x', value: '0', gasPrice: '0', gas: '0', allowanceTarget: '0x' },
    expiry: NOW + 4_000,
    ...over,
  };
}

const renewal = (fresh: SwapQuote | Promise<SwapQuote>) => ({ requote: vi.fn(async () => fresh), now: () => NOW, sleep: () => new Promise<void>(() => {}) });

describe('the permit of a swap', () => {
  it.each([
    ['ethereum', false, 3],
    ['base', true, 6],
    ['solana', true, 2],
    ['bitcoin', false, 1500],
    ['dogecoin', false, 1500],
    ['solana', false, 1],
    ['ton', false, 1],
  ])('%s two-step=%s asks %i signatures, the native cap', (network, twoStep, count) => {
    expect(swapSignatureCount(network, twoStep)).toBe(count);
  });

  it('names the wallet, the amounts and the provider within the native line limits', () => {
    const ask = swapPermitRequest(quote(), labels, () => 'Main');
    expect(ask).toEqual({
      kind: 'swap',
      network: 'ethereum',
      signatures: 3,
      summary: ['Wallet: Main', '1 ETH (ethereum) → at least 2970 USDT (ethereum)', `Provider: ${labels.zerox}`],
    });
    expect(ask.summary.every((l) => new TextEncoder().encode(l).length <= 1024)).toBe(true);
  });
});

describe('renewal inside the permit', () => {
  it('signs a quote with more than 5 s left without asking again', async () => {
    const deps = renewal(quote());
    const q = quote({ expiry: NOW + 5_001 });
    expect(await quoteToSign(q, labels, deps)).toBe(q);
    expect(deps.requote).not.toHaveBeenCalled();
  });

  it.each([
    ['a higher minimum is signed', { minimumReceived: '2980' }, null],
    ['a lower minimum', { minimumReceived: '2969.5' }, 'guarantees less (at least 2969.5 USDT, not 2970)'],
    ['another provider', { provider: 'lifi' as const }, 'has other terms'],
    ['another platform fee', { platformFee: '0.3%' }, 'has other terms'],
    ['another amount', { fromAmountRaw: '2' }, 'has other terms'],
    ['an unreadable minimum', { minimumReceived: '2970.0000001' }, 'has other terms'],
  ])('at 4 s left: %s', async (_, change, text) => {
    const fresh = quote({ expiry: NOW + 30_000, ...change });
    const p = quoteToSign(quote(), labels, renewal(fresh));
    if (text === null) expect(await p).toBe(fresh);
    else await expect(p).rejects.toThrow(text);
  });

  it('gives up after 20 s and aborts the renewal', async () => {
    let signal: AbortSignal | null = null;
    let fire!: () => void;
    const deps = {
      now: () => NOW,
      requote: (_: SwapQuote, s: AbortSignal) => {
        signal = s;
        return new Promise<SwapQuote>(() => {});
      },
      sleep: (ms: number) => {
        expect(ms).toBe(20_000);
        return new Promise<void>((r) => (fire = r));
      },
    };
    const p = quoteToSign(quote(), labels, deps);
    fire();
    await expect(p).rejects.toMatchObject({ name: 'SwapQuoteMovedError', moved: { kind: 'unavailable' } });
    expect(signal!.aborted).toBe(true);
  });

  it('signs nothing when the permit is refused, and refuses in testnet mode before asking', async () => {
    const service = { executeSwap: vi.fn() };
    const permit = vi.fn(async () => err({ kind: 'declined' }) as never);
    const ex = permitSwapExecutor(service, labels, { ...renewal(quote()), isTestnet: () => false, walletLabel: () => 'W', permit });
    await expect(ex.executeSwap(quote(), { app: 'desktop', appVersion: '1' })).rejects.toMatchObject({ name: 'SigningPermitRefusedError' });
    const testnet = permitSwapExecutor(service, labels, { ...renewal(quote()), isTestnet: () => true, walletLabel: () => 'W', permit });
    await expect(testnet.executeSwap(quote(), { app: 'desktop', appVersion: '1' })).rejects.toThrow('mainnet only');
    // A route this version cannot run asks no permit at all.
    await expect(ex.executeTwoStepSwap(quote(), { app: 'desktop', appVersion: '1' }, () => {})).rejects.toThrow(TWO_STEP_UNAVAILABLE);
    expect(permit).toHaveBeenCalledTimes(1);
    expect(service.executeSwap).not.toHaveBeenCalled();
  });

  it('runs the service with the renewed quote inside the granted permit', async () => {
    const fresh = quote({ expiry: NOW + 30_000, minimumReceived: '2999' });
    const service = { executeSwap: vi.fn(async () => ({}) as SwapLegResult) };
    const permit = vi.fn(async (_ask: unknown, step: (p: { permitId: string; walletId: string }) => Promise<unknown>) =>
      ok(await step({ permitId: 'p', walletId: 'w' })),
    );
    const ex = permitSwapExecutor(service, labels, { ...renewal(fresh), isTestnet: () => false, walletLabel: () => 'W', permit: permit as never });
    await ex.executeSwap(quote(), { app: 'desktop', appVersion: '1' });
    expect(permit.mock.calls[0]![0]).toMatchObject({ kind: 'swap', signatures: 3 });
    expect(service.executeSwap).toHaveBeenCalledWith(fresh, { app: 'desktop', appVersion: '1' });
  });
});

function leg(over: Partial<SwapLegResult> = {}): SwapLegResult {
  return {
    txHash: '0xabc',
    broadcast: 'accepted',
    fromToken: tok('eth-ethereum'),
    toToken: tok('usdt-ethereum'),
    fromAmount: '1',
    toAmount: '3000',
    provider: 'zerox',
    timestamp: NOW,
    swapId: 's1',
    ...over,
  };
}

function context(swap: Partial<ConfirmContext['swap']> = {}) {
  const shown: SwapSummary[] = [];
  const notes: unknown[] = [];
  const ctx: ConfirmContext = {
    store: useSwapStore,
    swap: { executeSwap: vi.fn(async () => leg()), executeTwoStepSwap: vi.fn(), ...swap },
    meta: { app: 'desktop', appVersion: '1' },
    labels,
    walletIdentity: () => 1,
    walletChangeInProgress: () => false,
    now: () => NOW,
    closeSheet: vi.fn(),
    showSuccess: (s) => shown.push(s),
    notify: (n) => notes.push(n),
    warn: () => {},
  };
  return { ctx, shown, notes };
}

describe('confirming a swap', () => {
  it('refuses a quote the refresher replaced, and signs nothing', async () => {
    const { ctx } = context();
    const shown = quote();
    useSwapStore.getState().setQuote(shown);
    const r = await confirmSwap(ctx, shown);
    expect(r).toMatchObject({ kind: 'refused', reason: 'refreshed' });
    expect(confirmRefusalNote(r)).toBe(SWAP_QUOTE_REFRESHED_AT_CONFIRM);
    expect(ctx.swap.executeSwap).not.toHaveBeenCalled();
    expect(useSwapStore.getState().executing).toBe(false);
  });

  it.each([
    ['no quote', () => {}, 'no_quote', null],
    ['a wallet change', (c: ConfirmContext) => (c.walletChangeInProgress = () => true), 'wallet_switching', 'Updating wallets. Try again in a moment.'],
    ['an expired quote', (c: ConfirmContext) => (c.now = () => NOW + 5_000), 'expired', SWAP_QUOTE_EXPIRED_AT_CONFIRM],
  ])('refuses %s', async (_, arrange, reason, note) => {
    const { ctx } = context();
    if (reason !== 'no_quote') useSwapStore.getState().setQuote(quote());
    arrange(ctx);
    const r = await confirmSwap(ctx, useSwapStore.getState().quote ?? quote());
    expect(r).toMatchObject({ kind: 'refused', reason });
    expect(confirmRefusalNote(r)).toBe(note);
  });

  it('files the leg, resets the form and shows success', async () => {
    const history = { recorded: false, input: { swapId: 's1' } as never };
    const { ctx, shown } = context({ executeSwap: vi.fn(async () => leg({ broadcast: 'unconfirmed', history })) });
    useSwapStore.getState().setQuote(quote());
    const r = await confirmSwap(ctx, useSwapStore.getState().quote!);
    expect(r).toEqual({ kind: 'finished', ending: 'navigated' });
    expect(shown[0]).toMatchObject({ txHash: '0xabc', provider: 'zerox', unconfirmed: true, minimumReceived: '2970', fromNetworkId: 'ethereum' });
    const s = useSwapStore.getState();
    expect([s.executing, s.fromAmount, s.quote, s.unsyncedSwaps.length, s.recentSwaps.length]).toEqual([false, '', null, 1, 1]);
  });

  it('a failure after the swap was sent shows "Swap sent", never a failed swap', async () => {
    const { ctx, notes } = context();
    ctx.showSuccess = () => {
      throw new Error('navigation broke');
    };
    useSwapStore.getState().setQuote(quote());
    expect(await confirmSwap(ctx, useSwapStore.getState().quote!)).toEqual({ kind: 'finished', ending: 'display_failed' });
    expect(notes).toEqual([{ kind: 'result_display_failed', title: 'Swap sent', message: SWAP_RESULT_DISPLAY_FAILED }]);
    expect(useSwapStore.getState()).toMatchObject({ error: SWAP_RESULT_DISPLAY_FAILED, executing: false });
  });

  it('a broadcast that is not safe to retry empties the form before the error shows', async () => {
    const cause = { details: { outcome: 'unknown', txHash: '0x1', userMessage: '', technical: null } } as never;
    const { ctx, notes } = context({ executeSwap: vi.fn(async () => Promise.reject(new SwapBroadcastError({ stage: 'swap', cause }))) });
    useSwapStore.getState().setQuote(quote());
    expect(await confirmSwap(ctx, useSwapStore.getState().quote!)).toEqual({ kind: 'finished', ending: 'execution_failed' });
    expect(useSwapStore.getState()).toMatchObject({ fromAmount: '', quote: null, status: 'error', executing: false });
    expect(notes[0]).toMatchObject({ kind: 'execution_failed' });
  });

  it.each([
    ['wallet_changed', 1, ['', 'eth-ethereum']],
    ['gas', 1, ['2.5', 'usdc-solana']],
    ['gas', 2, ['', 'eth-ethereum']],
  ])('a second step not sent (%s, wallet %i after) resets or prefills the form', async (reason, after, want) => {
    const hub = tok('usdc-solana');
    const twoStep = quote({
      provider: 'twostep',
      fromToken: tok('sol-solana'),
      toToken: tok('btc-bitcoin'),
      providerData: { type: 'twostep', hub, first: quote(), second: quote(), routeMinRaw: '1', slippageBps: 100 },
    });
    let identity = 1;
    const outcome = { status: 'second_not_sent', reason, first: leg(), hub, hubAmount: '2.5', message: 'x' };
    const { ctx } = context({
      executeTwoStepSwap: vi.fn(async () => {
        identity = after;
        return outcome;
      }),
    });
    ctx.walletIdentity = () => identity;
    useSwapStore.getState().setFromAmount('3');
    useSwapStore.getState().setQuote(twoStep);
    expect(await confirmSwap(ctx, useSwapStore.getState().quote!)).toEqual({ kind: 'finished', ending: 'outcome_notice' });
    const s = useSwapStore.getState();
    expect([s.fromAmount, s.fromToken?.id]).toEqual(want);
  });
});
