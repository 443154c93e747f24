import { describe, expect, it } from 'vitest';
import { checkEvmGasForBothSteps, checkSolanaGasForBothSteps, type EvmGasReads } from './twoStepGas';
import { tok, unlisted } from '../swapTestTokens';
import type { SwapQuote } from '../types';

const SPENDER = '0x0000000000001ff3684f28c67538d4d072c22734';
const NATIVE = { symbol: 'ETH', decimals: 18 };

function zerox(from = unlisted('ZZZ', 'ethereum'), gas = '0', fromAmountRaw = '1000', data = '0x12345678'): SwapQuote {
  return {
    provider: 'zerox',
    fromToken: from,
    toToken: tok('usdc-ethereum'),
    fromAmount: '1',
    toAmount: '1',
    fromAmountRaw,
    toAmountRaw: '1',
    exchangeRate: '1',
    priceImpact: 0,
    networkFee: '',
    platformFee: '',
    minimumReceived: '1',
    estimatedTimeSeconds: 1,
    route: '',
    providerData: { type: 'zerox', to: SPENDER, data, value: from.contractAddress ? '0' : fromAmountRaw, gasPrice: '0', gas, allowanceTarget: SPENDER },
    expiry: 0,
  };
}

/** Fees of 1 wei per gas and nothing for data, so the need is the buffered gas itself. */
function reads(over: Partial<EvmGasReads> = {}): EvmGasReads & { asked: [bigint, bigint][] } {
  const asked: [bigint, bigint][] = [];
  return {
    asked,
    upfrontFeeWei: async (gas, bytes) => {
      asked.push([gas, bytes]);
      return gas;
    },
    nativeBalanceWei: async () => 10n ** 18n,
    erc20Allowance: async () => 10n ** 30n,
    ...over,
  };
}

describe('two-step gas pre-flight', () => {
  it.each([
    ['arbitrum', undefined, 3_600_000n],
    ['arbitrum', '500000', 600_000n],
    ['arbitrum', '0x7a120', 600_000n],
    ['ethereum', '0', 360_000n],
    ['ethereum', 'abc', 360_000n],
  ])('budgets step 1 on %s with gas hint %s at %s buffered', async (networkId, hint, gas) => {
    const r = reads();
    const q = zerox(unlisted('ZZZ', networkId), hint ?? '');
    await checkEvmGasForBothSteps(r, { networkId, networkName: networkId, native: NATIVE, first: q, wallet: '0xabc', step2Rails: [] });
    // 4 bytes of call data plus the envelope.
    expect(r.asked[0]).toEqual([gas, 114n]);
  });

  it('adds two approvals only when the allowance is short, and the amount of a native sell', async () => {
    const base = { networkId: 'ethereum', networkName: 'Ethereum', native: NATIVE, wallet: '0xabc', step2Rails: [] as const };
    const need = async (first: SwapQuote, allowance: bigint) => {
      const res = await checkEvmGasForBothSteps(reads({ erc20Allowance: async () => allowance, nativeBalanceWei: async () => 0n }), { ...base, first });
      return res.ok ? null : /about (\S+) ETH/.exec(res.message)?.[1];
    };
    expect(await need(zerox(), 1000n)).toBe('0.00000000000036');
    expect(await need(zerox(), 999n)).toBe('0.000000000000504');
    const eth = await checkEvmGasForBothSteps(reads({ nativeBalanceWei: async () => 360_000n + 10n ** 18n - 1n }), {
      ...base,
      first: zerox(tok('eth-ethereum'), '', (10n ** 18n).toString(), '0x'),
    });
    expect(eth).toEqual({
      ok: false,
      kind: 'short',
      message: "Not enough ETH for both steps' network fees: about 1.00000000000036 ETH is needed and the wallet has 1.000000000000359999. Nothing was sent.",
    });
  });

  it('answers unreadable without throwing when a read fails', async () => {
    const warnings: string[] = [];
    const r = reads({
      nativeBalanceWei: async () => {
        throw new Error('rpc down');
      },
    });
    const res = await checkEvmGasForBothSteps(
      r,
      { networkId: 'base', networkName: 'Base', native: NATIVE, first: zerox(unlisted('ZZZ', 'base')), wallet: '0xabc', step2Rails: ['nearintents'] },
      (l) => warnings.push(l),
    );
    expect(res).toEqual({
      ok: false,
      kind: 'unreadable',
      message: "Couldn't read Base fees to check both steps can be paid for. Nothing was sent; try again in a moment.",
    });
    expect(warnings).toEqual(['[swap] two-step gas pre-flight could not read base: rpc down']);
  });

  it.each([
    [13_390_879n, false],
    [13_390_880n, true],
  ])('Solana with %s lamports selling a token passes: %s', async (lamports, passes) => {
    const first = { ...zerox(), fromToken: unlisted('ZZZ', 'solana', 6) };
    const res = await checkSolanaGasForBothSteps(
      { balanceLamports: async () => lamports },
      { networkName: 'Solana', native: { symbol: 'SOL', decimals: 9 }, first, wallet: 'So1' },
    );
    expect(res.ok).toBe(passes);
  });
});

describe('the service gas check', () => {
  it('refuses to start a two-step route from a network without EVM reads', async () => {
    const { SwapService } = await import('./swapService');
    const first = { ...zerox(), fromToken: tok('ton-ton') };
    await expect(new SwapService().assertGasForBothSteps({ first, hub: tok('usdt-ton'), to: tok('btc-bitcoin'), wallet: 'x' })).rejects.toThrow(
      'Two-step swaps cannot start on ton',
    );
  });
});
