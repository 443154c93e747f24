import type { ChainAdapter } from '../chainAdapter';
import { PolkadotAdapter } from './polkadotAdapter';

/** The Polkadot Asset Hub family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new PolkadotAdapter();
}

export { PolkadotAdapter, classifyPolkadotBroadcast, polkadotFields } from './polkadotAdapter';
export type { PolkadotAdapterOptions, PolkadotTxRaw } from './polkadotAdapter';
export { decodeSs58, encodeSs58 } from './ss58';
export { signedExtrinsic, signingPayload, transferCall } from './extrinsic';
