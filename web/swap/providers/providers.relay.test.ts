// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loopbackFetch } from '../../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../../tests/support/fake-relay/relay.mjs';
import { installationSigner } from '../../relay/installationKey';
import { setRelayClientDeps } from '../../relay/relayClient';
import { getJupiterQuote, getJupiterSwapTransaction } from './jupiter';
import { getLiFiQuote } from './lifi';
import { setSwapRuntime, SWAP_PROVIDER_BUSY } from './providerCommon';
import { SwapService } from '../quoting/swapService';
import { tok, TEST_SEED, useRelay } from '../swapTestTokens';
import { getZeroXQuote } from './zerox';

/*
 * The aggregators' quotes against the fake relay on loopback: signed relay
 * requests, the recorded answer shapes, and the failure answers each service
 * gives (another amount, no liquidity, 429, errors).
 */

const ADDRESSES: Record<string, string> = {
  ethereum: '0x1111111111111111111111111111111111111111',
  solana: '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU',
  bitcoin: 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq',
};

let relay: FakeRelay;
let waits: number[];
const svc = new SwapService({ getUserAddress: async (n) => ADDRESSES[n] ?? `addr-${n}` });

beforeAll(async () => {
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
  // THORChain quotes come first for ETH to BTC; the relay says it has no route.
  relay.route('thorchain-swap POST /v1/quote', () => ({ status: 404, json: { error: 'no route found' } }));
  relay.route('thorchain GET /thorchain/quote/swap', () => ({ status: 404, json: { message: 'no route found' } }));
});
afterAll(() => relay.close());
beforeEach(() => {
  waits = [];
  setSwapRuntime({ sleep: async (ms) => void waits.push(ms) });
  useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
  relay.received.length = 0;
});
afterEach(() => {
  setSwapRuntime(null);
  setRelayClientDeps(null);
  for (const s of ['0x', 'jupiter', 'lifi'] as const) relay.swapScenario(s, 'normal');
  relay.unroute('lifi GET /v1/quote');
  relay.unroute('jupiter GET /swap/v1/quote');
});

/** The query of the last request to a service. */
function lastQuery(service: string): URLSearchParams {
  const r = relay
    .serviceRequests()
    .filter((x) => x.path.startsWith(`/v1/${service}/`))
    .at(-1);
  if (!r) throw new Error(`no request to ${service}`);
  return new URL(r.path, 'https://x.invalid').searchParams;
}

const ETH = tok('eth-ethereum');
const USDT = tok('usdt-ethereum');
const ONE_ETH = '1000000000000000000';

describe('the swap service against the relay', () => {
  it('answers ETH to USDT on Ethereum with a 0x quote', async () => {
    const q = await svc.getQuote(ETH, USDT, '1');
    expect(q).toMatchObject({
      provider: 'zerox',
      fromAmountRaw: ONE_ETH,
      toAmount: '998.7',
      minimumReceived: '988.713',
      platformFee: '0.15%',
      networkFee: '0.0042 ETH',
      estimatedTimeSeconds: 144,
      route: 'ETH → USDT via 0x',
      providerData: {
        type: 'zerox',
        to: '0x0000000000001ff3684f28c67538d4d072c22734',
        value: ONE_ETH,
        allowanceTarget: '0x0000000000001ff3684f28c67538d4d072c22734',
      },
    });
    expect(Object.fromEntries(lastQuery('0x'))).toEqual({
      chainId: '1',
      sellToken: '0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE',
      buyToken: USDT.contractAddress,
      sellAmount: ONE_ETH,
      taker: ADDRESSES.ethereum,
      slippageBps: '100',
    });
  });

  it('answers SOL to USDC with a Jupiter quote', async () => {
    const q = await svc.getQuote(tok('sol-solana'), tok('usdc-solana'), '1', 50);
    expect(q).toMatchObject({
      provider: 'jupiter',
      fromAmountRaw: '1000000000',
      toAmount: '150.25',
      minimumReceived: '149.49875',
      route: 'Whirlpool',
      platformFee: '0.15%',
    });
    expect(Object.fromEntries(lastQuery('jupiter'))).toEqual({
      inputMint: 'So11111111111111111111111111111111111111112',
      outputMint: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v',
      amount: '1000000000',
      slippageBps: '50',
    });
  });

  it('answers ETH to BTC with LI.FI, the payout address on Bitcoin', async () => {
    const q = await svc.getQuote(ETH, tok('btc-bitcoin'), '1', 50);
    expect(q).toMatchObject({
      provider: 'lifi',
      minimumReceived: '0.0349444',
      route: 'ETH → BTC via THORSwap',
      estimatedTimeSeconds: 1200,
      platformFee: '0.25%',
    });
    expect(q.providerData).toMatchObject({ type: 'lifi', chain: 'evm', transactionRequest: { chainId: 1, to: '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae' } });
    expect(Object.fromEntries(lastQuery('lifi'))).toEqual({
      fromChain: '1',
      toChain: '20000000000001',
      fromToken: '0x0000000000000000000000000000000000000000',
      toToken: 'bitcoin',
      fromAmount: ONE_ETH,
      fromAddress: ADDRESSES.ethereum,
      slippage: '0.005',
      toAddress: ADDRESSES.bitcoin,
    });
  });

  it('stops the search when a provider answers for another sellAmount', async () => {
    relay.swapScenario('0x', 'other-amount');
    await expect(svc.getQuote(ETH, USDT, '1')).rejects.toThrow('Swap rejected: the quote would spend a different amount than you entered');
    expect(relay.serviceRequests().map((r) => r.path.split('/')[2])).toEqual(['0x']);
  });

  it('moves on to LI.FI when 0x has no liquidity', async () => {
    relay.swapScenario('0x', 'no-liquidity');
    const q = await svc.getQuote(ETH, USDT, '1');
    expect(q.provider).toBe('lifi');
  });
});

describe('provider failures', () => {
  it('waits 2 s and 4 s over three 429 answers, then shows the busy text', async () => {
    relay.swapScenario('0x', 'rate-limited');
    await expect(getZeroXQuote(ETH, USDT, ONE_ETH, ADDRESSES.ethereum!, 100)).rejects.toThrow(SWAP_PROVIDER_BUSY);
    expect(waits).toEqual([2000, 4000]);
    expect(relay.serviceRequests()).toHaveLength(3);
  });

  it('uses the answer after one 429', async () => {
    relay.swapScenario('lifi', 'rate-limited', { times: 1 });
    const q = await getLiFiQuote(ETH, USDT, ONE_ETH, ADDRESSES.ethereum!, 100);
    expect(q.provider).toBe('lifi');
    expect(waits).toEqual([2000]);
  });

  it.each([
    ['0x', 'no-liquidity', () => getZeroXQuote(ETH, USDT, ONE_ETH, 'a', 100), 'No liquidity available for ETH → USDT on 0x right now'],
    ['0x', 'error', () => getZeroXQuote(ETH, USDT, ONE_ETH, 'a', 100), '0x API error: Upstream refused the request: api_key=*** is not permitted for chain 1'],
    ['jupiter', 'no-liquidity', () => getJupiterQuote(tok('sol-solana'), tok('usdc-solana'), '1', 'a', 100), 'Jupiter API error: Could not find any route'],
    [
      'jupiter',
      'error',
      () => getJupiterQuote(tok('sol-solana'), tok('usdc-solana'), '1', 'a', 100),
      'Jupiter API error: Upstream refused the request: api_key=***',
    ],
    ['lifi', 'no-liquidity', () => getLiFiQuote(ETH, USDT, ONE_ETH, 'a', 100), 'Li.Fi error: No available quotes for the requested transfer'],
  ] as const)('%s %s', async (service, scenario, ask, message) => {
    relay.swapScenario(service, scenario);
    await expect(ask()).rejects.toThrow(message);
  });

  it('refuses a LI.FI answer with chain id 0 and routes from TRON or Sui before any request', async () => {
    relay.route('lifi GET /v1/quote', ({ fixtures }) => {
      const f = fixtures['lifi-quote'] as { transactionRequest: object };
      return { json: { ...f, transactionRequest: { ...f.transactionRequest, chainId: 0 } } };
    });
    await expect(getLiFiQuote(ETH, tok('usdc-ethereum'), '1000000000', 'a', 100)).rejects.toThrow(
      'Li.Fi response missing valid chainId — cannot build transaction safely',
    );
    relay.received.length = 0;
    await expect(getLiFiQuote(tok('trx-tron'), ETH, '1', 'a', 100)).rejects.toThrow('Li.Fi routes cannot start on tron');
    await expect(getLiFiQuote(tok('sui-sui'), ETH, '1', 'a', 100)).rejects.toThrow('Li.Fi routes cannot start on sui');
    expect(relay.serviceRequests()).toHaveLength(0);
  });
});

describe('LI.FI answers that cannot be signed safely', () => {
  const answer = (edit: (f: { estimate: object; transactionRequest: object }) => object) =>
    relay.route('lifi GET /v1/quote', ({ fixtures }) => ({ json: edit(fixtures['lifi-quote'] as { estimate: object; transactionRequest: object }) }));

  it('refuses an estimate without minimum and a Solana route without transaction', async () => {
    answer((f) => ({ ...f, estimate: { ...f.estimate, toAmountMin: undefined } }));
    await expect(getLiFiQuote(ETH, USDT, '1000000000', 'a', 100)).rejects.toThrow('Li.Fi error: the quote has no minimum output');
    answer((f) => ({ ...f, transactionRequest: undefined }));
    await expect(getLiFiQuote(tok('sol-solana'), ETH, '1000000000', 'a', 100, 'b')).rejects.toThrow('Li.Fi error: the quote has no transaction to sign');
  });

  it('fills a missing chain id from the sell network and shows an unpriced gas cost as included', async () => {
    answer((f) => ({
      ...f,
      estimate: { ...f.estimate, gasCosts: undefined, executionDuration: undefined },
      transactionRequest: { to: '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae' },
    }));
    const q = await getLiFiQuote(tok('eth-base'), tok('usdc-base'), '1000000000', 'a', 100);
    expect(q).toMatchObject({ networkFee: 'Included', estimatedTimeSeconds: 30 });
    expect(q.providerData).toMatchObject({ chain: 'evm', transactionRequest: { chainId: 8453, from: 'a', data: '', value: '0' } });
  });
});

describe('request shapes', () => {
  it('sends SOL to LI.FI as the system program with the vetted bridges only', async () => {
    await getLiFiQuote(tok('sol-solana'), ETH, '1000000000', ADDRESSES.solana!, 100, ADDRESSES.ethereum);
    const q = lastQuery('lifi');
    expect([q.get('fromToken'), q.get('slippage'), q.get('allowBridges'), q.get('denyExchanges')]).toEqual([
      '11111111111111111111111111111111',
      '0.01',
      'relaydepository,eco,lifiIntents,layerswap,near',
      'dflow,fly,okx,titan,lifiIntentsDex,smartDeposits',
    ]);
  });

  it('writes the Jupiter route from the plan, or the two symbols without one', async () => {
    const answer = (plan: unknown) => () => ({ json: { inAmount: '5', outAmount: '7', ...(plan === undefined ? {} : { routePlan: plan }) } });
    relay.route('jupiter GET /swap/v1/quote', answer([{ swapInfo: { label: 'Whirlpool' } }, { swapInfo: { label: '' } }, { swapInfo: { label: 'Meteora' } }]));
    expect((await getJupiterQuote(tok('sol-solana'), tok('usdc-solana'), '5', 'a', 100)).route).toBe('Whirlpool → Meteora');
    relay.route('jupiter GET /swap/v1/quote', answer(undefined));
    expect((await getJupiterQuote(tok('sol-solana'), tok('usdc-solana'), '5', 'a', 100)).route).toBe('SOL → USDC');
  });

  it('sends the stored Jupiter answer back unchanged, unknown fields too', async () => {
    const q = await getJupiterQuote(tok('sol-solana'), tok('usdc-solana'), '1000000000', 'a', 100);
    const data = q.providerData as { quoteResponse: unknown };
    const tx = await getJupiterSwapTransaction(data.quoteResponse, ADDRESSES.solana!);
    expect(tx).toBe((relay.fixtures['jupiter-swap'] as { swapTransaction: string }).swapTransaction);
    const sent = JSON.parse(relay.serviceRequests().at(-1)!.text) as { quoteResponse: { contextSlot: number }; userPublicKey: string };
    expect(sent.quoteResponse.contextSlot).toBe(312000000);
    expect(sent.userPublicKey).toBe(ADDRESSES.solana);
  });
});
