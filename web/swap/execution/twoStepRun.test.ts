import { describe, expect, it } from 'vitest';
import { SwapBroadcastError } from '../swapBroadcast';
import type { SwapReceived } from '../swapHistory';
import { tok, unlisted } from '../swapTestTokens';
import { composeTwoStepQuote } from '../quoting/twoStep';
import { confirmStepOne, runTwoStepSwap, snapshotTwoStepQuote, type TwoStepDeps } from './twoStepRun';
import type { SwapQuote } from '../types';
import { describeTwoStepOutcome } from '../swapBroadcast';
import type { WalletError } from '../../core/errors/walletError';

const ZZZ = unlisted('ZZZ', 'ethereum');
const USDC = tok('usdc-ethereum');
const BTC = tok('btc-bitcoin');

function leg(
  o: Partial<SwapQuote> & Pick<SwapQuote, 'provider' | 'fromToken' | 'toToken' | 'fromAmountRaw' | 'toAmountRaw' | 'minimumReceived' | 'providerData'>,
): SwapQuote {
  return {
    fromAmount: '0',
    toAmount: '0',
    exchangeRate: '0',
    priceImpact: 0,
    networkFee: 'n',
    platformFee: 'p',
    estimatedTimeSeconds: 60,
    route: o.provider,
    expiry: 1_000_000,
    ...o,
  };
}
const first = leg({
  provider: 'zerox',
  fromToken: ZZZ,
  toToken: USDC,
  fromAmountRaw: '5000',
  toAmountRaw: '1000000000',
  minimumReceived: '990',
  providerData: {
    type: 'zerox',
    to: '0x0000000000001ff3684f28c67538d4d072c22734',
    data: '0x12',
    value: '0',
    gasPrice: '0',
    gas: '0',
    allowanceTarget: '0x0000000000001ff3684f28c67538d4d072c22734',
  },
});
const nearQuote = (fromAmountRaw: string, expected: string, min: string) =>
  leg({
    provider: 'nearintents',
    fromToken: USDC,
    toToken: BTC,
    fromAmountRaw,
    toAmountRaw: expected,
    minimumReceived: '0',
    providerData: {
      type: 'nearintents',
      quote: { quote: { minAmountOut: min } },
      originAsset: 'a',
      destinationAsset: 'b',
      slippageBps: 100,
      memoRequired: false,
    },
  });
const second = nearQuote('1000000000', '1000000', '990000');

function composite(): SwapQuote {
  const c = composeTwoStepQuote(USDC, first, second, 100);
  if (!c.ok) throw new Error(c.error.detail);
  return c.quote;
}

function world(over: Partial<TwoStepDeps> & { reads?: (SwapReceived | Error)[]; wallets?: string[] } = {}) {
  let t = 0;
  const sleeps: number[] = [];
  const progress: string[] = [];
  const warnings: string[] = [];
  const reads = over.reads ?? [{ kind: 'received', amount: '995' }];
  const wallets = over.wallets ?? [];
  let ids = 0;
  const deps: TwoStepDeps = {
    executeLeg: async (q) => ({
      quote: q,
      result: {
        txHash: `0x${q.provider}`,
        broadcast: 'accepted',
        fromToken: q.fromToken,
        toToken: q.toToken,
        fromAmount: q.fromAmount,
        toAmount: q.toAmount,
        provider: q.provider,
        timestamp: t,
      },
    }),
    readReceived: async () => {
      const r = reads.length > 1 ? reads.shift()! : reads[0]!;
      if (r instanceof Error) throw r;
      return r;
    },
    quoteDirect: async (o) => nearQuote(o.fromAmountRaw, '995000', '985000'),
    sourceAddress: async () => wallets.shift() ?? '0xme',
    twoStepHubs: () => [USDC],
    tokenById: (id) => (id === USDC.id ? USDC : undefined),
    assertGasForBothSteps: async () => {},
    record: async () => null,
    newSwapId: () => `swp_${++ids}`,
    now: () => t,
    sleep: async (ms) => {
      sleeps.push(ms);
      t += ms;
    },
    warn: (l) => warnings.push(l),
    ...over,
  };
  return {
    deps,
    sleeps,
    progress,
    warnings,
    onProgress: (p: { step: number; stage: string }) => void progress.push(`${p.step} ${p.stage}`),
    clock: { advance: (ms: number) => (t += ms) },
  };
}

describe('composing a two-step quote', () => {
  it('guarantees the step-2 minimum scaled to what step 1 guarantees', () => {
    const q = composite();
    expect(q.minimumReceived).toBe('0.009801');
    expect(q.toAmount).toBe('0.01');
    expect(q.route).toBe('zerox · nearintents');
    const over = composeTwoStepQuote(USDC, first, nearQuote('1000000000', '1000000', '1000001'), 100);
    expect(over.ok ? null : over.error.kind).toBe('bad_amounts');
  });

  it.each<[string, (q: SwapQuote) => SwapQuote, string]>([
    ['a hub no longer offered', (q) => q, 'hub not eligible'],
    [
      'a LI.FI step 1 on Solana',
      (q) => {
        const d = q.providerData as Extract<SwapQuote['providerData'], { type: 'twostep' }>;
        return {
          ...q,
          providerData: {
            ...d,
            first: {
              ...d.first,
              provider: 'lifi',
              providerData: { type: 'lifi', chain: 'solana', serializedTransaction: '', tool: '', toolDetails: { name: '', logoURI: '' } },
            },
          },
        };
      },
      'step 1 rail',
    ],
    ['a minimum shown above the route minimum', (q) => ({ ...q, minimumReceived: '0.0099' }), 'minimum shown'],
    [
      'a route minimum that does not follow from the legs',
      (q) => ({ ...q, providerData: { ...(q.providerData as object), routeMinRaw: '990000' } as SwapQuote['providerData'] }),
      'route minimum',
    ],
  ])('the snapshot refuses %s', (name, edit, what) => {
    const hubs = name === 'a hub no longer offered' ? () => [] : () => [USDC];
    expect(() => snapshotTwoStepQuote(edit(composite()), { twoStepHubs: hubs, tokenById: () => USDC })).toThrow(
      `Swap rejected: the two-step quote is inconsistent (${what}).`,
    );
  });
});

describe('confirming step 1', () => {
  const o = { txHash: '0x1', from: ZZZ, hub: USDC, wallet: '0xme' };

  it('ends unconfirmed within 61 reads when the receipt stays pending for three minutes', async () => {
    let reads = 0;
    const w = world({ readReceived: async () => (reads++, { kind: 'pending' }) });
    expect(await confirmStepOne(w.deps, o)).toEqual({ kind: 'unconfirmed' });
    expect(reads).toBeLessThanOrEqual(61);
    expect(w.sleeps.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(180_000);
  });

  it('doubles the wait after reads without answer and returns to 3 s after a pending one', async () => {
    const w = world({ reads: [new Error('timeout'), { kind: 'unreadable' }, { kind: 'pending' }, { kind: 'received', amount: '1' }] });
    expect(await confirmStepOne(w.deps, o)).toEqual({ kind: 'received', amountRaw: 1_000_000n });
    expect(w.sleeps).toEqual([6_000, 12_000, 3_000]);
  });

  it('caps the wait at 15 s and never sleeps past the deadline', async () => {
    const w = world({ reads: [new Error('down')] });
    expect(await confirmStepOne(w.deps, o)).toEqual({ kind: 'unconfirmed' });
    expect(Math.max(...w.sleeps)).toBe(15_000);
    expect(w.sleeps.reduce((a, b) => a + b, 0)).toBe(180_000);
  });
});

describe('running a two-step route', () => {
  it('sends step 2 for exactly what arrived and records both legs of one route', async () => {
    const records: Record<string, unknown>[] = [];
    const w = world({ record: async (r) => (records.push({ id: r.swapId, ...r.extraDetails }), { recorded: true, input: {} as never }) });
    let asked = '';
    w.deps.quoteDirect = async (o) => ((asked = o.fromAmountRaw), nearQuote(o.fromAmountRaw, '995000', '985000'));
    const out = await runTwoStepSwap(w.deps, composite(), { app: 'desktop', appVersion: '1' }, w.onProgress);
    expect(out).toMatchObject({
      status: 'both_sent',
      hubAmount: '995',
      first: { swapId: 'swp_1', history: { recorded: true } },
      second: { swapId: 'swp_2', txHash: '0xnearintents' },
    });
    expect(asked).toBe('995000000');
    expect(w.progress).toEqual(['1 swapping', '1 confirming', '2 quoting', '2 swapping']);
    expect(records).toEqual([
      { id: 'swp_1', routeId: 'swp_1', routeStep: 1, routeTo: BTC.id },
      { id: 'swp_2', routeId: 'swp_1', routeStep: 2, routeFrom: ZZZ.id },
    ]);
  });

  it('throws before step 1 when the wallet cannot pay both steps, sending nothing', async () => {
    let sent = 0;
    const w = world({
      assertGasForBothSteps: async () => {
        throw new Error("Not enough ETH for both steps' network fees");
      },
      executeLeg: async () => {
        sent++;
        throw new Error('no');
      },
    });
    await expect(runTwoStepSwap(w.deps, composite())).rejects.toThrow('Not enough ETH');
    expect(sent).toBe(0);
  });

  it.each<[string, Parameters<typeof world>[0], Record<string, unknown>]>([
    ['step 1 reverted', { reads: [{ kind: 'failed' }] }, { status: 'first_reverted' }],
    ['step 1 landed without a readable amount', { reads: [{ kind: 'landed' }] }, { status: 'first_unreadable' }],
    [
      'a wallet switch while step 1 confirms',
      { wallets: ['0xme', '0xother'] },
      { status: 'second_not_sent', reason: 'wallet_changed', message: 'the active wallet changed before step 2', hubAmount: '995' },
    ],
    ['a switch after the fresh quote', { wallets: ['0xme', '0xme', '0xother'] }, { status: 'second_not_sent', reason: 'wallet_changed' }],
    [
      'no fresh quote',
      {
        quoteDirect: async () => {
          throw new Error('no route');
        },
      },
      { status: 'second_not_sent', reason: 'no_quote', message: 'no route' },
    ],
    [
      'a fresh quote that never comes',
      { quoteDirect: () => new Promise(() => {}) },
      { status: 'second_not_sent', reason: 'no_quote', message: 'No quote came back in time — try again.' },
    ],
    [
      'a fresh quote for another amount',
      { quoteDirect: async () => nearQuote('1', '995000', '985000') },
      { status: 'second_not_sent', reason: 'no_quote', message: 'Swap rejected: the fresh step-2 quote does not match what arrived' },
    ],
    [
      'a fresh quote below the route minimum',
      { quoteDirect: async (o) => nearQuote(o.fromAmountRaw, '995000', '9800') },
      { status: 'second_not_sent', reason: 'below_route_minimum', message: 'a fresh quote guarantees 0.000098 BTC, less than the 0.009801 BTC you accepted' },
    ],
    [
      'a fresh quote with an unreadable minimum',
      { quoteDirect: async (o) => nearQuote(o.fromAmountRaw, '995000', 'x') },
      { status: 'second_not_sent', reason: 'below_route_minimum' },
    ],
    [
      'an unexpected error after step 1',
      {
        readReceived: async () => ({ kind: 'received', amount: '995' }),
        sourceAddress: (() => {
          let n = 0;
          return async () => {
            if (n++ === 0) return '0xme';
            throw new Error('keyring gone');
          };
        })(),
      },
      { status: 'second_not_sent', reason: 'failed', message: 'keyring gone' },
    ],
  ])('%s', async (_name, over, outcome) => {
    const w = world(over);
    const out = await runTwoStepSwap(w.deps, composite());
    expect(out).toMatchObject({ ...outcome, first: { swapId: 'swp_1', txHash: '0xzerox' } });
  });

  it('tells an uncertain step-2 broadcast from one that surely failed', async () => {
    const open = new SwapBroadcastError({
      stage: 'swap',
      cause: { code: 'x', message: 'm', details: { outcome: 'unknown', userMessage: 'lost', retrySafe: false } } as unknown as WalletError,
    });
    const w1 = world({
      executeLeg: async (q) => {
        if (q.provider === 'nearintents') throw open;
        return world().deps.executeLeg(q);
      },
    });
    expect((await runTwoStepSwap(w1.deps, composite())).status).toBe('second_unknown');
    const w2 = world({
      executeLeg: async (q) => {
        if (q.provider === 'nearintents') throw new Error('Swap build failed: x');
        return world().deps.executeLeg(q);
      },
    });
    const out = await runTwoStepSwap(w2.deps, composite());
    expect(out).toMatchObject({ status: 'second_not_sent', reason: 'failed' });
    // The notice offers the hub amount in the form again.
    expect(describeTwoStepOutcome(out, { target: 'BTC', sameWallet: true })).toMatchObject({
      form: 'prefill',
      message: "Step 1 done: you now hold 995 USDC. Step 2 wasn't sent: Swap build failed: x.",
    });
  });

  it('logs a failing progress callback and goes on', async () => {
    const w = world();
    const out = await runTwoStepSwap(w.deps, composite(), undefined, () => {
      throw new Error('page gone');
    });
    expect(out.status).toBe('both_sent');
    expect(w.warnings).toContain('[swap] two-step progress callback failed: page gone');
  });
});
