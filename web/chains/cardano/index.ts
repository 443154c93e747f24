import type { ChainAdapter } from '../chainAdapter';
import { CardanoAdapter } from './cardanoAdapter';

/** The Cardano family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new CardanoAdapter();
}

export { CardanoAdapter, cardanoFields, classifyCardanoBroadcast } from './cardanoAdapter';
export type { CardanoAdapterOptions, CardanoTxRaw } from './cardanoAdapter';
export { cardanoBaseAddress, decodeCardanoAddress } from './address';
export { bodyHash, encodeBody, encodeSignedTx, minUtxo } from './tx';
