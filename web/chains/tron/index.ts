import type { ChainAdapter } from '../chainAdapter';
import { TronAdapter } from './tronAdapter';

/** The TRON family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new TronAdapter();
}

export { TronAdapter, classifyTronBroadcast, tronBurn, tronFields } from './tronAdapter';
export type { TronAdapterOptions, TronTransferRaw } from './tronAdapter';
export { decodeTronAddress, tronAddressOf } from './address';
export { encodeTransaction, encodeTransferRaw } from './proto';
