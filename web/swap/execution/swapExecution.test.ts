import { describe, expect, it } from 'vitest';
import { ZeroAddress, ZeroHash } from 'ethers';
import { evmSwapCall } from '../safety/evmSwapCall';
import { LIFI_ROUTER_ABI } from '../safety/evmSwapCalls';
import { SwapExecutor, QUOTE_EXPIRED_MESSAGE, type EvmSwapAdapter, type ExecutedLeg, type SwapExecutionDeps } from './swapExecution';
import type { HistoryResult, SwapHistoryRecord } from '../swapHistory';
import { tok } from '../swapTestTokens';
import type { SwapProviderData, SwapQuote } from '../types';
import pkg from '../../package.json';

const ALLOWED = '0x0000000000001ff3684f28c67538d4d072c22734';
const LIFI = '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae';
const usdc = tok('usdc-polygon');
const pol = tok('pol-polygon');

function quote(over: Partial<SwapQuote> = {}, data: Partial<Extract<SwapProviderData, { type: 'zerox' }>> = {}): SwapQuote {
  return {
    provider: 'zerox',
    fromToken: usdc,
    toToken: pol,
    fromAmount: '10',
    toAmount: '20',
    fromAmountRaw: '10000000',
    toAmountRaw: '20000000000000000000',
    exchangeRate: '2',
    priceImpact: 0,
    networkFee: '',
    platformFee: '0%',
    minimumReceived: '19.8',
    estimatedTimeSeconds: 30,
    route: 'USDC → POL via 0x',
    providerData: { type: 'zerox', to: ALLOWED, data: '0x12345678', value: '0', gasPrice: '0', gas: '0', allowanceTarget: ALLOWED, ...data },
    expiry: 1_000,
    ...over,
  };
}

function executor(over: Partial<SwapExecutionDeps> = {}) {
  const warnings: string[] = [];
  const ex = new SwapExecutor({
    isTestnet: () => false,
    now: () => 0,
    evmAdapter: async () => null,
    signer: () => {
      throw new Error('no signing here');
    },
    getUserAddress: async (n) => `addr-${n}`,
    providerQuote: async () => {
      throw new Error('unused');
    },
    createRecord: async () => ({ ok: true, value: {} as SwapHistoryRecord }),
    newSwapId: () => 'swp_0123456789abcdef01234567',
    sleep: () => new Promise(() => {}),
    warn: (l) => warnings.push(l),
    ...over,
  });
  return { ex, warnings };
}

describe('last checks of an EVM swap call', () => {
  it.each<[string, SwapQuote, RegExp]>([
    ['a native value on an ERC-20 sell', quote({}, { value: '1' }), /^Swap rejected: unexpected native value on an ERC-20 sell/],
    ['a spender off the list', quote({}, { allowanceTarget: `0x${'12'.repeat(20)}` }), /^Swap rejected: approval spender 0x1212/],
    [
      'a native sell whose value is not the amount',
      quote({ fromToken: pol, toToken: usdc, fromAmountRaw: '5' }, { value: '4' }),
      /native value does not match/,
    ],
  ])('refuses %s', (_name, q, message) => {
    expect(() => evmSwapCall(q)).toThrow(message);
  });

  it('accepts a native sell whose value is exactly the amount', () => {
    expect(evmSwapCall(quote({ fromToken: pol, toToken: usdc, fromAmountRaw: '5' }, { value: '5' })).value).toBe('5');
  });

  it('refuses empty calldata, a target off the list, an expired quote, a minimum above the amount and a LI.FI call for another chain before any network call', async () => {
    const { ex } = executor({
      evmAdapter: async () => {
        throw new Error('the network was reached');
      },
    });
    const lifi = (chainId: number): SwapQuote =>
      quote({
        provider: 'lifi',
        providerData: {
          type: 'lifi',
          chain: 'evm',
          transactionRequest: { to: LIFI, data: '0x4630a0d8', value: '0', from: '', chainId, gasLimit: '0', gasPrice: '0' },
          tool: 'x',
          toolDetails: { name: 'x', logoURI: '' },
        },
      });
    await expect(ex.executeSwap(quote({}, { data: '' }))).rejects.toThrow(/^SECURITY: .*no call data/);
    await expect(ex.executeSwap(quote({}, { to: `0x${'34'.repeat(20)}` }))).rejects.toThrow(/^SECURITY: Swap transaction targets 0x3434/);
    await expect(ex.executeSwap(quote({ expiry: -1 }))).rejects.toThrow(QUOTE_EXPIRED_MESSAGE);
    await expect(ex.executeSwap(quote({ minimumReceived: '20.000000000000000001' }))).rejects.toThrow(
      'Swap rejected: the quote promises a minimum above the amount it quotes (possible tampered quote).',
    );
    await expect(ex.executeSwap(lifi(56))).rejects.toThrow('ChainId mismatch in Li.Fi tx: expected 137 for polygon, got 56. Possible replay attack.');
    await expect(ex.executeSwap(lifi(137))).rejects.toThrow('the network was reached');
  });
});

describe('a LI.FI bridge read back before any approval', () => {
  const WALLET = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
  const usdcBase = tok('usdc-base');
  const word = (a: string) => `0x${a.slice(2).toLowerCase().padStart(64, '0')}`;
  const across = (refund: string) =>
    LIFI_ROUTER_ABI.encodeFunctionData('startBridgeTokensViaAcrossV4', [
      [ZeroHash, 'across', 'qarn', ZeroAddress, usdc.contractAddress, WALLET, 10_000_000n, 8453n, false, false],
      [word(WALLET), word(refund), word(usdc.contractAddress!), word(usdcBase.contractAddress!), 9_950_000n, 0n, ZeroHash, 1, 2, 0, '0x'],
    ]);
  const bridge = (data: string): SwapQuote =>
    quote({
      provider: 'lifi',
      toToken: usdcBase,
      toAmount: '9.96',
      toAmountRaw: '9960000',
      minimumReceived: '9.9',
      expiry: 5_000,
      providerData: {
        type: 'lifi',
        chain: 'evm',
        transactionRequest: { to: LIFI, data, value: '0', from: WALLET, chainId: 137, gasLimit: '0', gasPrice: '0' },
        tool: 'across',
        toolDetails: { name: 'Across', logoURI: '' },
      },
    });

  it('refuses an Across refund to a stranger with nothing asked of the chain, and lets the honest route on to the balance read', async () => {
    const reached: string[] = [];
    const touch = (name: string) => async () => {
      reached.push(name);
      throw new Error('the network was reached');
    };
    const adapter = Object.fromEntries(
      ['getErc20BalanceOf', 'getErc20Allowance', 'buildApproveTransaction', 'buildRawTransaction', 'signTransaction', 'broadcastTransaction'].map((n) => [
        n,
        touch(n),
      ]),
    ) as unknown as EvmSwapAdapter;
    const { ex } = executor({ evmAdapter: async () => adapter, getUserAddress: async () => WALLET });
    const stranger = '0x000000000000000000000000000000000000dEaD';
    await expect(ex.executeSwap(bridge(across(stranger)))).rejects.toThrow(
      `Swap rejected: the Across refund of the LI.FI route goes to ${stranger}, not this wallet (possible tampered quote).`,
    );
    expect(reached).toEqual([]);
    await expect(ex.executeSwap(bridge(across(WALLET)))).rejects.toThrow('the network was reached');
    expect(reached).toEqual(['getErc20BalanceOf']);
  });
});

describe("0x's Settler from the deployer registry", () => {
  it('stops before any approval when the registry names no Settler', async () => {
    const reached: string[] = [];
    const touch = (name: string) => async () => {
      reached.push(name);
      throw new Error('the network was reached');
    };
    const adapter = Object.fromEntries(
      [
        'getErc20BalanceOf',
        'getErc20Allowance',
        'buildApproveTransaction',
        'buildRawTransaction',
        'signTransaction',
        'broadcastTransaction',
        'waitForConfirmation',
      ].map((n) => [n, touch(n)]),
    ) as unknown as EvmSwapAdapter;
    const { ex, warnings } = executor({
      evmAdapter: async () => adapter,
      zeroXSettlers: async () => {
        throw new Error('execution reverted');
      },
    });
    await expect(ex.executeSwap(quote({ expiry: 5_000 }))).rejects.toThrow(
      "Couldn't read 0x's current Settler on Polygon. Nothing was sent; try again in a moment.",
    );
    expect(reached).toEqual([]);
    expect(warnings).toEqual(['[swap] 0x Settler lookup failed on polygon: execution reverted']);
  });
});

describe('renewal after an approval', () => {
  const expired = quote({ expiry: -1 });
  it('retries once at the slippage that keeps the shown minimum', async () => {
    const asked: number[] = [];
    const { ex } = executor({
      providerQuote: async (_p, r) => {
        asked.push(r.slippageBps);
        return quote({ toAmountRaw: '21000000000000000000', minimumReceived: asked.length === 1 ? '19' : '19.8', expiry: 5_000 });
      },
    });
    const renewed = await ex.requoteIfExpired(expired, 'w');
    expect(renewed.minimumReceived).toBe('19.8');
    // 100 bps implied by the shown quote; then (21 − 19.8) / 21 = 571 bps.
    expect(asked).toEqual([100, 571]);
  });

  it('refuses a renewal that still promises less', async () => {
    const { ex } = executor({ providerQuote: async () => quote({ minimumReceived: '19', expiry: 5_000 }) });
    await expect(ex.requoteIfExpired(expired, 'w')).rejects.toThrow(/^Swap rejected: the price moved past your slippage/);
  });
});

describe('history recording', () => {
  const executed: ExecutedLeg = {
    quote: quote(),
    result: { txHash: '0xabc', broadcast: 'accepted', fromToken: usdc, toToken: pol, fromAmount: '10', toAmount: '20', provider: 'zerox', timestamp: 7 },
  };
  const meta = { app: 'desktop', appVersion: pkg.version };
  const book = { ok: true as const, addresses: { polygon: '0xme' } };

  it.each<[string, HistoryResult<SwapHistoryRecord>[], number, boolean]>([
    ['a 400 is not retried', [{ ok: false, error: { kind: 'http', status: 400, message: 'bad' } }], 1, false],
    [
      'a 503 is tried a second time',
      [
        { ok: false, error: { kind: 'http', status: 503, message: 'busy' } },
        { ok: true, value: {} as SwapHistoryRecord },
      ],
      2,
      true,
    ],
  ])('%s', async (_name, answers, attempts, recorded) => {
    let n = 0;
    const { ex } = executor({ createRecord: async () => answers[n++] ?? answers.at(-1)! });
    const r = await ex.recordExecuted({ swapId: 'swp_1', executed, book, meta });
    expect([n, r?.recorded]).toEqual([attempts, recorded]);
    expect(r?.input.details).toMatchObject({ broadcast: 'accepted', executedAt: 7, quoteExpiry: 1_000 });
  });

  it('a silent history service is given 15 s, then the record is kept to send later', async () => {
    let fire: () => void = () => {};
    const waits: number[] = [];
    let signal: AbortSignal | undefined;
    const { ex, warnings } = executor({
      sleep: (ms) => {
        waits.push(ms);
        return new Promise((r) => (fire = r));
      },
      createRecord: (_i, s) => {
        signal = s;
        return new Promise(() => {});
      },
    });
    const pending = ex.recordExecuted({ swapId: 'swp_1', executed, book, meta });
    await Promise.resolve();
    fire();
    const r = await pending;
    expect(waits).toEqual([15_000]);
    expect(r?.recorded).toBe(false);
    expect(signal?.aborted).toBe(true);
    expect(warnings).toEqual(['[swap] swp_1 broadcast; its history record got no answer within 15 s and is kept to send later']);
  });

  it('an address book without the networks prepares no record', async () => {
    const { ex, warnings } = executor();
    expect(await ex.recordExecuted({ swapId: 'swp_1', executed, book: { ok: true, addresses: {} }, meta })).toBeNull();
    expect(warnings[0]).toBe('[swap] swp_1 broadcast; its history record could not be prepared: no address read for its networks');
  });
});

describe('STON.fi execution refusals', () => {
  const ton = tok('ton-ton');
  const usdt = tok('usdt-ton');
  const stonQuote = (over: Partial<Extract<SwapProviderData, { type: 'stonfi' }>> = {}): SwapQuote => ({
    ...quote({
      provider: 'stonfi',
      fromToken: ton,
      toToken: usdt,
      fromAmountRaw: '1000000000',
      toAmountRaw: '3000000',
      minimumReceived: '2.97',
      expiry: 10_000_000,
    }),
    providerData: {
      type: 'stonfi',
      routerAddress: '0:031053133270be82ee6fd94d1963c0186868403a4f537040a0d533aab805b7af',
      askJettonWallet: `0:${'44'.repeat(32)}`,
      minAskAmount: '2970000',
      slippageBps: 100,
      offerJettonAddress: 'EQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAM9c',
      askJettonAddress: usdt.contractAddress!,
      ...over,
    },
  });

  it.each<[string, Partial<SwapExecutionDeps>, Partial<Extract<SwapProviderData, { type: 'stonfi' }>>, string]>([
    ['testnet mode', { isTestnet: () => true }, {}, 'STON.fi swaps run on TON mainnet only'],
    ['a refused plan', {}, { routerAddress: `0:${'12'.repeat(32)}` }, `Swap rejected: router 0:${'12'.repeat(32)} is not one of STON.fi's known routers`],
    [
      'a price far below the market',
      { marketPrice: (t) => (t.id === 'ton-ton' ? 100 : 1) },
      {},
      'This quote guarantees ≈ $2.97, 97% below the market value of the TON sold (≈ $100.00). Nothing was sent; try a smaller amount.',
    ],
    [
      'a failed wallet lookup',
      {
        tonJettonWallet: async () => {
          throw new Error('toncenter down');
        },
      },
      {},
      "Couldn't read the TON network to prepare this swap. Nothing was sent; try again in a moment.",
    ],
  ])('%s', async (_name, deps, data, text) => {
    const { setStonFiReferral } = await import('../providers/stonfi');
    const { Address } = await import('@ton/core');
    setStonFiReferral({ address: new Address(0, Buffer.alloc(32, 0x5e)), bps: 10 });
    try {
      const { ex, warnings } = executor({
        getUserAddress: async () => `0:${'11'.repeat(32)}`,
        marketPrice: () => null,
        tonJettonWallet: async () => `0:${'44'.repeat(32)}`,
        ...deps,
      });
      // executeSwapInner: testnet mode is checked before it by executeSwap, so the branch's own check runs here.
      await expect(ex.executeSwapInner(stonQuote(data))).rejects.toThrow(text);
      if (text.startsWith("Couldn't")) expect(warnings).toEqual(['[swap] STON.fi: TON wallet lookup failed: toncenter down']);
    } finally {
      setStonFiReferral(undefined);
    }
  });
});
