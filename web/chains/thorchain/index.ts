import type { ChainAdapter } from '../chainAdapter';
import { ThorchainAdapter } from './thorchainAdapter';

/** The THORChain family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new ThorchainAdapter();
}

export { ThorchainAdapter, classifyThorBroadcast, thorchainSignDoc } from './thorchainAdapter';
export type { DepositRequest, ThorchainTxRaw, ThorMessage, ThorchainAdapterOptions } from './thorchainAdapter';
export { fetchInboundState, checkInboundDeposit, notListedText, sourcesDisagreeText } from './inbound';
export type { InboundState, InboundRefusal } from './inbound';
export { fetchThorName, fetchTxMemo, fetchLatestBlockHeight } from './thornode';
export type { ThorNameRecord, ThorApiOptions } from './thornode';
export { baseToRune, runeToBase } from './amounts';
export { THORCHAIN_NATIVE_TX_FEE_BASE } from './constants';
export { isThorAddress, thorAddressOf } from './address';
