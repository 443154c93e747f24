import { isEvmNetwork, isUtxoNetwork } from '../chains/registry';
import { tokenHasPermit } from './tokenHasPermit';

/*
 * How many signatures a send's signing permit asks for. The native side caps
 * each permit at its kind's budget, so the count names what the built
 * transaction will really need: one a spent coin on the Bitcoin family, and
 * for a gas-less send the signatures of its sponsored road.
 */

/**
 * A built transaction's signatures: on bitcoin and litecoin the number of
 * `selectedUtxos` in its raw record, on dogecoin of `txData.selectedUtxos`;
 * undefined when the record has not that shape. One on any other network.
 */
export function utxoSignatureCount(networkId: string, raw: unknown): number | undefined {
  if (!isUtxoNetwork(networkId)) return 1;
  const r = (typeof raw === 'object' && raw !== null ? raw : {}) as { selectedUtxos?: unknown; txData?: { selectedUtxos?: unknown } };
  const list = networkId === 'dogecoin' ? r.txData?.selectedUtxos : r.selectedUtxos;
  return Array.isArray(list) ? list.length : undefined;
}

export interface SponsoredTransfer {
  networkId: string;
  /** The token's contract (EVM, TRON) or mint (Solana). */
  tokenAddress: string;
  /** TRON: the sponsor's fee text (in the token sent); a fee means a second transfer to sign. */
  feeText?: string;
  /** EVM: the token has no permit signatures and an approval of the sponsor's contract is needed first. */
  needsApproval?: boolean;
}

/** The signatures of a gas-less send: Solana 1; TRON 1 when its fee text is all zeros (or empty), else 2; EVM 6 with an approval, 2 with a permit token, else 1. */
export function sponsoredSignatureCount(t: SponsoredTransfer): number {
  if (t.networkId === 'solana') return 1;
  if (t.networkId === 'tron') return /^[0.]*$/.test((t.feeText ?? '').trim()) ? 1 : 2;
  if (isEvmNetwork(t.networkId)) {
    if (t.needsApproval) return 6;
    return tokenHasPermit(t.networkId, t.tokenAddress) ? 2 : 1;
  }
  return 1;
}
