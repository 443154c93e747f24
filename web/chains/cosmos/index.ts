import type { ChainAdapter } from '../chainAdapter';
import { CosmosAdapter } from './cosmosAdapter';

/** The Cosmos Hub family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new CosmosAdapter();
}

export { CosmosAdapter, cosmosFee, cosmosSignDoc } from './cosmosAdapter';
export type { CosmosAdapterOptions, CosmosTxRaw } from './cosmosAdapter';
export { cosmosAddressOf, isCosmosAddress } from './address';
