// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { setRelayClientDeps } from '../../relay/relayClient';
import { getBoltzQuote } from './boltz';
import { setSwapRuntime, SWAP_PROVIDER_BUSY } from './providerCommon';
import { getSunSwapQuote, TRX_NATIVE_ADDRESS } from './sunswap';
import { tok } from '../swapTestTokens';
import { tokenRegistry, type TokenRecord } from '../../chains/tokens';
import { SwapService } from '../quoting/swapService';

/* SunSwap and Boltz answers, given by a fake of the page's fetch (the relay is not configured here). */

let asked: string[] = [];
function answer(...bodies: { status?: number; json?: unknown; text?: string }[]): void {
  asked = [];
  let i = 0;
  setSwapRuntime({
    now: () => 1_000,
    sleep: async () => {},
    fetch: async (url) => {
      asked.push(url);
      const b = bodies[Math.min(i++, bodies.length - 1)]!;
      return new Response(b.text ?? JSON.stringify(b.json), { status: b.status ?? 200 });
    },
  });
}
afterEach(() => {
  setSwapRuntime(null);
  setRelayClientDeps(null);
});

const TRX = tok('trx-tron');
const USDT = tok('usdt-tron');

describe('SunSwap quotes', () => {
  it('reads a decimal amount out, the minimum after slippage and the route', async () => {
    answer({ json: { code: 0, data: [{ amountIn: '1', amountOut: '1.5e-3', impact: '-0.0012', symbols: ['TRX', 'WTRX', 'USDT'], tokens: ['a', 'b', 'c'] }] } });
    const q = await getSunSwapQuote(TRX, USDT, '1000000', '', 100);
    expect(q).toMatchObject({
      provider: 'sunswap',
      toAmountRaw: '1500',
      route: 'TRX → WTRX → USDT via SunSwap',
      networkFee: '~10 TRX (energy)',
      expiry: 31_000,
    });
    expect(q.priceImpact).toBeCloseTo(0.12);
    expect(q.providerData).toEqual({ type: 'sunswap', routerAddress: '', path: ['a', 'b', 'c'], amountIn: '1000000', amountOutMin: '1485' });
    const url = new URL(asked[0]!);
    expect(url.pathname).toBe('/swap/router');
    expect([...url.searchParams.keys()]).toEqual(['fromToken', 'toToken', 'amountIn', 'typeList']);
    expect(url.searchParams.get('fromToken')).toBe(TRX_NATIVE_ADDRESS);
  });

  it.each<[string, { status?: number; json?: unknown; text?: string }, string]>([
    ['code 1 with a message', { json: { code: 1, message: 'pool not found' } }, 'SunSwap error: pool not found'],
    ['code 2 without message', { json: { code: 2 } }, 'SunSwap error: code 2'],
    ['no route', { json: { code: 0, data: [] } }, 'SunSwap: no route found for this pair'],
    ['zero out', { json: { code: 0, data: [{ amountIn: '1', amountOut: '0.0000001' }] } }, 'SunSwap: no route found for this pair'],
    ['a malformed amount', { json: { code: 0, data: [{ amountIn: '1', amountOut: 'lots' }] } }, 'SunSwap: malformed amount "lots"'],
    ['a failed status with an echoed key', { status: 500, json: { message: 'upstream said key=abc' } }, 'SunSwap error: upstream said key=***'],
    ['429 after the retries', { status: 429, text: '' }, SWAP_PROVIDER_BUSY],
  ])('%s', async (_n, body, text) => {
    answer(body);
    await expect(getSunSwapQuote(TRX, USDT, '1000000', '', 100)).rejects.toThrow(text);
  });

  it('keeps 990,000 of 1,000,000 at 100 bps', async () => {
    answer({ json: { code: 0, data: [{ amountIn: '1', amountOut: 1 }] } });
    expect((await getSunSwapQuote(TRX, USDT, '1000000', '', 100)).providerData).toMatchObject({ amountOutMin: '990000' });
  });
});

describe('Boltz quotes', () => {
  const BTC = tok('btc-bitcoin');
  const SPARK: TokenRecord = { ...BTC, id: 'btc-spark', networkId: 'spark' };
  const pairs = (pair: unknown) => ({ json: { BTC: { BTC: pair } } });
  const pair = { limits: { minimal: 25_000, maximal: 25_000_000 }, fees: { percentage: 0.1, minerFees: { claim: 276, lockup: 306 } } };

  it('charges the percentage and both miner fees (reverse list when buying on Lightning)', async () => {
    answer(pairs(pair));
    const q = await getBoltzQuote(BTC, SPARK, '1000000');
    expect(q).toMatchObject({
      provider: 'boltz',
      fromAmount: '0.01',
      toAmountRaw: '998418',
      toAmount: '0.00998418',
      networkFee: '0.00001582 BTC',
      exchangeRate: '0.998418',
      estimatedTimeSeconds: 5,
      route: 'BTC (on-chain) → BTC (Lightning) via Boltz',
      providerData: { type: 'boltz', swapId: '', expectedAmount: 998418, timeoutBlockHeight: 0 },
    });
    expect(asked[0]).toMatch(/\/v2\/swap\/reverse$/);
    answer(pairs({ fees: { percentage: 0.5, minerFees: 1000 } }));
    expect(await getBoltzQuote(SPARK, BTC, '100000')).toMatchObject({ toAmountRaw: '98500', estimatedTimeSeconds: 600 });
    expect(asked[0]).toMatch(/\/v2\/swap\/submarine$/);
  });

  it.each<[string, unknown, string]>([
    ['below the minimal', pair, 'Amount below Boltz minimum (0.00025 BTC)'],
    ['no pair', undefined, 'Boltz BTC/BTC pair unavailable'],
    ['a pair without fees', { limits: {} }, 'Boltz BTC/BTC pair unavailable'],
    ['a negative fee', { fees: { percentage: -1, minerFees: 0 } }, 'Boltz BTC/BTC pair unavailable'],
    ['a fee given as text', { fees: { percentage: '0.1', minerFees: 0 } }, 'Boltz BTC/BTC pair unavailable'],
  ])('refuses %s', async (_n, p, text) => {
    answer(pairs(p));
    await expect(getBoltzQuote(BTC, SPARK, '20000')).rejects.toThrow(text);
  });

  it('reads failures and zero amounts', async () => {
    await expect(getBoltzQuote(BTC, SPARK, '0')).rejects.toThrow('Amount must be greater than 0');
    answer({ status: 400, json: { error: 'invalid pair' } });
    await expect(getBoltzQuote(BTC, SPARK, '30000')).rejects.toThrow('Boltz error: invalid pair');
    answer({ status: 429, text: '' });
    await expect(getBoltzQuote(BTC, SPARK, '30000')).rejects.toThrow(SWAP_PROVIDER_BUSY);
    expect(asked).toHaveLength(3);
  });
});

describe('the swap service with quote-only providers', () => {
  const svc = new SwapService({ getUserAddress: async (n) => `addr-${n}`, isTestnet: () => false });

  it('quotes TRX to USDT on TRON with SunSwap, a quote the app does not execute', async () => {
    answer({ json: { code: 0, data: [{ amountIn: '1', amountOut: '0.3', symbols: ['TRX', 'USDT'] }] } });
    const q = await svc.providerQuote('sunswap', { fromToken: TRX, toToken: USDT, fromAmountRaw: '1000000', userAddress: '', slippageBps: 100 });
    expect(q).toMatchObject({ provider: 'sunswap', toAmount: '0.3', route: 'TRX → USDT via SunSwap' });
    expect(svc.directExecutes('sunswap', TRX, USDT)).toBe(false);
  });

  it('quotes BTC to Lightning with Boltz', async () => {
    const spark = tokenRegistry.getAll().find((t) => t.networkId === 'spark' && t.isNative);
    expect(spark).toBeDefined();
    answer({ json: { BTC: { BTC: { limits: { minimal: 1000 }, fees: { percentage: 0.1, minerFees: { claim: 276, lockup: 306 } } } } } });
    const q = await svc.providerQuote('boltz', { fromToken: tok('btc-bitcoin'), toToken: spark!, fromAmountRaw: '1000000', userAddress: '', slippageBps: 100 });
    expect(q).toMatchObject({ provider: 'boltz', toAmountRaw: '998418' });
  });
});
