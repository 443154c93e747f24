import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Address } from '@ton/core';
import { rawOf } from '../../chains/ton/address';
import { setRelayClientDeps } from '../../relay/relayClient';
import { setSwapRuntime } from './providerCommon';
import {
  checkStonFiSwapMessage,
  describeStonFiUnfairPrice,
  getStonFiQuote,
  planStonFiSwap,
  setStonFiReferral,
  stonFiFairValueProblem,
  STONFI_NOT_CONFIGURED,
  STONFI_TON_ADDRESS,
  type StonFiCheckContext,
} from './stonfi';
import { buildStonFiSwapMessage, type StonFiSwapRequest } from './stonfiMessages';
import { STONFI_ROUTERS } from './stonfiRouters';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';

const NOW_MS = 1_800_000_000_000;
const NOW_S = NOW_MS / 1000;
const TON = tok('ton-ton');
const USDT = tok('usdt-ton');
const V2 = STONFI_ROUTERS[19]!; // 2.2 constant product
const V1 = STONFI_ROUTERS[0]!;
const REF = new Address(0, Buffer.alloc(32, 0x5e));
const USER = new Address(0, Buffer.alloc(32, 0x11));
const USER_TEXT = USER.toString({ bounceable: false });
const ASK_WALLET = new Address(0, Buffer.alloc(32, 0x44));
const MY_USDT_WALLET = new Address(0, Buffer.alloc(32, 0x55));

function apiAnswer(over: Record<string, unknown> = {}, router = V2) {
  return {
    offer_address: STONFI_TON_ADDRESS,
    ask_address: USDT.contractAddress,
    ask_jetton_wallet: ASK_WALLET.toString(),
    router: {
      address: Address.parseRaw(router.address).toString(),
      major_version: router.kind.version === 'v1' ? 1 : 2,
      minor_version: router.minor,
      pton_master_address: router.ptonMaster,
      pton_wallet_address: router.ptonWallet,
      pton_version: router.ptonVersion,
      router_type: 'ConstantProduct',
    },
    offer_units: '1000000000',
    ask_units: '3000000',
    min_ask_units: '2970000',
    price_impact: '0.002',
    ...over,
  };
}

let requests: string[] = [];
function answering(...answers: [number, unknown][]) {
  requests = [];
  setSwapRuntime({
    now: () => NOW_MS,
    sleep: async () => {},
    fetch: async (url) => {
      requests.push(url);
      const [status, body] = answers.shift() ?? [500, 'no more answers'];
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
    },
  });
}

beforeEach(() => {
  setRelayClientDeps({ config: () => null });
  setStonFiReferral({ address: REF, bps: 25 });
});
afterEach(() => {
  setRelayClientDeps(null);
  setSwapRuntime(null);
  setStonFiReferral(undefined);
});

describe('STON.fi quotes', () => {
  it('asks with the pair, amount, slippage and referral and maps the answer', async () => {
    answering([200, apiAnswer()]);
    const q = await getStonFiQuote(TON, USDT, '1000000000', USER_TEXT, 100);
    const url = new URL(requests[0]!);
    expect(url.pathname).toBe('/v1/swap/simulate');
    expect([...url.searchParams.keys()]).toEqual(['offer_address', 'ask_address', 'units', 'slippage_tolerance', 'referral_address', 'referral_fee_bps']);
    expect(url.searchParams.get('slippage_tolerance')).toBe('0.0100');
    expect(url.searchParams.get('referral_fee_bps')).toBe('25');
    expect(q).toMatchObject({
      provider: 'stonfi',
      toAmountRaw: '3000000',
      minimumReceived: '2.97',
      networkFee: 'up to 0.31 TON',
      platformFee: '0.25%',
      route: 'TON → USDT via STON.fi',
      expiry: NOW_MS + 30_000,
      providerData: { routerAddress: V2.address, askJettonWallet: rawOf(ASK_WALLET), minAskAmount: '2970000', slippageBps: 100 },
    });
    expect(q.priceImpact).toBeCloseTo(0.2);
  });

  it.each([
    ['offer units one unit off', apiAnswer({ offer_units: '1000000001' }), 'Swap rejected: STON.fi quoted another pair or amount than the one asked'],
    ['another ask token', apiAnswer({ ask_address: STONFI_TON_ADDRESS }), 'Swap rejected: STON.fi quoted another pair or amount than the one asked'],
    [
      'a known router at another minor version',
      (() => {
        const a = apiAnswer();
        a.router.minor_version = 1;
        return a;
      })(),
      `Swap rejected: STON.fi described router ${Address.parseRaw(V2.address).toString()} with a different version than the known one`,
    ],
    ['a minimum of 0', apiAnswer({ min_ask_units: '0' }), 'Swap rejected: STON.fi quoted a minimum out of line with its own output'],
    ['a minimum above the output', apiAnswer({ min_ask_units: '3000001' }), 'Swap rejected: STON.fi quoted a minimum out of line with its own output'],
    ['an unreadable ask wallet', apiAnswer({ ask_jetton_wallet: 'nowhere' }), 'Swap rejected: STON.fi named an unreadable ask wallet'],
  ])('refuses %s', async (_name, answer, text) => {
    answering([200, answer]);
    await expect(getStonFiQuote(TON, USDT, '1000000000', USER_TEXT, 100)).rejects.toThrow(text);
  });

  it('reports failed answers and stays closed without referral settings', async () => {
    answering([429, ''], [429, ''], [429, '']);
    await expect(getStonFiQuote(TON, USDT, '1', USER_TEXT, 100)).rejects.toThrow('Swap provider is busy — please try again in a moment');
    answering([400, { error: 'pool not found' }]);
    await expect(getStonFiQuote(TON, USDT, '1', USER_TEXT, 100)).rejects.toThrow('STON.fi error: pool not found');
    answering([502, 'bad gateway']);
    await expect(getStonFiQuote(TON, USDT, '1', USER_TEXT, 100)).rejects.toThrow('STON.fi error: bad gateway');
    setStonFiReferral(null);
    answering([200, apiAnswer()]);
    await expect(getStonFiQuote(TON, USDT, '1000000000', USER_TEXT, 100)).rejects.toThrow(STONFI_NOT_CONFIGURED);
    expect(requests).toHaveLength(0);
  });
});

function quote(over: Partial<SwapQuote['providerData'] & { type: 'stonfi' }> = {}, from = TON, to = USDT, toAmountRaw = '3000000'): SwapQuote {
  return {
    provider: 'stonfi',
    fromToken: from,
    toToken: to,
    fromAmount: '1',
    toAmount: '3',
    fromAmountRaw: '1000000000',
    toAmountRaw,
    exchangeRate: '3',
    priceImpact: 0,
    networkFee: '',
    platformFee: '',
    minimumReceived: '2.97',
    estimatedTimeSeconds: 10,
    route: '',
    providerData: {
      type: 'stonfi',
      routerAddress: V2.address,
      askJettonWallet: rawOf(ASK_WALLET),
      minAskAmount: '2970000',
      slippageBps: 100,
      offerJettonAddress: from.isNative ? STONFI_TON_ADDRESS : from.contractAddress!,
      askJettonAddress: to.isNative ? STONFI_TON_ADDRESS : to.contractAddress!,
      ...over,
    },
    expiry: NOW_MS + 30_000,
  };
}

describe('STON.fi fair value', () => {
  // 1 TON at $100 sold for at least 2.97 USDT: the USDT price sets the guaranteed value.
  const priced = (usdtValue: number | null) => (t: { id: string }) => (t.id === 'ton-ton' ? 100 : usdtValue === null ? null : usdtValue / 2.97);
  it.each([
    [88, { belowPct: 12 }],
    [89, null],
    [null, null],
  ])('a guaranteed $%s for $100 at 100 bps', (value, problem) => {
    const p = stonFiFairValueProblem(quote(), priced(value));
    if (problem === null) expect(p).toBeNull();
    else expect(p).toMatchObject(problem);
  });

  it('describes the problem', () => {
    const p = stonFiFairValueProblem(quote(), priced(88))!;
    expect(describeStonFiUnfairPrice(p)).toBe('This quote guarantees ≈ $88.00, 12% below the market value of the TON sold (≈ $100.00).');
  });
});

describe('STON.fi planning', () => {
  const wallets =
    (askWallet = ASK_WALLET) =>
    async (master: string, owner: string) => {
      if (Address.parse(owner).equals(Address.parseRaw(V2.address))) return askWallet.toString();
      if (Address.parse(owner).equals(USER)) return MY_USDT_WALLET.toString();
      throw new Error(`unexpected lookup ${master} ${owner}`);
    };
  const plan = (q: SwapQuote, jettonWallet = wallets()) =>
    planStonFiSwap({ quote: q, user: USER_TEXT, now: NOW_S, queryId: 9n, jettonWallet, marketPrice: () => null });

  it('plans a TON sell on a v2 router: a pTON transfer to its pTON wallet carrying amount and gas', async () => {
    const r = await plan(quote());
    if (!r.ok) throw new Error(JSON.stringify(r.error));
    expect(r.value.message.value).toBe(1_310_000_000n);
    expect(rawOf(r.value.message.to)).toBe(V2.ptonWallet);
    expect(r.value.spends).toEqual({ kind: 'ton', amount: 1_000_000_000n });
  });

  it('plans a jetton sell from the wallet of this user', async () => {
    const q = quote({ askJettonWallet: V2.ptonWallet }, USDT, TON, '300000000');
    const r = await plan({
      ...q,
      fromAmountRaw: '3000000',
      providerData: { ...(q.providerData as object), minAskAmount: '297000000' } as SwapQuote['providerData'],
    });
    if (!r.ok) throw new Error(JSON.stringify(r.error));
    expect(r.value.message.to.equals(MY_USDT_WALLET)).toBe(true);
    expect(r.value.spends).toEqual({ kind: 'jetton', contractAddress: USDT.contractAddress, amount: 3_000_000n });
  });

  it.each([
    [
      'an ask wallet the network disagrees on',
      () => plan(quote(), wallets(new Address(0, Buffer.alloc(32, 0x99)))),
      { kind: 'refused', detail: "STON.fi and the TON network disagree on the router's USDT wallet" },
    ],
    [
      'a failed lookup',
      () =>
        plan(quote(), async () => {
          throw new Error('toncenter down');
        }),
      { kind: 'lookup_failed', detail: 'toncenter down' },
    ],
    [
      'an unknown router',
      () => plan(quote({ routerAddress: rawOf(ASK_WALLET) })),
      { kind: 'refused', detail: `router ${rawOf(ASK_WALLET)} is not one of STON.fi's known routers` },
    ],
    [
      'other tokens',
      () => plan(quote({ askJettonAddress: STONFI_TON_ADDRESS })),
      { kind: 'refused', detail: 'the quote is for other tokens than the ones swapped' },
    ],
    [
      'a minimum below the slippage floor',
      () => plan(quote({ minAskAmount: '2960000' })),
      { kind: 'refused', detail: "the quote's minimum 2960000 does not match its 100 bps slippage on 3000000" },
    ],
    [
      'an unfair price',
      () =>
        planStonFiSwap({
          quote: quote(),
          user: USER_TEXT,
          now: NOW_S,
          queryId: 9n,
          jettonWallet: wallets(),
          marketPrice: (t) => (t.id === 'ton-ton' ? 100 : 1),
        }),
      { kind: 'unfair_price' },
    ],
  ])('stops at %s', async (_name, run, error) => {
    const r = await run();
    expect(r.ok ? null : r.error).toMatchObject(error);
  });

  it('refuses without referral settings', async () => {
    setStonFiReferral(null);
    const r = await plan(quote());
    expect(r.ok ? null : r.error).toEqual({ kind: 'refused', detail: STONFI_NOT_CONFIGURED });
  });
});

describe('STON.fi message check', () => {
  const routerAddress = (r = V2) => Address.parseRaw(r.address);
  function ctx(over: Partial<StonFiCheckContext> = {}): StonFiCheckContext {
    return {
      router: V2,
      kind: 'ton_to_jetton',
      user: USER,
      amount: 1_000_000_000n,
      expectedAsk: 1_000_000n,
      minAsk: 990_000n,
      slippageBps: 100,
      offerWallet: Address.parseRaw(V2.ptonWallet),
      askJettonWallet: ASK_WALLET,
      now: NOW_S,
      ...over,
    };
  }
  function message(over: Partial<StonFiSwapRequest> = {}, router = V2) {
    const base = {
      kind: 'ton_to_jetton' as const,
      routerAddress: routerAddress(router),
      offerWallet: Address.parseRaw(router.ptonWallet),
      askJettonWallet: ASK_WALLET,
      amount: 1_000_000_000n,
      minAsk: 990_000n,
      user: USER,
      queryId: 1n,
    };
    const req =
      router.kind.version === 'v1'
        ? { ...base, version: 'v1' as const, referral: REF, ...over }
        : { ...base, version: 'v2' as const, poolType: 'constant_product' as const, deadline: NOW_S + 900, referral: { address: REF, bps: 25 }, ...over };
    const m = buildStonFiSwapMessage(req as StonFiSwapRequest);
    if (!m.ok) throw new Error(m.error.field);
    return m.value;
  }
  const detail = (m: ReturnType<typeof message>, c: StonFiCheckContext) => {
    const r = checkStonFiSwapMessage(m, c);
    return r.ok ? null : r.error.detail;
  };

  it.each([
    [989_999n, null],
    [989_998n, "the quote's minimum 989998 does not match its 100 bps slippage on 1000000"],
    [1_000_001n, "the quote's minimum 1000001 does not match its 100 bps slippage on 1000000"],
  ])('a minimum of %s on 1,000,000 at 100 bps', (minAsk, text) => {
    expect(detail(message({ minAsk }), ctx({ minAsk }))).toBe(text);
  });

  it.each([
    [59, "the order's deadline 1800000059 is not within 60 s to 1200 s from now"],
    [60, null],
    [1_200, null],
    [1_201, "the order's deadline 1800001201 is not within 60 s to 1200 s from now"],
  ])('a deadline %s s ahead', (ahead, text) => {
    expect(detail(message({ deadline: NOW_S + ahead } as Partial<StonFiSwapRequest>), ctx())).toBe(text);
  });

  it('accepts a v1 TON sell as a jetton transfer to the router through its pTON wallet', () => {
    const c = ctx({ router: V1, offerWallet: Address.parseRaw(V1.ptonWallet) });
    expect(detail(message({}, V1), c)).toBeNull();
    expect(detail(message({}, V2), c)).toBe('a v2 swap order for a v1 router');
  });

  it.each([
    [
      'another referral share',
      message({ referral: { address: REF, bps: 30 } } as Partial<StonFiSwapRequest>),
      ctx(),
      `the order's referral is 30 bps to ${rawOf(REF)}, not ours`,
    ],
    ['another receiver', message({ user: ASK_WALLET }), ctx(), `the pTON refund goes to ${rawOf(ASK_WALLET)}, not to this wallet`],
    ['another offer wallet', message({ offerWallet: ASK_WALLET }), ctx(), `the swap is sent to ${rawOf(ASK_WALLET)}, not to ${V2.ptonWallet}`],
    ['another amount', message({ amount: 999_999_999n }), ctx(), 'the message carries 1309999999 nanotons, not 1310000000'],
    [
      'a message that does not bounce',
      { ...message(), bounce: false as unknown as true },
      ctx(),
      'the swap message must bounce, so a failure returns the funds',
    ],
    ['a slippage beyond the offer', message(), ctx({ slippageBps: 5_001 }), 'slippage of 5001 bps is outside what the app offers'],
  ])('refuses %s', (_name, m, c, text) => {
    expect(detail(m, c)).toBe(text);
  });
});
