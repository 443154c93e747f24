import type { ChainAdapter } from '../chainAdapter';
import { AptosAdapter } from './aptosAdapter';

/** The Aptos family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new AptosAdapter();
}

export { AptosAdapter, aptosAddressOf, aptosRawBytes, classifyAptosBroadcast, normalizeAptosAddress } from './aptosAdapter';
export type { AptosAdapterOptions, AptosTransferRaw } from './aptosAdapter';
export { aptosSigningMessage, aptosTxHash, encodeAptosSigned } from './bcs';
