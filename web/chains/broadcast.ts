import type { BroadcastOptions, BroadcastSuccess, SignedTransaction, TransactionStatus } from './chainAdapter';
import { broadcastThrowError, runBroadcast, type Answer } from '../core/broadcast/runBroadcast';
import type { Verdict } from '../core/broadcast/failure';
import { err, ok, type Result } from '../core/errors/result';
import { invalidTxIdFailure, runStatusLookup, WalletError } from '../core/errors/walletError';
import { broadcastProviders, type HttpRequest, type RequestOptions } from './providers';
import { getExplorerTxUrl, type Endpoint } from './registry';

/** How one family hands a signed transaction to its providers. */
export interface FamilyBroadcast {
  chain: string;
  /** The network's name in failure texts. */
  chainLabel: string;
  tx: SignedTransaction;
  options?: BroadcastOptions | undefined;
  endpoints: () => readonly Endpoint[];
  /** The request every provider gets; a throw here is reported like a send that failed before it left. */
  request: () => HttpRequest;
  classify: (answer: Answer, endpoint: Endpoint) => Verdict;
  api?: RequestOptions | undefined;
  /** How the network writes transaction hashes (answers and explorer links); as the node gave it by default. */
  hashForm?: (hash: string) => string;
}

/**
 * Sends the transaction to the family's providers in turn (`runBroadcast`) and
 * answers its hash with the explorer link, or the broadcast failure as a
 * wallet error. Nothing throws out of it.
 */
export async function broadcastToProviders(b: FamilyBroadcast): Promise<Result<BroadcastSuccess, WalletError>> {
  const prior = b.options?.priorDeliveryPossible === true;
  const localHash = b.tx.txHash ?? null;
  try {
    const request = b.request();
    const providers = broadcastProviders(b.endpoints(), () => request, b.classify, b.api);
    const result = await runBroadcast({ providers, chain: b.chain, localTxHash: localHash, priorDeliveryPossible: prior });
    if (!result.ok) return err(WalletError.fromBroadcastFailure(result.error, b.chain));
    const raw = result.value.txHash || localHash || '';
    const hash = b.hashForm ? b.hashForm(raw) : raw;
    return ok({ txHash: hash, explorerUrl: getExplorerTxUrl(b.chain, hash) });
  } catch (e) {
    return err(broadcastThrowError({ error: e, priorDeliveryPossible: prior, chainLabel: b.chainLabel, chain: b.chain, txHash: localHash }));
  }
}

export const lowerHash = (hash: string): string => hash.toLowerCase();
export const upperHash = (hash: string): string => hash.toUpperCase();

/**
 * The status of a transaction named by 64 hex digits (either case): a hash of
 * another shape is refused as an invalid id without a request, and a lookup
 * that throws answers the status failure (`runStatusLookup`).
 */
export function lookUpHexTransaction(
  chain: string,
  what: string,
  txHash: string,
  lookup: () => Promise<TransactionStatus>,
): Promise<Result<TransactionStatus, WalletError>> {
  if (typeof txHash !== 'string' || !/^[0-9a-fA-F]{64}$/.test(txHash)) {
    return Promise.resolve(err(invalidTxIdFailure({ chain, what, txHash: String(txHash) })));
  }
  return runStatusLookup(chain, lookup);
}
