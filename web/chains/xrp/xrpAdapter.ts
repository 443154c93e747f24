import { secp256k1 } from '@noble/curves/secp256k1.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { encode, encodeForSigning } from 'ripple-binary-codec';
import { encodeAccountID, isValidClassicAddress, isValidXAddress, xAddressToClassicAddress } from 'ripple-address-codec';
import type {
  BalanceEntry,
  BroadcastOptions,
  BroadcastSuccess,
  ChainAdapter,
  ChainSigner,
  FeeEstimate,
  FeeLevel,
  HistoryEntry,
  SignedTransaction,
  TransactionStatus,
  TransferParams,
  UnsignedTransaction,
} from '../chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyObject, anyValue, maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { reasonByCode } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import type { Result } from '../../core/errors/result';
import { assertNativeOnlySend, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { ProviderError } from '../providers';
import { broadcastToProviders, lookUpHexTransaction, sameHexId, upperHash } from '../broadcast';
import { getExplorerTxUrl } from '../registry';
import { fetchAccount, fetchFees, fetchLedgerState, readXrplResult, xrpEndpoints, XrplError, xrplCall, type XrpApiOptions, type XrpFees } from './api';
import {
  LSF_REQUIRE_DEST_TAG,
  MAX_DESTINATION_TAG,
  XRP_DECIMALS,
  XRP_LABEL,
  XRP_LEDGER_VALIDITY,
  XRP_MAX_FEE_DROPS,
  XRP_NETWORK,
  XRP_NOTE_MAX_BYTES,
  XRP_SYMBOL,
  XRP_TOKEN_ID,
} from './constants';

/*
 * XRP payments: the transaction is built as rippled's JSON form, serialised
 * with the ledger's binary codec, and signed with the account's secp256k1
 * key over SHA-512Half of the signing serialisation. The signer answers r‖s;
 * the ledger wants the signature DER-encoded. Money-losing sends are refused
 * before signing: a payment too small to create the recipient's account, a
 * recipient that requires a destination tag without one, and a spend into
 * the sender's own reserve.
 */

/** A transfer on the XRP Ledger; a memo of digits only is the destination tag, any other memo travels as a note. */
export interface XrpTransferParams extends TransferParams {
  destinationTag?: number | string;
}

/** The unsigned payment: rippled's JSON form without the signing key and signature. */
export interface XrpPaymentRaw {
  kind: 'xrp-payment';
  tx: {
    TransactionType: 'Payment';
    Account: string;
    Destination: string;
    Amount: string;
    Fee: string;
    Sequence: number;
    LastLedgerSequence: number;
    DestinationTag?: number;
    Memos?: Array<{ Memo: { MemoData: string } }>;
  };
}

const RawSchema = z.object({
  kind: z.literal('xrp-payment'),
  tx: z
    .object({
      TransactionType: z.literal('Payment'),
      Account: z.string(),
      Destination: z.string(),
      Amount: z.string().regex(/^\d+$/),
      Fee: z.string().regex(/^\d+$/),
      Sequence: z.number().int().nonnegative(),
      LastLedgerSequence: z.number().int().positive(),
      DestinationTag: z.number().int().nonnegative().max(MAX_DESTINATION_TAG).optional(),
      Memos: z.array(z.object({ Memo: z.object({ MemoData: z.string().regex(/^[0-9A-F]*$/) }) })).optional(),
    })
    .strict(),
});

export interface XrpAdapterOptions {
  api?: XrpApiOptions;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, XRP_NETWORK);
}

function xrp(dropsValue: bigint): string {
  return formatRawAmount(dropsValue, XRP_DECIMALS);
}

/** SHA-512Half: the first 32 bytes of SHA-512, the ledger's hash. */
export function sha512Half(bytes: Uint8Array): Uint8Array {
  return sha512(bytes).slice(0, 32);
}

/** The ledger's hash prefix of a signed transaction ("TXN\0"). */
const TX_ID_PREFIX = Uint8Array.of(0x54, 0x58, 0x4e, 0x00);

/** The transaction id of a signed blob (hex). */
export function xrpTxHash(blobHex: string): string {
  const blob = hexToBytes(blobHex);
  const data = new Uint8Array(TX_ID_PREFIX.length + blob.length);
  data.set(TX_ID_PREFIX);
  data.set(blob, TX_ID_PREFIX.length);
  return bytesToHex(sha512Half(data)).toUpperCase();
}

function derInt(b: Uint8Array): Uint8Array {
  let i = 0;
  while (i < b.length - 1 && b[i] === 0) i++;
  const trimmed = b.slice(i);
  if ((trimmed[0] ?? 0) & 0x80) return Uint8Array.of(0x02, trimmed.length + 1, 0, ...trimmed);
  return Uint8Array.of(0x02, trimmed.length, ...trimmed);
}

/** DER form of a 64-byte r‖s signature. */
export function derSignature(rs: Uint8Array): Uint8Array {
  const r = derInt(rs.slice(0, 32));
  const s = derInt(rs.slice(32, 64));
  return Uint8Array.of(0x30, r.length + s.length, ...r, ...s);
}

function utf8(s: string): Uint8Array {
  return new TextEncoder().encode(s);
}

/** A destination tag written as decimal text or a number, or null when it is not one. */
function readTag(v: unknown): number | null {
  const text = typeof v === 'number' ? String(v) : typeof v === 'string' ? v.trim() : '';
  if (!/^\d{1,10}$/.test(text)) return null;
  const n = Number(text);
  return n <= MAX_DESTINATION_TAG ? n : null;
}

/** The recipient as a classic address and the tag it carries (an X-address holds both). */
function readRecipient(to: string): { address: string; tag: number | null } | null {
  if (isValidClassicAddress(to)) return { address: to, tag: null };
  if (isValidXAddress(to)) {
    const x = xAddressToClassicAddress(to);
    return { address: x.classicAddress, tag: x.tag === false ? null : x.tag };
  }
  return null;
}

function feeFor(fees: XrpFees, level: FeeLevel): bigint {
  const open = fees.openLedger > fees.minimum ? fees.openLedger : fees.minimum;
  if (level === 'slow') return fees.minimum;
  if (level === 'fast') return fees.median > open ? fees.median : open;
  return open;
}

/** rippled's engine results and what each means for a broadcast. */
const ENGINE_REASONS: Readonly<Record<string, RejectReason>> = {
  tecUNFUNDED_PAYMENT: 'insufficient_funds',
  terINSUF_FEE_B: 'insufficient_funds',
  tecINSUFFICIENT_RESERVE: 'insufficient_funds',
  tecNO_DST_INSUF_XRP: 'below_minimum',
  tecDST_TAG_NEEDED: 'invalid_destination',
  tecNO_DST: 'invalid_destination',
  tecNO_PERMISSION: 'invalid_destination',
  telINSUF_FEE_P: 'fee_too_low',
  telCAN_NOT_QUEUE_FEE: 'fee_too_low',
  tefPAST_SEQ: 'nonce_conflict',
  terPRE_SEQ: 'nonce_conflict',
  tefMAX_LEDGER: 'expired',
  temBAD_SIGNATURE: 'bad_signature',
  tefBAD_AUTH: 'bad_signature',
  temINVALID: 'malformed',
  temMALFORMED: 'malformed',
  temBAD_AMOUNT: 'malformed',
  temBAD_FEE: 'malformed',
  temREDUNDANT: 'malformed',
  temDST_IS_SRC: 'malformed',
};

const SubmitResult = objectOf({ engine_result: maybeString, engine_result_message: maybeString, tx_json: maybe(objectOf({ hash: maybeString })) });

/** Judges rippled's answer to "submit". */
export function classifyXrpBroadcast(a: Answer, endpointId = 'xrpl'): Verdict {
  let result: z.infer<typeof SubmitResult>;
  try {
    result = readFields(SubmitResult, readXrplResult(a.json, 'submit', endpointId));
  } catch (e) {
    const line = sanitizeTechnicalLine(e instanceof Error ? e.message : String(e));
    if (e instanceof XrplError) return { kind: 'unrecognized', nodeMessage: line };
    // A busy or unsynced server says so before it takes a transaction in.
    if (e instanceof ProviderError && e.kind === 'rpc') return { kind: 'node_unavailable', detail: line };
    return { kind: 'ambiguous', detail: `HTTP ${a.status}: ${line.slice(0, 160)}` };
  }
  const code = result.engine_result ?? '';
  const hash = result.tx_json?.hash?.toUpperCase() ?? '';
  const message = sanitizeTechnicalLine(result.engine_result_message !== undefined ? `${code}: ${result.engine_result_message}` : code);
  if (code === 'tesSUCCESS' || code === 'terQUEUED') return { kind: 'accepted', txHash: hash };
  if (code === 'tefALREADY') return hash ? { kind: 'already_known', txHash: hash } : { kind: 'already_known' };
  const reason = reasonByCode(ENGINE_REASONS, code);
  // A tec result is applied to the ledger: the fee is claimed although the payment failed.
  const feeCharged = code.startsWith('tec');
  if (reason)
    return feeCharged
      ? { kind: 'rejected', reason, nodeMessage: message, feeCharged, ...(hash ? { txHash: hash } : {}) }
      : { kind: 'rejected', reason, nodeMessage: message };
  if (code === '') return { kind: 'unrecognized', nodeMessage: message || `HTTP ${a.status}` };
  if (feeCharged) return { kind: 'rejected', reason: 'other', nodeMessage: message, feeCharged, ...(hash ? { txHash: hash } : {}) };
  if (code.startsWith('tem') || code.startsWith('tef')) return { kind: 'rejected', reason: 'other', nodeMessage: message };
  return { kind: 'unrecognized', nodeMessage: message };
}

export class XrpAdapter implements ChainAdapter {
  readonly networkId = XRP_NETWORK;

  constructor(private readonly opts: XrpAdapterOptions = {}) {}

  private get api(): XrpApiOptions | undefined {
    return this.opts.api;
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (publicKey.length !== 33 || (publicKey[0] !== 2 && publicKey[0] !== 3)) {
      throw fail('An XRP Ledger address needs a compressed secp256k1 public key', WalletErrorCode.INVALID_KEY);
    }
    // The account id is RIPEMD-160 of SHA-256 of the public key.
    return encodeAccountID(ripemd160(sha256(publicKey)));
  }

  validateAddress(address: string): boolean {
    return typeof address === 'string' && readRecipient(address) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (typeof address !== 'string' || !isValidClassicAddress(address)) throw fail('Invalid XRP Ledger address', WalletErrorCode.INVALID_ADDRESS);
        const [account, ledger] = await Promise.all([fetchAccount(address, this.api), fetchLedgerState(this.api)]);
        const balance = account?.balance ?? 0n;
        const entry: BalanceEntry = { tokenId: XRP_TOKEN_ID, symbol: XRP_SYMBOL, balance: xrp(balance), balanceRaw: balance.toString() };
        if (account) {
          const reserved = ledger.reserveBase + BigInt(account.ownerCount) * ledger.reserveInc;
          const locked = reserved < balance ? reserved : balance;
          const spendable = balance - locked;
          entry.reserve = { reserved: xrp(locked), reservedRaw: locked.toString(), spendable: xrp(spendable), spendableRaw: spendable.toString() };
        }
        return [entry];
      },
      XRP_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: XrpTransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: XRP_NETWORK, chainName: XRP_LABEL, symbol: XRP_SYMBOL, tokenId: XRP_TOKEN_ID });
      if (typeof params.from !== 'string' || !isValidClassicAddress(params.from))
        throw fail('Invalid XRP Ledger sender address', WalletErrorCode.INVALID_ADDRESS);
      const recipient = typeof params.to === 'string' ? readRecipient(params.to.trim()) : null;
      if (!recipient) throw fail('Invalid XRP Ledger recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (recipient.address === params.from) throw fail('An XRP Ledger account cannot pay itself', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: XRP_DECIMALS, symbol: XRP_SYMBOL, chain: XRP_NETWORK });

      let tag = recipient.tag;
      if (params.destinationTag !== undefined && params.destinationTag !== '') {
        const given = readTag(params.destinationTag);
        if (given === null) throw fail('The destination tag must be a whole number from 0 to 4294967295', WalletErrorCode.INVALID_ADDRESS);
        if (tag !== null && tag !== given) throw fail('The destination tag differs from the tag inside the recipient address', WalletErrorCode.INVALID_ADDRESS);
        tag = given;
      }
      const memo = (params.memo ?? '').trim();
      let note: string | null = null;
      if (memo !== '') {
        const asTag = /^\d+$/.test(memo) ? readTag(memo) : null;
        if (asTag !== null && tag === null) tag = asTag;
        else if (asTag === null || asTag !== tag) note = memo;
      }
      if (note !== null && utf8(note).length > XRP_NOTE_MAX_BYTES)
        throw fail(`The note is longer than ${XRP_NOTE_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);

      const [sender, destination, ledger, fees] = await Promise.all([
        fetchAccount(params.from, this.api),
        fetchAccount(recipient.address, this.api),
        fetchLedgerState(this.api),
        fetchFees(this.api),
      ]);
      const fee = feeFor(fees, params.feeLevel ?? 'medium');
      if (fee > XRP_MAX_FEE_DROPS) {
        throw fail(
          `The XRP Ledger server asks a network fee of ${xrp(fee)} XRP, which is unusually high, so the payment was stopped before signing.`,
          WalletErrorCode.FEE_TOO_HIGH,
        );
      }
      if (!sender) {
        throw fail(
          `This XRP Ledger account is not activated yet: it needs at least ${xrp(ledger.reserveBase)} XRP before it can send`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      if (!destination && amount < ledger.reserveBase) {
        throw fail(
          `The recipient's XRP Ledger account does not exist yet: a payment of at least ${xrp(ledger.reserveBase)} XRP is needed to create it`,
          WalletErrorCode.DUST_THRESHOLD,
        );
      }
      if (destination && (destination.flags & LSF_REQUIRE_DEST_TAG) !== 0 && tag === null) {
        throw fail('The recipient requires a destination tag: enter the tag the recipient gave you', WalletErrorCode.INVALID_ADDRESS);
      }
      const reserve = ledger.reserveBase + BigInt(sender.ownerCount) * ledger.reserveInc;
      if (sender.balance < amount + fee + reserve) {
        const max = sender.balance - fee - reserve;
        throw new WalletError(
          `The XRP Ledger keeps ${xrp(reserve)} XRP of this account in reserve: at most ${xrp(max > 0n ? max : 0n)} XRP can be sent with the network fee`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
          XRP_NETWORK,
          undefined,
          // The reserve counts as needed, so that a Max send drops to what the account can spend.
          { required: (amount + fee + reserve).toString(), available: sender.balance.toString(), symbol: XRP_SYMBOL },
        );
      }
      const tx: XrpPaymentRaw['tx'] = {
        TransactionType: 'Payment',
        Account: params.from,
        Destination: recipient.address,
        Amount: amount.toString(),
        Fee: fee.toString(),
        Sequence: sender.sequence,
        LastLedgerSequence: ledger.ledgerIndex + XRP_LEDGER_VALIDITY,
      };
      if (tag !== null) tx.DestinationTag = tag;
      if (note !== null) tx.Memos = [{ Memo: { MemoData: bytesToHex(utf8(note)).toUpperCase() } }];
      const raw: XrpPaymentRaw = { kind: 'xrp-payment', tx };
      return { networkId: XRP_NETWORK, raw, estimatedFee: xrp(fee), estimatedFeeRaw: fee.toString() };
    }, XRP_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== XRP_NETWORK) throw fail('Not an XRP Ledger payment this wallet built', WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(XRP_NETWORK, accountIndex);
        if (key.scheme !== 'secp256k1_ecdsa' || key.publicKey.length !== 33)
          throw fail('The signer gave no secp256k1 key for the XRP Ledger', WalletErrorCode.SIGNING_FAILED);
        if (this.deriveAddress(key.publicKey) !== parsed.data.tx.Account) {
          throw fail("The payment is not from this wallet's XRP Ledger account", WalletErrorCode.SIGNING_FAILED);
        }
        const unsigned = { ...parsed.data.tx, SigningPubKey: bytesToHex(key.publicKey).toUpperCase() };
        const digest = sha512Half(hexToBytes(encodeForSigning(unsigned)));
        const sig = await signer.signDigest(XRP_NETWORK, accountIndex, digest);
        if (sig.scheme !== 'secp256k1_ecdsa' || sig.bytes.length !== 64)
          throw fail('The signer answered no 64-byte secp256k1 signature', WalletErrorCode.SIGNING_FAILED);
        if (!secp256k1.verify(sig.bytes, digest, key.publicKey, { prehash: false, lowS: true })) {
          throw fail('The signature does not verify', WalletErrorCode.SIGNING_FAILED);
        }
        const blob = encode({ ...unsigned, TxnSignature: bytesToHex(derSignature(sig.bytes)).toUpperCase() });
        return { networkId: XRP_NETWORK, serialized: blob, txHash: xrpTxHash(blob) };
      },
      XRP_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: XRP_NETWORK,
      chainLabel: XRP_LABEL,
      tx,
      options,
      endpoints: () => xrpEndpoints(this.api),
      request: () => {
        const blob = typeof tx.serialized === 'string' ? tx.serialized : bytesToHex(tx.serialized).toUpperCase();
        const body = JSON.stringify({ method: 'submit', params: [{ tx_blob: blob }] });
        return { method: 'POST', path: '', body };
      },
      classify: (answer, ep) => classifyXrpBroadcast(answer, ep.id),
      api: this.api,
      hashForm: upperHash,
      // The id is the SHA-512Half of the prefixed signed blob, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(XRP_NETWORK, 'an XRP Ledger transaction hash', txHash, async (): Promise<TransactionStatus> => {
      let r: Record<string, unknown>;
      try {
        r = await xrplCall('tx', { transaction: txHash.toUpperCase(), binary: false }, this.api);
      } catch (e) {
        if (e instanceof XrplError && e.error === 'txnNotFound') return { kind: 'not_found' };
        throw e;
      }
      if (r.validated !== true) return { kind: 'pending' };
      const code = readFields(Meta, r.meta ?? r.metaData).TransactionResult ?? '';
      return code === 'tesSUCCESS' ? { kind: 'confirmed' } : { kind: 'failed', reason: sanitizeTechnicalLine(code || 'unknown result') };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (typeof address !== 'string' || !isValidClassicAddress(address)) throw fail('Invalid XRP Ledger address', WalletErrorCode.INVALID_ADDRESS);
        const n = Math.max(1, Math.min(200, Math.floor(limit)));
        let r: Record<string, unknown>;
        try {
          r = await xrplCall('account_tx', { account: address, ledger_index_min: -1, ledger_index_max: -1, limit: n, forward: false }, this.api);
        } catch (e) {
          if (e instanceof XrplError && e.error === 'actNotFound') return [];
          throw e;
        }
        const out: HistoryEntry[] = [];
        for (const item of readFields(AccountTx, r).transactions ?? []) {
          const e = historyEntry(item, address);
          if (e) out.push(e);
        }
        return out.slice(0, n);
      },
      XRP_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    void params;
    return wrapAsync(
      async () => {
        const fees = await fetchFees(this.api);
        const option = (level: FeeLevel) => {
          const f = feeFor(fees, level);
          return { fee: xrp(f), feeRaw: f.toString(), timeEstimate: '~4 sec' };
        };
        return { slow: option('slow'), medium: option('medium'), fast: option('fast') };
      },
      XRP_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}

/** Seconds between the Unix epoch and the XRP Ledger's epoch (2000-01-01). */
const RIPPLE_EPOCH_OFFSET = 946_684_800;

const Meta = objectOf({ TransactionResult: maybeString, delivered_amount: anyValue, DeliveredAmount: anyValue });

/** Payment flag: the payment may deliver less than its Amount. */
const TF_PARTIAL_PAYMENT = 0x00020000;
const AccountTx = objectOf({ transactions: maybe(z.array(z.unknown())) });

function historyEntry(entry: unknown, me: string): HistoryEntry | null {
  const item = readFields(anyObject, entry);
  const found = item.tx ?? item.tx_json;
  if (!found) return null;
  const tx = readFields(anyObject, found);
  const meta = readFields(Meta, item.meta);
  if (tx.TransactionType !== 'Payment') return null;
  // What arrived is the delivered amount; a partial payment's Amount is only its ceiling, so without one it is not counted.
  const partial = typeof tx.Flags === 'number' && (tx.Flags & TF_PARTIAL_PAYMENT) !== 0;
  const delivered = meta.delivered_amount ?? meta.DeliveredAmount ?? (partial ? undefined : (tx.Amount ?? tx.DeliverMax));
  if (typeof delivered !== 'string' || !/^\d+$/.test(delivered)) return null;
  const from = String(tx.Account ?? '');
  const to = String(tx.Destination ?? '');
  // A payment between two other accounts can touch this one (its offer consumed, or it sourced the transaction): not this wallet's transfer.
  if (from !== me && to !== me) return null;
  const hash = String(tx.hash ?? item.hash ?? '').toUpperCase();
  const fee = typeof tx.Fee === 'string' && /^\d+$/.test(tx.Fee) ? tx.Fee : '0';
  const date = typeof tx.date === 'number' ? tx.date + RIPPLE_EPOCH_OFFSET : 0;
  const result = meta.TransactionResult ?? '';
  return {
    txHash: hash,
    networkId: XRP_NETWORK,
    from,
    to,
    amount: xrp(BigInt(delivered)),
    amountRaw: delivered,
    symbol: XRP_SYMBOL,
    tokenId: XRP_TOKEN_ID,
    timestamp: date,
    status: item.validated === false ? 'pending' : result === 'tesSUCCESS' ? 'confirmed' : 'failed',
    fee: xrp(BigInt(fee)),
    blockNumber: typeof tx.ledger_index === 'number' ? tx.ledger_index : typeof item.ledger_index === 'number' ? item.ledger_index : 0,
    explorerUrl: getExplorerTxUrl(XRP_NETWORK, hash),
    direction: from === me ? (to === me ? 'self' : 'sent') : 'received',
  };
}
