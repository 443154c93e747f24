import type { ChainAdapter } from '../chainAdapter';
import { StellarAdapter } from './stellarAdapter';

/** The Stellar family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new StellarAdapter();
}

export { StellarAdapter, classifyStellarBroadcast, stellarFields } from './stellarAdapter';
export { encodeAccountId, decodeAccountId } from './strkey';
export { envelopeXdr, transactionHash, transactionXdr } from './xdr';
export type { StellarAdapterOptions, StellarTxRaw } from './stellarAdapter';
export { STELLAR_PASSPHRASE, STELLAR_VALIDITY_SECONDS } from './constants';
