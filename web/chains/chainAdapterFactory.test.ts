import { afterEach, describe, expect, it } from 'vitest';
import {
  ADAPTER_FAMILIES,
  clearAdapterCache,
  EVM_NETWORKS,
  familyOf,
  getAdapter,
  getSupportedNetworks,
  hasAdapterFor,
  isSupported,
  registerAdapterFamily,
} from './chainAdapterFactory';
import type { ChainAdapter } from './chainAdapter';
import { WalletError } from '../core/errors/walletError';

function fakeAdapter(networkId: string): ChainAdapter {
  return { networkId } as unknown as ChainAdapter;
}

describe('chainAdapterFactory', () => {
  afterEach(() => clearAdapterCache());

  it('refuses ids it does not serve', () => {
    expect(isSupported('linea')).toBe(false);
    expect(() => getAdapter('linea')).toThrow(new WalletError('Unsupported network: linea', 'BUILD_FAILED', 'linea'));
    try {
      getAdapter('linea');
    } catch (e) {
      expect((e as WalletError).chain).toBe('linea');
    }
    expect(getSupportedNetworks().slice(0, 8)).toEqual(['bitcoin', 'spark', 'litecoin', 'dogecoin', 'ethereum', 'polygon', 'arbitrum', 'bsc']);
  });

  it('caches one instance per id until cleared; bitcoin and spark are separate', () => {
    registerAdapterFamily('bitcoin', fakeAdapter);
    const btc = getAdapter('bitcoin');
    const spark = getAdapter('spark');
    expect(spark).not.toBe(btc);
    expect(spark.networkId).toBe('spark');
    expect(getAdapter('bitcoin')).toBe(btc);
    clearAdapterCache();
    expect(getAdapter('bitcoin')).not.toBe(btc);
  });

  it('retries a throwing constructor on every call', () => {
    let calls = 0;
    registerAdapterFamily('evm', () => {
      calls++;
      throw new Error('no rpc');
    });
    const warn = console.warn;
    console.warn = () => {};
    try {
      expect(() => getAdapter('base')).toThrow('Failed to load adapter for base: no rpc');
      expect(() => getAdapter('base')).toThrow('Failed to load adapter for base: no rpc');
    } finally {
      console.warn = warn;
    }
    expect(calls).toBe(2);
  });

  it('groups the networks into the families the chain modules register', async () => {
    expect(EVM_NETWORKS).toEqual(['ethereum', 'polygon', 'arbitrum', 'bsc', 'optimism', 'avalanche', 'base']);
    expect(ADAPTER_FAMILIES).toEqual([
      'bitcoin',
      'litecoin',
      'dogecoin',
      'evm',
      'solana',
      'ton',
      'tron',
      'xrp',
      'cardano',
      'stellar',
      'polkadot',
      'cosmos',
      'thorchain',
      'near',
      'sui',
      'aptos',
    ]);
    expect((['spark', 'base', 'bsc', 'dogecoin', 'aptos'] as const).map(familyOf)).toEqual(['bitcoin', 'evm', 'evm', 'dogecoin', 'aptos']);
    await import('./families');
    expect(getSupportedNetworks().filter((id) => !hasAdapterFor(id))).toEqual([]);
  });
});
