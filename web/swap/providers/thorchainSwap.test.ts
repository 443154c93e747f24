// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loopbackFetch } from '../../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../../tests/support/fake-relay/relay.mjs';
import { installationSigner } from '../../relay/installationKey';
import { setRelayClientDeps } from '../../relay/relayClient';
import { setSwapRuntime } from './providerCommon';
import { tok, TEST_SEED, useRelay } from '../swapTestTokens';
import {
  checkThorChainDeposit,
  getThorChainQuote,
  memoAssetMatches,
  parseSwapMemo,
  toThorUnits,
  type InboundState,
  type ThorDepositInput,
} from './thorchainSwap';

const ME_ETH = '0x1111111111111111111111111111111111111111';
const ME_BTC = 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq';
const VAULT = '0x2222222222222222222222222222222222222222';
const ROUTER = '0x3333333333333333333333333333333333333333';

describe('THORChain memos', () => {
  it('reads destination, refund, limit and summed affiliate shares', () => {
    expect(parseSwapMemo('=:ETH.ETH:0xabc/0xdef:123e5:aff:15/10')).toEqual({
      asset: 'ETH.ETH',
      destination: '0xabc',
      refundAddress: '0xdef',
      limit: 12_300_000n,
      affiliateBps: 25,
    });
    expect(parseSwapMemo('=:ETH.ETH:0xabc:5e31')).toBeNull();
    expect(parseSwapMemo('=:ETH.ETH:0xabc:')?.limit).toBe(0n);
    expect(parseSwapMemo('+:ETH.ETH:0xabc')).toBeNull();
  });

  it.each([
    ['e', 'ETH.ETH', true],
    ['E', 'BASE.ETH', false],
    ['ETH.USDC-EB48', 'ETH.USDC-0XA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48', true],
    ['ETH.USDC-1234', 'ETH.USDC-0XA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48', false],
    ['ETH.USDC', 'ETH.USDC-0XA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48', true],
    ['BSC.USDC-EB48', 'ETH.USDC-0XA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48', false],
  ])('memo asset %s against %s: %s', (memo, expected, matches) => {
    expect(memoAssetMatches(memo, expected)).toBe(matches);
  });

  it('reads 1e8 units and refuses malformed amounts', () => {
    expect(toThorUnits('100')).toBe(10_000_000_000n);
    expect(toThorUnits('0.123456789')).toBe(12_345_678n);
    expect(() => toThorUnits('1e5')).toThrow('Malformed amount "1e5"');
  });
});

describe('THORChain deposit check', () => {
  const state = (o: Partial<InboundState> = {}): InboundState => ({
    chain: 'ETH',
    activeVaults: [VAULT],
    routers: [ROUTER],
    halted: false,
    tradingPaused: false,
    dustThreshold: 10_000n,
    ...o,
  });
  const input = (o: Partial<ThorDepositInput> = {}): ThorDepositInput => ({
    memo: `=:b:${ME_BTC}:9899999998`,
    buyAsset: 'BTC.BTC',
    destination: ME_BTC,
    sourceAddress: ME_ETH,
    expectedOut: '100',
    slippageBps: 100,
    sellAmountThorUnits: 100_000_000n,
    inboundAddress: VAULT,
    router: ROUTER.toUpperCase().replace('0X', '0x'),
    state: state(),
    ...o,
  });
  const kindOf = (o: Partial<ThorDepositInput>) => {
    const r = checkThorChainDeposit(input(o));
    return r.ok ? 'ok' : `${r.error.kind}: ${r.error.detail}`;
  };

  it.each<[string, Partial<ThorDepositInput>, string]>([
    ['a limit at the floor (less 2 units of slack)', {}, 'ok'],
    ['a limit one unit below it', { memo: `=:b:${ME_BTC}:9899999997` }, 'limit: the quote removes the price protection you accepted'],
    ['an empty limit', { memo: `=:b:${ME_BTC}:` }, 'limit: the quote removes the price protection you accepted'],
    ['another asset', { memo: `=:e:${ME_BTC}:9899999998` }, 'memo: the quote buys e, not BTC.BTC'],
    ['another payout address', { memo: `=:b:bc1qother:9899999998` }, 'destination: the quote pays out to an address that is not yours'],
    ['a foreign refund address', { memo: `=:b:${ME_BTC}/0xdead:9899999998` }, 'destination: the quote refunds to an address that is not yours'],
    [
      'paused trading on a current vault (before the vault check)',
      { state: state({ tradingPaused: true, activeVaults: [] }) },
      'halted: THORChain has paused trading on ETH right now — try again later',
    ],
    [
      'a deposit address that is no vault',
      { inboundAddress: '0x9999999999999999999999999999999999999999' },
      'vault: the deposit address is not a current THORChain vault — get a new quote',
    ],
    ['another contract than the router', { router: VAULT }, 'router: the quote calls a contract that is not the THORChain router'],
    ['an EVM sell whose state lists no router', { state: state({ routers: [] }) }, 'router: the quote calls a contract that is not the THORChain router'],
    ['an EVM sell whose quote names no router', { router: undefined }, 'router: the quote calls a contract that is not the THORChain router'],
    ['an amount equal to the dust threshold', { sellAmountThorUnits: 10_000n }, "dust: the amount is below THORChain's minimum deposit on ETH"],
    ['a Bitcoin sell without routers', { state: state({ chain: 'BTC', routers: [] }), router: undefined }, 'ok'],
    ['a RUNE sell (no inbound state)', { state: null, inboundAddress: '', router: undefined }, 'ok'],
  ])('%s', (_name, o, want) => {
    expect(kindOf(o)).toBe(want);
  });
});

const SERVICE_KEY = 'thorchain-swap POST /v1/quote';
const NODE_KEY = 'thorchain GET /thorchain/quote/swap';

describe('THORChain quotes through the relay', () => {
  let relay: FakeRelay;
  let waits: number[];
  const BTC = tok('btc-bitcoin');
  const ETH = tok('eth-ethereum');

  beforeAll(async () => {
    relay = await startFakeRelay({ bases: ['primary'] });
    const signer = installationSigner(TEST_SEED);
    if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
  });
  afterAll(() => relay.close());
  beforeEach(() => {
    waits = [];
    setSwapRuntime({ sleep: async (ms) => void waits.push(ms), now: () => 1_000 });
    useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
    relay.received.length = 0;
  });
  afterEach(() => {
    setSwapRuntime(null);
    setRelayClientDeps(null);
    relay.unroute(SERVICE_KEY);
    relay.unroute(NODE_KEY);
  });
  const requests = (service: string) => relay.serviceRequests().filter((r) => r.path.startsWith(`/v1/${service}/`));

  it('maps the quote service route for BTC to ETH', async () => {
    const q = await getThorChainQuote(BTC, ETH, '1000000', ME_ETH, 100);
    expect(q).toMatchObject({
      provider: 'thorchain',
      fromAmount: '0.01',
      toAmount: '0.2512',
      toAmountRaw: '251200000000000000',
      minimumReceived: '0.2487',
      networkFee: '0.0012 ETH',
      priceImpact: 0.45,
      estimatedTimeSeconds: 1200,
      expiry: 1_900_000_000_000,
      route: 'BTC → ETH via THORChain',
      providerData: { type: 'thorchain', inboundAddress: 'bc1qtest0000000000000000000000000000000000', expectedAmountOut: '0.2512' },
    });
    const body = JSON.parse(requests('thorchain-swap')[0]!.text) as Record<string, unknown>;
    expect(body).toEqual({ sellAsset: 'BTC.BTC', buyAsset: 'ETH.ETH', sellAmount: '0.01', destinationAddress: ME_ETH, slippage: 1, dry: false });
  });

  describe('a route read against the pair asked and its memo', () => {
    const recorded = {
      sellAsset: 'BTC.BTC',
      buyAsset: 'ETH.ETH',
      sellAmount: '0.01',
      expectedBuyAmount: '0.2512',
      expectedBuyAmountMaxSlippage: '0.2487',
      inboundAddress: 'bc1qtest0000000000000000000000000000000000',
      targetAddress: '',
      destinationAddress: ME_ETH,
      memo: `=:ETH.ETH:${ME_ETH}:24870000`,
      expiration: '1900000000',
      providers: ['THORCHAIN'],
    };
    const answer = (over: Partial<typeof recorded>) => relay.route(SERVICE_KEY, () => ({ json: { routes: [{ ...recorded, ...over }], providerErrors: [] } }));

    it.each<[string, Partial<typeof recorded>, string]>([
      ['a higher minimum than the memo enforces', { expectedBuyAmountMaxSlippage: '5' }, '0.2487'],
      ['a lower minimum than the memo enforces', { expectedBuyAmountMaxSlippage: '0.2' }, '0.2'],
      ['no stated minimum, and a memo below the slippage floor', { expectedBuyAmountMaxSlippage: undefined, memo: `=:ETH.ETH:${ME_ETH}:20000000` }, '0.2'],
    ])('shows the smaller of the stated minimum and the memo limit: %s', async (_what, over, minimum) => {
      answer(over);
      expect((await getThorChainQuote(BTC, ETH, '1000000', ME_ETH, 100)).minimumReceived).toBe(minimum);
    });

    it.each<[string, Partial<typeof recorded>, string]>([
      [
        'another buy asset',
        { buyAsset: 'ETH.USDT-0XDAC17F958D2EE523A2206206994597C13D831EC7' },
        'buys ETH.USDT-0XDAC17F958D2EE523A2206206994597C13D831EC7, not ETH.ETH',
      ],
      ['another sell asset', { sellAsset: 'LTC.LTC' }, 'sells LTC.LTC, not BTC.BTC'],
    ])('refuses a route for %s', async (_what, over, reason) => {
      answer(over);
      await expect(getThorChainQuote(BTC, ETH, '1000000', ME_ETH, 100)).rejects.toThrow(`THORChain error: the quote ${reason}`);
    });
  });

  it('retries a transient failure once after 1 s, then asks THORNode', async () => {
    relay.route(SERVICE_KEY, () => ({ status: 502, json: { error: 'connection reset by peer' } }));
    const q = await getThorChainQuote(BTC, ETH, '1000000', ME_ETH, 100);
    expect(requests('thorchain-swap')).toHaveLength(2);
    expect(waits).toEqual([1_000]);
    expect(q).toMatchObject({ toAmount: '0.2512', minimumReceived: '0.2487', networkFee: '0.0012 ETH + 0.0003 ETH', estimatedTimeSeconds: 1200 });
    const query = new URL(requests('thorchain')[0]!.path, 'https://x.invalid').searchParams;
    expect(Object.fromEntries(query)).toEqual({
      from_asset: 'BTC.BTC',
      to_asset: 'ETH.ETH',
      amount: '1000000',
      destination: ME_ETH,
      liquidity_tolerance_bps: '100',
    });
  });

  it('stops at once on a failure about the swap', async () => {
    relay.route(SERVICE_KEY, () => ({ status: 400, json: { error: 'recommended_min_amount_in: 150000' } }));
    await expect(getThorChainQuote(BTC, ETH, '1000', ME_ETH, 100)).rejects.toThrow(
      'THORChain error: Amount too small — THORChain needs at least 0.0015 BTC for this swap',
    );
    expect(requests('thorchain')).toHaveLength(0);
    expect(waits).toEqual([]);
  });

  it('gives the quote service reason when THORNode is unavailable too, with echoed keys masked', async () => {
    relay.route(SERVICE_KEY, () => ({ status: 400, json: { error: 'bad request: api_key=abc123' } }));
    relay.route(NODE_KEY, () => ({ status: 503, text: 'gateway down' }));
    await expect(getThorChainQuote(BTC, ETH, '1000000', ME_ETH, 100)).rejects.toThrow('THORChain error: bad request: api_key=***');
  });
});
