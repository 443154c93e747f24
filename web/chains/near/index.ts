import type { ChainAdapter } from '../chainAdapter';
import { NearAdapter } from './nearAdapter';

/** The NEAR family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new NearAdapter();
}

export { NearAdapter, classifyNearBroadcast, nearPublicKeyText, nearSpendable, nearStorageReserve, nearTransferBytes } from './nearAdapter';
export type { NearAdapterOptions, NearTransferRaw } from './nearAdapter';
export { isNearAccountId, isNearImplicitAccount, nearImplicitAccountOf } from './address';
export { NEAR_IMPLICIT_ACCOUNT_DEPOSIT } from './constants';
