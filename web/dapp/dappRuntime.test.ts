import { describe, expect, it, vi } from 'vitest';
import type { EvmFeeData } from '../chains/evm/adapter';

const NEXT_NONCE = 12;
const fees: EvmFeeData = {
  baseFeePerGas: 10n ** 9n,
  levels: {
    slow: { maxFeePerGas: 2n * 10n ** 9n, maxPriorityFeePerGas: 10n ** 8n },
    medium: { maxFeePerGas: 3n * 10n ** 9n, maxPriorityFeePerGas: 10n ** 8n },
    fast: { maxFeePerGas: 4n * 10n ** 9n, maxPriorityFeePerGas: 2n * 10n ** 8n },
  },
};

// The account's providers, as the EVM adapter answers them: the build numbers the transaction with the next nonce.
vi.mock('../chains/lazyAdapter', () => ({
  loadAdapter: async () => ({
    feeData: async () => fees,
    buildRawTransaction: async (call: { from: string; to?: string; value?: string; data?: string }) => {
      return {
        ok: true,
        value: {
          networkId: 'ethereum',
          raw: {
            type: 2,
            chainId: 1,
            from: call.from,
            to: call.to,
            nonce: NEXT_NONCE,
            value: BigInt(call.value ?? '0').toString(),
            data: call.data ?? '0x',
            gasLimit: '21000',
          },
          estimatedFee: '0.000063',
          estimatedFeeRaw: (21_000n * 3n * 10n ** 9n).toString(),
        },
      };
    },
    rpc: async () => '0x',
  }),
}));

const { prepareUnderPermit } = await import('./dappRuntime');

describe('prepareUnderPermit', () => {
  const ask = { network: 'ethereum', from: '0x' + '11'.repeat(20), to: '0x' + '33'.repeat(20), value: '0x10', origin: 'https://app.example' };

  it.each<[string, bigint | undefined, boolean]>([
    ['names none', undefined, true],
    ["names the account's next nonce", BigInt(NEXT_NONCE), true],
    ['names a nonce already used (a replacement)', BigInt(NEXT_NONCE - 1), false],
    ['names a later nonce (a queued transaction)', BigInt(NEXT_NONCE + 3), false],
  ])('builds a transaction whose site %s only with that nonce', async (_what, nonce, ok) => {
    const r = await prepareUnderPermit({ ...ask, nonce }, 'dapp', false);
    expect(r.ok).toBe(ok);
    if (!r.ok) {
      const message = `The site's transaction names nonce ${String(nonce)}, but this account's next transaction is number ${NEXT_NONCE}; Qarn does not replace or queue transactions. Nothing was sent.`;
      expect(r).toEqual({ ok: false, message, error: { code: -32602, message } });
    }
  });
});
