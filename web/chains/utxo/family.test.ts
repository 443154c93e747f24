import { afterEach, expect, it } from 'vitest';
import '../families';
import { clearAdapterCache, getAdapter } from '../chainAdapterFactory';
import { loadAdapter } from '../lazyAdapter';
import { BitcoinAdapter, DogecoinAdapter, LitecoinAdapter } from './adapters';
import { SolanaAdapter } from '../solana/solanaAdapter';

afterEach(() => clearAdapterCache());

it('the families load their own adapters on demand', async () => {
  const cases: Array<[string, new (...a: never[]) => unknown, string]> = [
    ['bitcoin', BitcoinAdapter, 'bitcoin'],
    ['spark', BitcoinAdapter, 'bitcoin'],
    ['litecoin', LitecoinAdapter, 'litecoin'],
    ['dogecoin', DogecoinAdapter, 'dogecoin'],
    ['solana', SolanaAdapter, 'solana'],
  ];
  for (const [id, cls, networkId] of cases) {
    const a = await loadAdapter<BitcoinAdapter>(id);
    expect(a, id).toBeInstanceOf(cls);
    expect(a.networkId).toBe(networkId);
  }
  expect(await loadAdapter('spark')).not.toBe(await loadAdapter('bitcoin'));
  expect(getAdapter('bitcoin').validateAddress('bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu')).toBe(true);
});
