import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChainAdapter } from './chainAdapter';
import { clearAdapterCache, getAdapter, registerAdapterFamily } from './chainAdapterFactory';
import { ok } from '../core/errors/result';
import { WalletError } from '../core/errors/walletError';
import { LazyChainAdapter, loadAdapter, type AdapterFamilyModule } from './lazyAdapter';

function fakeAdapter(networkId: string): ChainAdapter {
  return {
    networkId,
    deriveAddress: () => `addr-${networkId}`,
    validateAddress: (a: string) => a.startsWith('addr-'),
    getBalances: async () => ok([]),
    buildTransaction: vi.fn(),
    signTransaction: vi.fn(),
    broadcastTransaction: vi.fn(),
    getTransactionStatus: async () => ok({ kind: 'pending' }),
    getTransactions: async () => ok([]),
    estimateFee: vi.fn(),
  } as unknown as ChainAdapter;
}

afterEach(() => clearAdapterCache());

describe('LazyChainAdapter', () => {
  it('loads its chunk only on first use, once, and then answers synchronously', async () => {
    const load = vi.fn(async (): Promise<AdapterFamilyModule> => ({ createAdapter: fakeAdapter }));
    const a = new LazyChainAdapter('ethereum', load);
    expect(load).not.toHaveBeenCalled();
    expect(() => a.deriveAddress(new Uint8Array(33))).toThrow(WalletError);
    await expect(a.getTransactionStatus('0x1')).resolves.toEqual({ ok: true, value: { kind: 'pending' } });
    await a.getBalances('x');
    expect(load).toHaveBeenCalledTimes(1);
    expect(a.deriveAddress(new Uint8Array(33))).toBe('addr-ethereum');
    expect(a.validateAddress('addr-1')).toBe(true);
  });

  it('answers a failed load as a result, and tries again next time', async () => {
    let fail = true;
    const load = vi.fn(async (): Promise<AdapterFamilyModule> => {
      if (fail) throw new Error('chunk missing');
      return { createAdapter: fakeAdapter };
    });
    const a = new LazyChainAdapter('polygon', load);
    const r = await a.getBalances('x');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error.message).toBe('Failed to load adapter for polygon: chunk missing');
    fail = false;
    expect((await a.getBalances('x')).ok).toBe(true);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('answers a broadcast whose chunk did not load as not sent, or open after an earlier delivery', async () => {
    const a = new LazyChainAdapter('base', async () => Promise.reject(new Error('offline')));
    const tx = { networkId: 'base', serialized: '0x02', txHash: '0xabc' };
    const first = await a.broadcastTransaction(tx);
    expect(!first.ok && first.error.details.outcome).toBe('not_sent');
    const again = await a.broadcastTransaction(tx, { priorDeliveryPossible: true });
    expect(!again.ok && again.error.details).toMatchObject({ outcome: 'unknown_outcome', txHash: '0xabc' });
  });
});

describe('loadAdapter', () => {
  it("answers the family's own adapter behind the factory's lazy one", async () => {
    const concrete = fakeAdapter('optimism');
    registerAdapterFamily('evm', (id) => new LazyChainAdapter(id, async () => ({ createAdapter: () => concrete })));
    expect(getAdapter('optimism')).toBeInstanceOf(LazyChainAdapter);
    await expect(loadAdapter('optimism')).resolves.toBe(concrete);
    await expect(loadAdapter('linea')).rejects.toThrow('Unsupported network: linea');
  });
});
