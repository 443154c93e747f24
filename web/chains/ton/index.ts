import type { ChainAdapter } from '../chainAdapter';
import { TonAdapter } from './tonAdapter';

/** The TON family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new TonAdapter();
}

export { TonAdapter, classifyTonBroadcast, knownJetton } from './tonAdapter';
export type { InternalMessageRequest, TonSpends, TonTransferRaw, TonAdapterOptions } from './tonAdapter';
export { tonRawAddress, parseTonAddress, sameTonAddress } from './address';
export { TON_COINS_MAX, TON_VALIDITY_SECONDS } from './constants';
export { fetchJettonWalletAddress, fetchJettonBalance, jettonTransferBody } from './jetton';
