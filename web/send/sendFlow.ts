import { formatRawAmount } from '../core/amount/amounts';
import type { BroadcastSuccess, ChainAdapter, ChainSigner, SignedTransaction, UnsignedTransaction } from '../chains/chainAdapter';
import { resendBroadcastOptions } from '../core/broadcast/runBroadcast';
import { err, type Result } from '../core/errors/result';
import { describeSendError, isWalletError, WalletError, WalletErrorCode, type SendErrorModel } from '../core/errors/walletError';
import { getExplorerTxUrl, isEvmNetwork, networkName } from '../chains/registry';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { utxoSignatureCount } from './signatureCounts';

/*
 * Signing and broadcasting a built send, and settling what came of it. The
 * rule is the broadcast model's: a transaction that may have reached the
 * network is never reported as not sent, and the same payment is never
 * signed twice. A send whose outcome is open but whose hash is known counts
 * as sent and unconfirmed; bytes that certainly did not leave are kept, so
 * that sending again hands the network the very same transaction.
 */

export const SEND_UNCONFIRMED_TITLE = 'Sent, not confirmed yet';
export const SEND_UNCONFIRMED_NOTE =
  'No confirmation came back from the network yet. The transaction may have been sent: check it on the explorer or in Activity before sending again — a new send could pay twice.';

/** The signatures a built transaction needs: one a spent coin on the Bitcoin family, else one; a record without its coins counts one. */
export function sendSignatureCount(networkId: string, unsigned: UnsignedTransaction): number {
  const n = utxoSignatureCount(networkId, unsigned.raw);
  return n !== undefined && n > 0 ? n : 1;
}

export interface SendSummary {
  networkId: string;
  symbol: string;
  amount: string;
  to: string;
  memo?: string;
  /** How the built payment carries the memo, where the network has two ways (Stellar: "ID" or "text"). */
  memoKind?: MemoKind | null;
  /** The destination tag the built payment carries (an XRP Ledger X-address holds one inside the address). */
  tag?: number | null;
  /** The energy fee limit a TRC-20 transfer signs, in TRX. */
  feeLimit?: string | null;
  /** The fee a token withholds from the transfer, as signed, and what the recipient receives (in the token sent). */
  transferFee?: TokenTransferFee | null;
  fee: string;
  feeSymbol: string;
}

/**
 * The most TRX a built TRC-20 transfer may burn for energy, as signed (a
 * decimal text), or null for any other transaction. The fee shown is an
 * estimate net of the energy the account has staked, which the node reports;
 * the limit signed covers the whole call.
 */
export function signedEnergyFeeLimit(unsigned: UnsignedTransaction | null): string | null {
  const raw = unsigned?.raw as { kind?: unknown; feeLimit?: unknown } | undefined;
  if (raw?.kind !== 'tron-trc20' || typeof raw.feeLimit !== 'string' || !/^\d+$/.test(raw.feeLimit)) return null;
  return formatRawAmount(BigInt(raw.feeLimit), 6);
}

/** The destination tag of a built XRP Ledger payment, read from what is signed; null for any other transaction or none. */
export function signedDestinationTag(unsigned: UnsignedTransaction | null): number | null {
  const raw = unsigned?.raw as { kind?: unknown; tx?: { DestinationTag?: unknown } } | undefined;
  const tag = raw?.kind === 'xrp-payment' ? raw.tx?.DestinationTag : undefined;
  return typeof tag === 'number' && Number.isInteger(tag) ? tag : null;
}

export interface TokenTransferFee {
  fee: string;
  receives: string;
}

/**
 * The fee a built Solana token transfer states the mint withholds (Token-2022's
 * transfer fee) and what the recipient receives, read from what is signed (the
 * token program refuses the transfer if the fee differs); null for any other
 * transaction or no fee.
 */
export function signedTokenTransferFee(unsigned: UnsignedTransaction | null): TokenTransferFee | null {
  const raw = unsigned?.raw as { kind?: unknown; amount?: unknown; decimals?: unknown; transferFee?: unknown } | undefined;
  if (unsigned?.networkId !== 'solana' || raw?.kind !== 'spl') return null;
  const { amount, decimals, transferFee } = raw;
  if (typeof transferFee !== 'string' || !/^\d+$/.test(transferFee) || typeof amount !== 'string' || !/^\d+$/.test(amount)) return null;
  if (typeof decimals !== 'number' || !Number.isInteger(decimals) || decimals < 0) return null;
  const fee = BigInt(transferFee);
  const sent = BigInt(amount);
  if (fee === 0n || fee > sent) return null;
  return { fee: formatRawAmount(fee, decimals), receives: formatRawAmount(sent - fee, decimals) };
}

/** The line that tells a token's transfer fee and what the recipient receives. */
export function transferFeeText(f: TokenTransferFee, symbol: string): string {
  return `${f.fee} ${symbol} withheld by the token; the recipient receives ${f.receives} ${symbol}`;
}

export type MemoKind = 'ID' | 'text';

/**
 * How a built Stellar payment carries its memo, read from what is signed: as a
 * number (MEMO_ID) or as text. An exchange reads only the kind it gave, so the
 * kind is shown with the memo. Null for any other transaction, or no memo.
 */
export function signedMemoKind(unsigned: UnsignedTransaction | null): MemoKind | null {
  const raw = unsigned?.raw as { kind?: unknown; memo?: unknown; memoType?: unknown } | undefined;
  if (raw?.kind !== 'stellar-tx' || typeof raw.memo !== 'string' || raw.memo === '') return null;
  return raw.memoType === 'id' ? 'ID' : 'text';
}

/** The label of the memo line: with the kind the memo goes out as, where the network has two. */
export function memoLabel(kind: MemoKind | null | undefined): string {
  return kind ? `Memo (${kind})` : 'Memo';
}

export const SUMMARY_MEMO_CHARS = 120;

/** The lines the native confirmation shows for one send. */
export function sendPermitSummary(s: SendSummary): string[] {
  const lines = [`Wallet: ${activeWalletLabel()}`, `Send ${s.amount} ${s.symbol} on ${networkName(s.networkId)}`, `To: ${s.to}`];
  if (s.memo) {
    // The dialog holds 20 wrapped lines: a long memo is shown by its start and its size.
    const points = Array.from(s.memo);
    const label = memoLabel(s.memoKind);
    lines.push(
      points.length <= SUMMARY_MEMO_CHARS
        ? `${label}: ${s.memo}`
        : `${label}: ${points.slice(0, SUMMARY_MEMO_CHARS).join('')}… (${new TextEncoder().encode(s.memo).length} bytes)`,
    );
  }
  // A tag the recipient's address carries is not in the address as it reads: it gets a line of its own.
  if (s.tag !== undefined && s.tag !== null && s.memo !== String(s.tag)) lines.push(`Destination tag: ${s.tag}`);
  if (s.transferFee) lines.push(`Token transfer fee: ${transferFeeText(s.transferFee, s.symbol)}`);
  lines.push(`Network fee: up to ${s.fee} ${s.feeSymbol}`);
  if (s.feeLimit) lines.push(`Energy fee limit: at most ${s.feeLimit} TRX`);
  return lines;
}

/** What came of a send. */
export type SendOutcome =
  | { kind: 'sent'; txHash: string; explorerUrl: string; unconfirmed: boolean }
  /** The permit or the signature was refused: nothing was signed. */
  | { kind: 'refused'; message: string; refusal: PermitRefusal | null }
  /**
   * The send failed. `resend` holds the signed bytes when they certainly did
   * not reach the network and may be handed over again; `reset` is true when
   * the outcome is open without a hash, so the form must not offer the same
   * payment again.
   */
  | { kind: 'failed'; error: WalletError; model: SendErrorModel; resend: SignedTransaction | null; reset: boolean };

export type PermitRunner = <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;

export interface SendDeps {
  adapter: Pick<ChainAdapter, 'signTransaction' | 'broadcastTransaction'>;
  signer: ChainSigner;
  withPermit: PermitRunner;
}

function explorerUrlOf(networkId: string, hash: string, given?: string): string {
  if (given) return given;
  try {
    return getExplorerTxUrl(networkId, hash);
  } catch {
    return '';
  }
}

/** The hash known for signed bytes: the signer's record, else the EVM Keccak computed by the adapter. */
export function localHashOf(signed: SignedTransaction): string | null {
  return typeof signed.txHash === 'string' && signed.txHash !== '' ? signed.txHash : null;
}

/**
 * The adapter's broadcast, with every unclassified failure and every throw
 * turned into an open outcome that carries the best hash known.
 */
export async function broadcastOrUnknown(
  adapter: Pick<ChainAdapter, 'broadcastTransaction'>,
  signed: SignedTransaction,
  priorDeliveryPossible: boolean,
): Promise<Result<BroadcastSuccess, WalletError>> {
  const hash = localHashOf(signed);
  const unknown = (message: string, cause?: unknown, technical?: string | null) =>
    new WalletError(message, WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN, signed.networkId, cause, undefined, {
      outcome: 'unknown_outcome',
      txHash: hash,
      technical: technical ?? null,
    });
  let r: Result<BroadcastSuccess, WalletError>;
  try {
    r = await adapter.broadcastTransaction(signed, { priorDeliveryPossible });
  } catch (e) {
    return err(unknown(`broadcast threw: ${e instanceof Error ? e.message : String(e)}`, e));
  }
  if (r.ok) return r;
  const e = r.error;
  if (!isWalletError(e) || e.details.outcome === null) {
    const message = e instanceof Error ? e.message : String(e);
    return err(unknown(`broadcast failed without an outcome: ${message}`, e, isWalletError(e) ? e.details.technical : null));
  }
  if (e.details.outcome === 'unknown_outcome' && !e.details.txHash && hash) {
    return err(new WalletError(e.message, e.code, e.chain, e.cause, e.meta, { outcome: 'unknown_outcome', txHash: hash, technical: e.details.technical }));
  }
  return r;
}

/** Settles a broadcast result into the send's outcome. */
export function settleSend(signed: SignedTransaction, result: Result<BroadcastSuccess, WalletError>): SendOutcome {
  const networkId = signed.networkId;
  if (result.ok)
    return {
      kind: 'sent',
      txHash: result.value.txHash,
      explorerUrl: explorerUrlOf(networkId, result.value.txHash, result.value.explorerUrl),
      unconfirmed: false,
    };
  const error = result.error;
  const d = error.details;
  if (d.outcome === 'unknown_outcome' && d.txHash) {
    console.warn(`[send] broadcast outcome unknown, following ${d.txHash}: ${d.technical ?? error.message}`);
    return { kind: 'sent', txHash: d.txHash, explorerUrl: explorerUrlOf(networkId, d.txHash), unconfirmed: true };
  }
  const model = describeSendError(error, { networkName: networkName(networkId) });
  // Bytes that certainly stayed here can go out again unchanged; an open outcome cannot be retried safely.
  const resend = d.outcome === 'not_sent' && d.retryable ? signed : null;
  return { kind: 'failed', error, model, resend, reset: d.outcome === 'unknown_outcome' };
}

export interface SignAndSendInput {
  networkId: string;
  unsigned: UnsignedTransaction;
  kind: 'send' | 'batch' | 'nft';
  signatures: number;
  summary: string[];
}

/** Asks the permit, signs inside it and hands the signed bytes to the network once. */
export async function signAndSend(input: SignAndSendInput, deps: SendDeps): Promise<SendOutcome> {
  type Step = { signed: null; error: WalletError } | { signed: SignedTransaction; result: Result<BroadcastSuccess, WalletError> };
  const permitted = await deps.withPermit<Step>(
    { kind: input.kind, network: input.networkId, signatures: input.signatures, summary: input.summary },
    async () => {
      const signed = await deps.adapter.signTransaction(input.unsigned, deps.signer, 0);
      if (!signed.ok) return { signed: null, error: signed.error };
      return { signed: signed.value, result: await broadcastOrUnknown(deps.adapter, signed.value, false) };
    },
  );
  if (!permitted.ok) return { kind: 'refused', message: permitRefusalMessage(permitted.error), refusal: permitted.error };
  const v = permitted.value;
  if (v.signed === null) {
    return { kind: 'failed', error: v.error, model: describeSendError(v.error, { networkName: networkName(input.networkId) }), resend: null, reset: false };
  }
  return settleSend(v.signed, v.result);
}

/** Hands bytes that were signed before to the network again, never signing anew. */
export async function resendSigned(
  adapter: Pick<ChainAdapter, 'broadcastTransaction'>,
  signed: SignedTransaction,
  previous: WalletError,
): Promise<SendOutcome> {
  const { priorDeliveryPossible } = resendBroadcastOptions(previous);
  return settleSend(signed, await broadcastOrUnknown(adapter, signed, priorDeliveryPossible));
}

/** How two addresses of a network compare (EVM addresses ignore case). */
export function addressKey(networkId: string, address: string): string {
  return isEvmNetwork(networkId) ? address.toLowerCase() : address;
}
