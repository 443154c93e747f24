// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import './families';
import { clearAdapterCache, getAdapter } from './chainAdapterFactory';
import type { ChainAdapter } from './chainAdapter';
import { loadAdapter } from './lazyAdapter';
import { AptosAdapter } from './aptos/aptosAdapter';
import { CardanoAdapter } from './cardano/cardanoAdapter';
import { CosmosAdapter } from './cosmos/cosmosAdapter';
import { NearAdapter } from './near/nearAdapter';
import { PolkadotAdapter } from './polkadot/polkadotAdapter';
import { SolanaAdapter } from './solana/solanaAdapter';
import { StellarAdapter } from './stellar/stellarAdapter';
import { SuiAdapter } from './sui/suiAdapter';
import { ThorchainAdapter } from './thorchain/thorchainAdapter';
import { TonAdapter } from './ton/tonAdapter';
import { TronAdapter } from './tron/tronAdapter';
import { BitcoinAdapter, DogecoinAdapter, LitecoinAdapter } from './utxo/adapters';
import { XrpAdapter } from './xrp/xrpAdapter';

afterEach(() => clearAdapterCache());

describe('each family loads its own adapter from its chunk through the factory', () => {
  // Network id asked for, the family's adapter class, and the network the adapter says it serves.
  it.each<[string, new (...a: never[]) => ChainAdapter, string]>([
    ['aptos', AptosAdapter, 'aptos'],
    ['cardano', CardanoAdapter, 'cardano'],
    ['cosmos', CosmosAdapter, 'cosmos'],
    ['near', NearAdapter, 'near'],
    ['polkadot', PolkadotAdapter, 'polkadot'],
    ['stellar', StellarAdapter, 'stellar'],
    ['sui', SuiAdapter, 'sui'],
    ['ton', TonAdapter, 'ton'],
    ['thorchain', ThorchainAdapter, 'thorchain'],
    ['tron', TronAdapter, 'tron'],
    ['xrp', XrpAdapter, 'xrp'],
    ['bitcoin', BitcoinAdapter, 'bitcoin'],
    ['spark', BitcoinAdapter, 'bitcoin'],
    ['litecoin', LitecoinAdapter, 'litecoin'],
    ['dogecoin', DogecoinAdapter, 'dogecoin'],
    ['solana', SolanaAdapter, 'solana'],
  ])('%s', async (id, cls, networkId) => {
    const a = await loadAdapter(id);
    expect(a).toBeInstanceOf(cls);
    expect(a.networkId).toBe(networkId);
  });

  it('gives Spark its own Bitcoin adapter, and the factory answers the loaded one at once', async () => {
    expect(await loadAdapter('spark')).not.toBe(await loadAdapter('bitcoin'));
    expect(getAdapter('bitcoin').validateAddress('bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu')).toBe(true);
  });
});
