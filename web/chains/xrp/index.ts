import type { ChainAdapter } from '../chainAdapter';
import { XrpAdapter } from './xrpAdapter';

/** The XRP Ledger family's chunk: the adapter factory and the helpers callers use. */
export function createAdapter(): ChainAdapter {
  return new XrpAdapter();
}

export { XrpAdapter, classifyXrpBroadcast, derSignature, sha512Half, xrpTxHash } from './xrpAdapter';
export type { XrpAdapterOptions, XrpPaymentRaw, XrpTransferParams } from './xrpAdapter';
export { LSF_REQUIRE_DEST_TAG, XRP_LEDGER_VALIDITY } from './constants';
