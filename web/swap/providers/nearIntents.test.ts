// @vitest-environment node
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loopbackFetch } from '../../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../../tests/support/fake-relay/relay.mjs';
import { installationSigner } from '../../relay/installationKey';
import { setRelayClientDeps } from '../../relay/relayClient';
import {
  checkNearIntentsQuote,
  getNearIntentsQuote,
  isOneClickQuoteSigned,
  NEAR_INTENTS_NO_KEY,
  oneClickCanonicalText,
  type NearIntentsExpectation,
  type OneClickQuoteAnswer,
} from './nearIntents';
import type { ChainAdapter, TransferParams } from '../../chains/chainAdapter';
import { setSwapRuntime } from './providerCommon';
import { SwapExecutor } from '../execution/swapExecution';
import type { SwapQuote } from '../types';
import { tok, TEST_SEED, useRelay } from '../swapTestTokens';

const SECRET = new Uint8Array(32).fill(5);
const KEY = `ed25519:${base58.encode(ed25519.getPublicKey(SECRET))}`;
const NOW = Date.parse('2026-12-16T00:00:00.000Z');
const ME_ETH = '0x1111111111111111111111111111111111111111';
const ME_SOL = '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU';

function sign(a: OneClickQuoteAnswer): OneClickQuoteAnswer {
  const message = new TextEncoder().encode(base58.encode(sha256(new TextEncoder().encode(oneClickCanonicalText(a)))));
  return { ...a, signature: `ed25519:${base58.encode(ed25519.sign(message, SECRET))}` };
}

function answer(o: { request?: Record<string, unknown>; quote?: Record<string, unknown> } = {}): OneClickQuoteAnswer {
  return sign({
    timestamp: '2026-12-16T00:00:00.000Z',
    signature: '',
    quoteRequest: {
      dry: false,
      swapType: 'EXACT_INPUT',
      slippageTolerance: 100,
      originAsset: 'nep141:eth.omft.near',
      depositType: 'ORIGIN_CHAIN',
      destinationAsset: 'nep141:sol.omft.near',
      amount: '1000000000000000000',
      refundTo: ME_ETH,
      refundType: 'ORIGIN_CHAIN',
      recipient: ME_SOL,
      recipientType: 'DESTINATION_CHAIN',
      deadline: '2026-12-16T01:00:00.000Z',
      quoteWaitingTimeMs: 2000,
      appFees: [
        { recipient: 'fees.qarn.near', fee: 20 },
        { recipient: 'protectionreserve.sputnik-dao.near', fee: 5 },
      ],
      ...o.request,
    },
    quote: {
      depositAddress: '0x2222222222222222222222222222222222222222',
      amountIn: '1000000000000000000',
      amountInFormatted: '1.0',
      minAmountIn: '1000000000000000000',
      amountOut: '24000000000',
      amountOutFormatted: '24.0',
      minAmountOut: '23760000000',
      deadline: '2026-12-16T00:00:30.000Z',
      timeEstimate: 120,
      ...o.quote,
    },
  } as OneClickQuoteAnswer);
}

const expected: NearIntentsExpectation = {
  originAsset: 'nep141:eth.omft.near',
  destinationAsset: 'nep141:sol.omft.near',
  amount: '1000000000000000000',
  recipient: ME_SOL,
  refundTo: ME_ETH.toUpperCase().replace('0X', '0x'),
  slippageBps: 100,
  memoRequired: false,
  now: NOW,
};

describe('NEAR Intents quote signature', () => {
  it('writes the signed fields sorted, dropping empty optional ones, the quote deadline replacing the request one', () => {
    const a = answer({ request: { referral: '', customRecipientMsg: null } });
    const text = oneClickCanonicalText(a);
    const keys = Object.keys(JSON.parse(text) as object);
    expect(keys).toEqual([...keys].sort());
    expect(keys).not.toContain('referral');
    expect(keys).not.toContain('appFees');
    expect(text).toContain('"dry":false');
    expect(text).toContain('"deadline":"2026-12-16T00:00:30.000Z"');
    expect(text).not.toContain('01:00:00');
  });

  it('is unsigned when a field changed after signing, or when no key is set', () => {
    const a = answer();
    expect(isOneClickQuoteSigned(a, KEY)).toBe(true);
    expect(isOneClickQuoteSigned({ ...a, quote: { ...a.quote, depositAddress: '0x9999999999999999999999999999999999999999' } }, KEY)).toBe(false);
    expect(isOneClickQuoteSigned(a, '')).toBe(false);
    expect(isOneClickQuoteSigned(a, 'ed25519:not-base58-0OIl')).toBe(false);
    expect(isOneClickQuoteSigned({ ...a, signature: 'ed25519:' }, KEY)).toBe(false);
  });
});

describe('NEAR Intents quote check', () => {
  it.each<[string, Parameters<typeof answer>[0], Partial<NearIntentsExpectation>, string]>([
    ['a clean answer', {}, {}, 'ok'],
    ['a dry answer, even signed', { request: { dry: true } }, {}, 'intent: the quote is a preview, not a deposit quote'],
    ['a custom recipient message', { request: { customRecipientMsg: 'call me' } }, {}, 'intent: the quote routes the payout through extra instructions'],
    ['an empty custom recipient message', { request: { customRecipientMsg: '' } }, {}, 'ok'],
    ['an intents-account payout', { request: { recipientType: 'INTENTS' } }, {}, 'intent: the quote is not a plain on-chain swap'],
    ['another amount in', { quote: { amountIn: '999' } }, {}, 'intent: the quote spends a different amount'],
    ['another amount asked', { request: { amount: '999' } }, {}, 'intent: the quote spends a different amount'],
    ['another sold asset', { request: { originAsset: 'nep141:base.omft.near' } }, {}, 'intent: the quote swaps different assets'],
    [
      'another bought asset',
      { request: { destinationAsset: 'nep141:sol-5ce3bf3a31af18be40ba30f721101b4341690186.omft.near' } },
      {},
      'intent: the quote swaps different assets',
    ],
    [
      'a refund to a stranger',
      { request: { refundTo: '0x9999999999999999999999999999999999999999' } },
      {},
      'intent: the quote refunds to an address that is not yours',
    ],
    ['a refund into the intents ledger', { request: { refundType: 'INTENTS' } }, {}, 'intent: the quote is not a plain on-chain swap'],
    ['another slippage', { request: { slippageTolerance: 300 } }, {}, 'intent: the quote uses a different slippage than you accepted'],
    ['another recipient', { request: { recipient: 'someoneelse' } }, {}, 'intent: the quote pays out to an address that is not yours'],
    ['a digit memo', { quote: { depositMemo: '12345' } }, {}, 'ok'],
    ['a text memo', { quote: { depositMemo: 'abc' } }, {}, 'deposit: the quote asks for an unexpected deposit memo'],
    ['no memo where one is required', {}, { memoRequired: true }, 'deposit: the quote has no deposit memo for this chain'],
    ['no deposit address', { quote: { depositAddress: undefined } }, {}, 'deposit: the quote has no deposit address'],
    ['a passed deadline', { quote: { deadline: '2026-12-15T23:59:59.000Z' } }, {}, 'expired: the quote has expired — get a new quote'],
  ])('%s', (_n, o, e, want) => {
    const r = checkNearIntentsQuote(answer(o), { ...expected, ...e }, KEY);
    expect(r.ok ? 'ok' : `${r.error.kind}: ${r.error.detail}`).toBe(want);
  });
});

describe('NEAR Intents quotes through the relay', () => {
  let relay: FakeRelay;
  const ROUTE = 'near-intents POST /v0/quote';
  const ETH = tok('eth-ethereum');
  const SOL = tok('sol-solana');
  const request = { fromToken: ETH, toToken: SOL, fromAmountRaw: '1000000000000000000', refundTo: ME_ETH, recipient: ME_SOL, slippageBps: 100 };

  beforeAll(async () => {
    relay = await startFakeRelay({ bases: ['primary'] });
    const signer = installationSigner(TEST_SEED);
    if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
  });
  afterAll(() => relay.close());
  beforeEach(() => {
    setSwapRuntime({ sleep: async () => {}, now: () => NOW });
    useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
    relay.received.length = 0;
  });
  afterEach(() => {
    setSwapRuntime(null);
    setRelayClientDeps(null);
    relay.unroute(ROUTE);
  });

  it('asks with the request fields and shows a signed quote, its expiry no later than its deadline', async () => {
    relay.route(ROUTE, () => ({ json: answer({ quote: { withdrawFee: '5000' } }) }));
    const q = await getNearIntentsQuote(request, KEY);
    expect(q).toMatchObject({
      provider: 'nearintents',
      toAmount: '24',
      minimumReceived: '23.76',
      platformFee: '0.2%',
      networkFee: '0.000005 SOL',
      estimatedTimeSeconds: 120,
      expiry: NOW + 30_000,
      route: 'ETH → SOL via NEAR Intents',
    });
    const sent = JSON.parse(relay.serviceRequests().at(-1)!.text) as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual([
      'dry',
      'swapType',
      'slippageTolerance',
      'originAsset',
      'depositType',
      'destinationAsset',
      'amount',
      'refundTo',
      'refundType',
      'recipient',
      'recipientType',
      'deadline',
      'depositMode',
      'quoteWaitingTimeMs',
    ]);
    expect(sent).toMatchObject({ deadline: '2026-12-16T01:00:00.000Z', depositMode: 'SIMPLE', quoteWaitingTimeMs: 2000 });
  });

  it('caps the expiry at 60 s and refuses an answer whose deposit address was changed', async () => {
    relay.route(ROUTE, () => ({ json: answer({ quote: { deadline: '2026-12-16T01:00:00.000Z' } }) }));
    expect((await getNearIntentsQuote(request, KEY)).expiry).toBe(NOW + 60_000);
    const a = answer();
    relay.route(ROUTE, () => ({ json: { ...a, quote: { ...a.quote, depositAddress: '0x9999999999999999999999999999999999999999' } } }));
    await expect(getNearIntentsQuote(request, KEY)).rejects.toThrow('Swap rejected: the quote is not signed by NEAR Intents');
  });

  it('refuses every quote without asking when the build has no readable key', async () => {
    await expect(getNearIntentsQuote(request, '')).rejects.toThrow(NEAR_INTENTS_NO_KEY);
    await expect(getNearIntentsQuote(request, 'ed25519:abc')).rejects.toThrow(NEAR_INTENTS_NO_KEY);
    expect(relay.serviceRequests()).toHaveLength(0);
  });

  it.each<[number, unknown, string]>([
    [
      400,
      { message: 'Amount is too low for bridge, try at least 1500000' },
      'NEAR Intents error: Amount too small — NEAR Intents needs at least 1.5 USDC for this swap',
    ],
    [400, { message: 'Pair not available' }, 'NEAR Intents error: No NEAR Intents route is available for this pair right now'],
    [400, 'plain', 'NEAR Intents error: HTTP 400'],
    [503, { message: 'down' }, 'NEAR Intents is not responding right now — please try again in a moment'],
  ])('reads a failed answer %i %j', async (status, json, text) => {
    relay.route(ROUTE, () => ({ status, json }));
    await expect(getNearIntentsQuote({ ...request, fromToken: tok('usdc-ethereum'), fromAmountRaw: '100' }, KEY)).rejects.toThrow(text);
  });
});

describe('NEAR Intents deposits', () => {
  const ETH = tok('eth-ethereum');
  const SOL = tok('sol-solana');
  const depositQuote = (a: OneClickQuoteAnswer): SwapQuote => ({
    provider: 'nearintents',
    fromToken: ETH,
    toToken: SOL,
    fromAmount: '1',
    toAmount: '24',
    fromAmountRaw: '1000000000000000000',
    toAmountRaw: '24000000000',
    exchangeRate: '24',
    priceImpact: 0,
    networkFee: 'included in rate',
    platformFee: '0.2%',
    minimumReceived: '23.76',
    estimatedTimeSeconds: 120,
    route: 'ETH → SOL via NEAR Intents',
    providerData: {
      type: 'nearintents',
      quote: a,
      originAsset: 'nep141:eth.omft.near',
      destinationAsset: 'nep141:sol.omft.near',
      slippageBps: 100,
      memoRequired: false,
    },
    expiry: NOW + 30_000,
  });
  function run(a: OneClickQuoteAnswer) {
    const built: TransferParams[] = [];
    const submitted: unknown[][] = [];
    const adapter: Partial<ChainAdapter> = {
      buildTransaction: async (p) => {
        built.push(p);
        return { ok: true, value: { networkId: 'ethereum', raw: {}, estimatedFee: '0', estimatedFeeRaw: '0' } };
      },
      signTransaction: async () => ({ ok: true, value: { networkId: 'ethereum', serialized: '0x00', txHash: '0xdep' } }),
      broadcastTransaction: async () => ({ ok: true, value: { txHash: '0xdep', explorerUrl: '' } }),
    };
    const executor = new SwapExecutor({
      isTestnet: () => false,
      now: () => NOW,
      getUserAddress: async (n) => (n === 'ethereum' ? ME_ETH : ME_SOL),
      chainAdapter: async () => adapter as ChainAdapter,
      oneClickQuoteKey: () => KEY,
      submitNearIntentsDeposit: async (...args) => void submitted.push(args),
      signer: () => ({}) as never,
      warn: () => {},
    });
    return { built, submitted, go: () => executor.executeSwap(depositQuote(a)) };
  }

  it('transfers the amount to the verified deposit address with its memo, then reports the deposit', async () => {
    const r = run(answer({ quote: { depositMemo: '12345' } }));
    expect(await r.go()).toMatchObject({ txHash: '0xdep', broadcast: 'accepted' });
    expect(r.built).toEqual([{ from: ME_ETH, to: '0x2222222222222222222222222222222222222222', amount: '1', memo: '12345' }]);
    expect(r.submitted).toEqual([['0xdep', '0x2222222222222222222222222222222222222222', '12345']]);
  });

  it('refuses a stored quote whose deposit address was changed, before building anything', async () => {
    const a = answer();
    const r = run({ ...a, quote: { ...a.quote, depositAddress: '0x9999999999999999999999999999999999999999' } });
    await expect(r.go()).rejects.toThrow('Swap rejected: the quote is not signed by NEAR Intents');
    expect(r.built).toEqual([]);
  });
});
