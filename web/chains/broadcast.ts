import type { BroadcastOptions, BroadcastSuccess, SignedTransaction, TransactionStatus } from './chainAdapter';
import { broadcastThrowError, runBroadcast, type Answer } from '../core/broadcast/runBroadcast';
import type { BroadcastFailure, Verdict } from '../core/broadcast/failure';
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
  /**
   * Set when `tx.txHash` is the transaction's id, computed from its signed
   * bytes: whether an id a node names is that one. A node naming another id has
   * named some other transaction, so the broadcast answers and links the
   * wallet's own. Unset, the node's id is followed.
   */
  sameId?: (named: string, local: string) => boolean;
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
    if (!result.ok) return err(WalletError.fromBroadcastFailure(ownIdInFailure(result.error, b, localHash), b.chain));
    const raw = ownId(result.value.txHash, b, localHash) || localHash || '';
    const hash = b.hashForm ? b.hashForm(raw) : raw;
    return ok({ txHash: hash, explorerUrl: getExplorerTxUrl(b.chain, hash) });
  } catch (e) {
    return err(broadcastThrowError({ error: e, priorDeliveryPossible: prior, chainLabel: b.chainLabel, chain: b.chain, txHash: localHash }));
  }
}

/** The id to follow for a hash a node named: the local id when the family has one and the node named another. */
function ownId(named: string, b: FamilyBroadcast, localHash: string | null): string {
  if (!b.sameId || !localHash || !named) return named;
  return b.sameId(named, localHash) ? named : localHash;
}

/** A refusal naming a transaction (one that charged the fee, say) names this one, not another a node named. */
function ownIdInFailure(f: BroadcastFailure, b: FamilyBroadcast, localHash: string | null): BroadcastFailure {
  if (f.kind !== 'rejected' || f.txHash === null) return f;
  return { ...f, txHash: ownId(f.txHash, b, localHash) };
}

/** Hex ids compare whatever their case; ids in base58 or another case-bearing form compare as written. */
export const sameHexId = (named: string, local: string): boolean => named.toLowerCase() === local.toLowerCase();
export const sameExactId = (named: string, local: string): boolean => named === local;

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
