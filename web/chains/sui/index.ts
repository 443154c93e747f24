import type { ChainAdapter } from '../chainAdapter';
import { SuiAdapter } from './suiAdapter';

/** The Sui family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new SuiAdapter();
}

export { SuiAdapter, classifySuiBroadcast, normalizeSuiAddress, selectSuiGasCoins, suiAddressOf, suiGasBudget, suiTransferBytes } from './suiAdapter';
export type { SuiAdapterOptions, SuiTransferRaw } from './suiAdapter';
export { suiSigningDigest, suiTxDigest } from './bcs';
