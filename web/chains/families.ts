import { registerAdapterFamily } from './chainAdapterFactory';
import { LazyChainAdapter } from './lazyAdapter';

/*
 * The chain families this build carries, each loaded from its own chunk on
 * first use (web/chains/<family>/index.ts exports `createAdapter`). Importing
 * this module registers them; one line per family.
 */

export function registerFamily(family: Parameters<typeof registerAdapterFamily>[0], load: () => Promise<import('./lazyAdapter').AdapterFamilyModule>): void {
  registerAdapterFamily(family, (id) => new LazyChainAdapter(id, load));
}

registerFamily('evm', () => import('./evm'));
registerFamily('ton', () => import('./ton'));
registerFamily('thorchain', () => import('./thorchain'));
registerFamily('xrp', () => import('./xrp'));
registerFamily('bitcoin', () => import('./utxo'));
registerFamily('litecoin', () => import('./utxo'));
registerFamily('dogecoin', () => import('./utxo'));
registerFamily('solana', () => import('./solana'));
registerFamily('stellar', () => import('./stellar'));
registerFamily('tron', () => import('./tron'));
registerFamily('cardano', () => import('./cardano'));
registerFamily('polkadot', () => import('./polkadot'));
registerFamily('cosmos', () => import('./cosmos'));
registerFamily('near', () => import('./near'));
registerFamily('aptos', () => import('./aptos'));
registerFamily('sui', () => import('./sui'));
