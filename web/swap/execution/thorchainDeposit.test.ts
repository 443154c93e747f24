import { describe, expect, it } from 'vitest';
import type { ChainAdapter, TransferParams } from '../../chains/chainAdapter';
import type { InboundState } from '../../chains/thorchain/inbound';
import { SwapExecutor, type EvmSwapAdapter } from './swapExecution';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';

/* THORChain deposits through the executor, with fake adapters and inbound state. */

const ME_BTC = 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq';
const ME_ETH = '0x1111111111111111111111111111111111111111';
const VAULT_BTC = 'bc1qvault000000000000000000000000000000000';
const VAULT_ETH = '0x2222222222222222222222222222222222222222';
const ROUTER = '0x3333333333333333333333333333333333333333';
const ADDRESSES: Record<string, string> = { bitcoin: ME_BTC, ethereum: ME_ETH };

function thorQuote(from: string, to: string, o: { inbound: string; memo: string; router?: string; amount: string; raw: string }): SwapQuote {
  return {
    provider: 'thorchain',
    fromToken: tok(from),
    toToken: tok(to),
    fromAmount: o.amount,
    toAmount: '0.25',
    fromAmountRaw: o.raw,
    toAmountRaw: '250000000000000000',
    exchangeRate: '25',
    priceImpact: 0,
    networkFee: 'included in rate',
    platformFee: '0%',
    minimumReceived: '0.2475',
    estimatedTimeSeconds: 900,
    route: 'BTC → ETH via THORChain',
    providerData: {
      type: 'thorchain',
      sellAsset: 'BTC.BTC',
      buyAsset: 'ETH.ETH',
      inboundAddress: o.inbound,
      memo: o.memo,
      expectedAmountOut: '0.25',
      slippageBps: 100,
      ...(o.router !== undefined ? { router: o.router } : {}),
    },
    expiry: 10_000,
  };
}

const state = (chain: string, vault: string, routers: string[]): InboundState => ({
  chain,
  activeVaults: [vault],
  routers,
  halted: false,
  tradingPaused: false,
  dustThreshold: 10_000n,
});

function executor(o: { evm?: Partial<EvmSwapAdapter> | null; adapter?: Partial<ChainAdapter>; inbound: InboundState }) {
  return new SwapExecutor({
    isTestnet: () => false,
    now: () => 1_000,
    getUserAddress: async (n) => ADDRESSES[n] ?? `addr-${n}`,
    evmAdapter: async () => (o.evm ?? null) as EvmSwapAdapter | null,
    chainAdapter: async () => o.adapter as ChainAdapter,
    inboundState: async () => o.inbound,
    signer: () => ({}) as never,
    warn: () => {},
  });
}

describe('THORChain deposits', () => {
  it('sends BTC to the vault with the memo in an OP_RETURN output at the fast fee level', async () => {
    const built: TransferParams[] = [];
    const adapter: Partial<ChainAdapter> = {
      buildTransaction: async (p) => {
        built.push(p);
        return { ok: true, value: { networkId: 'bitcoin', raw: {}, estimatedFee: '0', estimatedFeeRaw: '0' } };
      },
      signTransaction: async () => ({ ok: true, value: { networkId: 'bitcoin', serialized: '00', txHash: 'btctx' } }),
      broadcastTransaction: async () => ({ ok: true, value: { txHash: 'btctx', explorerUrl: '' } }),
    };
    const memo = `=:ETH.ETH:${ME_ETH}:24750000`;
    const q = thorQuote('btc-bitcoin', 'eth-ethereum', { inbound: VAULT_BTC, memo, amount: '0.01', raw: '1000000' });
    const leg = await executor({ adapter, inbound: state('BTC', VAULT_BTC, []) }).executeSwap(q);
    expect(leg).toMatchObject({ txHash: 'btctx', broadcast: 'accepted' });
    expect(built).toEqual([{ from: ME_BTC, to: VAULT_BTC, amount: '0.01', opReturn: memo, feeLevel: 'fast', minimalInputs: true }]);
  });

  it("refuses a memo that buys another asset, even when the quote's own data names that asset", async () => {
    let builds = 0;
    const adapter: Partial<ChainAdapter> = { buildTransaction: async () => void builds++ as never };
    const USDT = 'ETH.USDT-0XDAC17F958D2EE523A2206206994597C13D831EC7';
    const q = thorQuote('btc-bitcoin', 'eth-ethereum', { inbound: VAULT_BTC, memo: `=:${USDT}:${ME_ETH}:24750000`, amount: '0.01', raw: '1000000' });
    q.providerData = { ...q.providerData, buyAsset: USDT } as SwapQuote['providerData'];
    await expect(executor({ adapter, inbound: state('BTC', VAULT_BTC, []) }).executeSwap(q)).rejects.toThrow(
      `Swap rejected: the quote buys ${USDT}, not ETH.ETH`,
    );
    expect(builds).toBe(0);
  });

  it.each<[string, string[], string | undefined]>([
    ['the inbound state lists no router', [], ROUTER],
    ['the quote names no router', [ROUTER], undefined],
  ])('refuses an ETH sell when %s, before anything is built', async (_n, routers, router) => {
    let builds = 0;
    const evm: Partial<EvmSwapAdapter> = { buildRawTransaction: async () => void builds++ as never };
    const q = thorQuote('eth-ethereum', 'btc-bitcoin', {
      inbound: VAULT_ETH,
      memo: `=:BTC.BTC:${ME_BTC}:24750000`,
      amount: '1',
      raw: '1000000000000000000',
      ...(router !== undefined ? { router } : {}),
    });
    q.providerData = { ...q.providerData, buyAsset: 'BTC.BTC' } as SwapQuote['providerData'];
    await expect(executor({ evm, inbound: state('ETH', VAULT_ETH, routers) }).executeSwap(q)).rejects.toThrow(
      'Swap rejected: the quote calls a contract that is not the THORChain router',
    );
    expect(builds).toBe(0);
  });

  it('deposits native ETH through the router with the amount as value', async () => {
    const calls: { to: string; data: string; value: string; gasHint?: string }[] = [];
    const evm: Partial<EvmSwapAdapter> = {
      buildRawTransaction: async (c) => {
        calls.push(c);
        return { ok: true, value: { networkId: 'ethereum', raw: {} } };
      },
      signTransaction: async () => ({ ok: true, value: { networkId: 'ethereum', serialized: '0x00', txHash: '0xabc' } }),
      broadcastTransaction: async () => ({ ok: true, value: { txHash: '0xabc' } }),
    };
    const q = thorQuote('eth-ethereum', 'btc-bitcoin', {
      inbound: VAULT_ETH,
      memo: `=:b:${ME_BTC}:24750000`,
      amount: '1',
      raw: '1000000000000000000',
      router: ROUTER,
    });
    q.providerData = { ...q.providerData, buyAsset: 'BTC.BTC' } as SwapQuote['providerData'];
    await executor({ evm, inbound: state('ETH', VAULT_ETH, [ROUTER]) }).executeSwap(q);
    expect(calls[0]).toMatchObject({ to: ROUTER, value: '1000000000000000000', gasHint: '200000' });
    expect(calls[0]!.data.startsWith('0x44bc937b')).toBe(true);
  });
});
