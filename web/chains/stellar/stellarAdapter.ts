import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { base64 } from '@scure/base';
import type {
  BalanceEntry,
  BroadcastOptions,
  BroadcastSuccess,
  ChainAdapter,
  ChainSigner,
  FeeEstimate,
  FeeLevel,
  HistoryEntry,
  NetworkMode,
  SignedTransaction,
  TransactionStatus,
  TransferParams,
  UnsignedTransaction,
} from '../chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyObject, maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, reasonByCode } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import type { Result } from '../../core/errors/result';
import { assertNativeOnlySend, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, parseUnitsTruncating, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, lookUpHexTransaction, lowerHash, sameHexId } from '../broadcast';
import { getExplorerTxUrl } from '../registry';
import {
  STELLAR_LABEL,
  STELLAR_MEMO_MAX_BYTES,
  STELLAR_NETWORK,
  STELLAR_PASSPHRASE,
  STELLAR_VALIDITY_SECONDS,
  XLM_DECIMALS,
  XLM_SYMBOL,
  XLM_TOKEN_ID,
} from './constants';
import { decodeAccountId, encodeAccountId } from './strkey';
import { envelopeXdr, transactionHash, type StellarTxFields } from './xdr';
import { fetchFeeStats, fetchLedger, fetchStellarAccount, horizonEndpoints, horizonGet, HorizonPage, type HorizonOptions, type StellarFees } from './horizon';

/*
 * Stellar lumen transfers: a payment to an existing account, or the
 * account creation that a first transfer to a new address must be. The
 * transaction is encoded as XDR here and signed with the
 * account's Ed25519 key over the transaction hash (SHA-256 of the network
 * passphrase's hash and the transaction). Money-losing sends are refused
 * before signing: a first transfer below the ledger's minimum balance and a
 * spend into the sender's own minimum balance.
 */

export interface StellarTxRaw {
  kind: 'stellar-tx';
  passphrase: string;
  source: string;
  /** The transaction's sequence number (the account's current one plus one). */
  sequence: string;
  /** The fee bid, in stroops (one operation). */
  fee: string;
  operation: 'payment' | 'createAccount';
  destination: string;
  /** Stroops. */
  amount: string;
  memo: string | null;
  /** Absent for text; "id" for a numeric memo (MEMO_ID). */
  memoType?: 'text' | 'id';
  /** The last second (Unix time) the network may take the transaction. */
  maxTime: number;
}

const RawSchema = z.object({
  kind: z.literal('stellar-tx'),
  passphrase: z.enum([STELLAR_PASSPHRASE.mainnet, STELLAR_PASSPHRASE.testnet]),
  source: z.string(),
  sequence: z.string().regex(/^\d+$/),
  fee: z
    .string()
    .regex(/^\d{1,10}$/)
    .refine((v) => Number(v) <= 0xffff_ffff),
  operation: z.enum(['payment', 'createAccount']),
  destination: z.string(),
  amount: z.string().regex(/^\d+$/),
  memo: z.string().nullable(),
  memoType: z.enum(['text', 'id']).optional(),
  maxTime: z.number().int().positive(),
});

export interface StellarAdapterOptions {
  api?: HorizonOptions;
  /** The clock, in milliseconds (tests). */
  now?: () => number;
}

const INT64_MAX = (1n << 63n) - 1n;
const U64_MAX = (1n << 64n) - 1n;

/** A lumen payment; `memoType` "id" sends a numeric memo as MEMO_ID (what exchanges give), else the memo is text. */
export interface StellarTransferParams extends TransferParams {
  memoType?: 'text' | 'id';
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, STELLAR_NETWORK);
}

function xlm(stroops: bigint): string {
  return formatRawAmount(stroops, XLM_DECIMALS);
}

function isAccountId(address: unknown): address is string {
  return typeof address === 'string' && decodeAccountId(address) !== null;
}

/** The encoder's fields of a raw record. */
export function stellarFields(raw: StellarTxRaw): StellarTxFields {
  return {
    passphrase: raw.passphrase,
    source: raw.source,
    sequence: BigInt(raw.sequence),
    fee: Number(raw.fee),
    operation: raw.operation,
    destination: raw.destination,
    amount: BigInt(raw.amount),
    memo: raw.memo,
    ...(raw.memoType ? { memoType: raw.memoType } : {}),
    maxTime: raw.maxTime,
  };
}

function feeFor(fees: StellarFees, level: FeeLevel): bigint {
  return level === 'slow' ? fees.base : level === 'fast' ? fees.p90 : fees.p50;
}

const TX_REASONS: Readonly<Record<string, RejectReason>> = {
  tx_bad_seq: 'nonce_conflict',
  tx_insufficient_fee: 'fee_too_low',
  tx_insufficient_balance: 'insufficient_funds',
  tx_too_late: 'expired',
  tx_too_early: 'expired',
  tx_bad_auth: 'bad_signature',
  tx_bad_auth_extra: 'bad_signature',
  tx_no_source_account: 'insufficient_funds',
  tx_malformed: 'malformed',
  tx_missing_operation: 'malformed',
};

const OP_REASONS: Readonly<Record<string, RejectReason>> = {
  op_underfunded: 'insufficient_funds',
  op_low_reserve: 'below_minimum',
  op_no_destination: 'invalid_destination',
  op_already_exists: 'invalid_destination',
  op_malformed: 'malformed',
  op_no_trust: 'invalid_destination',
  op_line_full: 'invalid_destination',
};

const SubmitAnswer = objectOf({
  hash: maybeString,
  title: maybeString,
  extras: maybe(objectOf({ result_codes: maybe(objectOf({ transaction: maybeString, operations: maybe(z.array(z.unknown())) })) })),
});

/** Judges Horizon's answer to POST /transactions. */
export function classifyStellarBroadcast(a: Answer): Verdict {
  const json = readFields(SubmitAnswer, a.json);
  if (a.status >= 200 && a.status < 300 && json.hash !== undefined) return { kind: 'accepted', txHash: json.hash.toLowerCase() };
  const codes = json.extras?.result_codes;
  const txCode = codes?.transaction ?? '';
  const opCodes = (codes?.operations ?? []).filter((c): c is string => typeof c === 'string');
  const message = sanitizeTechnicalLine([json.title ?? `HTTP ${a.status}`, txCode, ...opCodes].filter(Boolean).join(': '));
  if (txCode === 'tx_failed') {
    const op = opCodes.find((c) => c !== 'op_success');
    const reason = op ? reasonByCode(OP_REASONS, op) : undefined;
    return { kind: 'rejected', reason: reason ?? 'other', nodeMessage: message };
  }
  const reason = reasonByCode(TX_REASONS, txCode);
  if (reason) return { kind: 'rejected', reason, nodeMessage: message };
  return fallbackVerdict(a.status, message, message);
}

export class StellarAdapter implements ChainAdapter {
  readonly networkId = STELLAR_NETWORK;

  constructor(private readonly opts: StellarAdapterOptions = {}) {}

  private get api(): HorizonOptions | undefined {
    return this.opts.api;
  }

  private mode(): NetworkMode {
    return this.opts.api?.mode ?? currentNetworkMode();
  }

  private nowSeconds(): number {
    return Math.floor((this.opts.now ?? Date.now)() / 1000);
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (publicKey.length !== 32) throw fail('A Stellar address needs a 32-byte Ed25519 public key', WalletErrorCode.INVALID_KEY);
    return encodeAccountId(publicKey);
  }

  validateAddress(address: string): boolean {
    return isAccountId(address);
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!isAccountId(address)) throw fail('Invalid Stellar address', WalletErrorCode.INVALID_ADDRESS);
        const [account, ledger] = await Promise.all([fetchStellarAccount(address, this.api), fetchLedger(this.api)]);
        const balance = account?.balance ?? 0n;
        const entry: BalanceEntry = { tokenId: XLM_TOKEN_ID, symbol: XLM_SYMBOL, balance: xlm(balance), balanceRaw: balance.toString() };
        if (account) {
          const minimum = account.reserveUnits * ledger.baseReserve + account.sellingLiabilities;
          const reserved = minimum < balance ? minimum : balance;
          const spendable = balance - reserved;
          entry.reserve = { reserved: xlm(reserved), reservedRaw: reserved.toString(), spendable: xlm(spendable), spendableRaw: spendable.toString() };
        }
        return [entry];
      },
      STELLAR_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: STELLAR_NETWORK, chainName: STELLAR_LABEL, symbol: XLM_SYMBOL, tokenId: XLM_TOKEN_ID });
      if (!isAccountId(params.from)) throw fail('Invalid Stellar sender address', WalletErrorCode.INVALID_ADDRESS);
      const to = typeof params.to === 'string' ? params.to.trim() : '';
      if (!isAccountId(to)) throw fail('Invalid Stellar recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (to === params.from) throw fail('A Stellar account cannot pay itself', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: XLM_DECIMALS, symbol: XLM_SYMBOL, chain: STELLAR_NETWORK, max: INT64_MAX });
      const memo = (params.memo ?? '').trim();
      const memoType = (params as StellarTransferParams).memoType === 'id' ? 'id' : 'text';
      if (memoType === 'id') {
        if (!/^(0|[1-9]\d{0,19})$/.test(memo) || BigInt(memo) > U64_MAX)
          throw fail('A Stellar memo ID is a whole number from 0 to 18446744073709551615', WalletErrorCode.BUILD_FAILED);
      } else if (new TextEncoder().encode(memo).length > STELLAR_MEMO_MAX_BYTES) {
        throw fail(`A Stellar memo holds at most ${STELLAR_MEMO_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);
      }

      const [sender, destination, ledger, fees] = await Promise.all([
        fetchStellarAccount(params.from, this.api),
        fetchStellarAccount(to, this.api),
        fetchLedger(this.api),
        fetchFeeStats(this.api),
      ]);
      const fee = feeFor(fees, params.feeLevel ?? 'medium');
      if (fee > 0xffff_ffffn) throw fail('Horizon answered a fee beyond what a transaction can bid', WalletErrorCode.FEE_TOO_HIGH);
      const accountMinimum = 2n * ledger.baseReserve;
      if (!sender) {
        throw fail(
          `This Stellar account is not activated yet: it needs at least ${xlm(accountMinimum)} XLM before it can send`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      if (!destination && amount < accountMinimum) {
        throw fail(
          `The recipient's Stellar account does not exist yet: a transfer of at least ${xlm(accountMinimum)} XLM is needed to create it`,
          WalletErrorCode.DUST_THRESHOLD,
        );
      }
      const minimum = sender.reserveUnits * ledger.baseReserve + sender.sellingLiabilities;
      if (sender.balance < amount + fee + minimum) {
        const max = sender.balance - fee - minimum;
        const spendable = sender.balance > minimum ? sender.balance - minimum : 0n;
        // What the send needs and what the account can spend, so that a Max built on an older fee drops by the difference.
        throw new WalletError(
          `Stellar keeps ${xlm(minimum)} XLM of this account as its minimum balance: at most ${xlm(max > 0n ? max : 0n)} XLM can be sent with the network fee`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
          STELLAR_NETWORK,
          undefined,
          { required: (amount + fee).toString(), available: spendable.toString(), symbol: XLM_SYMBOL },
        );
      }
      const raw: StellarTxRaw = {
        kind: 'stellar-tx',
        passphrase: STELLAR_PASSPHRASE[this.mode()],
        source: params.from,
        sequence: (sender.sequence + 1n).toString(),
        fee: fee.toString(),
        operation: destination ? 'payment' : 'createAccount',
        destination: to,
        amount: amount.toString(),
        memo: memo === '' ? null : memo,
        ...(memo !== '' && memoType === 'id' ? { memoType } : {}),
        maxTime: this.nowSeconds() + STELLAR_VALIDITY_SECONDS,
      };
      return { networkId: STELLAR_NETWORK, raw, estimatedFee: xlm(fee), estimatedFeeRaw: fee.toString() };
    }, STELLAR_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== STELLAR_NETWORK) throw fail('Not a Stellar transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        const key = await signer.getPublicKey(STELLAR_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 32) throw fail('The signer gave no Ed25519 key for Stellar', WalletErrorCode.SIGNING_FAILED);
        if (this.deriveAddress(key.publicKey) !== raw.source)
          throw fail("The transaction is not from this wallet's Stellar account", WalletErrorCode.SIGNING_FAILED);
        if (!isAccountId(raw.destination)) throw fail('The transaction names an unreadable Stellar address', WalletErrorCode.SIGNING_FAILED);
        const fields = stellarFields(raw);
        const hash = transactionHash(fields);
        const sig = await signer.signDigest(STELLAR_NETWORK, accountIndex, hash);
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64 || !ed25519.verify(sig.bytes, hash, key.publicKey)) {
          throw fail('The signer answered no valid Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        }
        return { networkId: STELLAR_NETWORK, serialized: base64.encode(envelopeXdr(fields, sig.bytes)), txHash: bytesToHex(hash) };
      },
      STELLAR_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: STELLAR_NETWORK,
      chainLabel: STELLAR_LABEL,
      tx,
      options,
      endpoints: () => horizonEndpoints(this.api),
      request: () => {
        const xdr = typeof tx.serialized === 'string' ? tx.serialized : base64.encode(tx.serialized);
        const body = `tx=${encodeURIComponent(xdr)}`;
        return { method: 'POST', path: '/transactions', body, headers: { 'content-type': 'application/x-www-form-urlencoded' } };
      },
      classify: (answer) => classifyStellarBroadcast(answer),
      api: this.api,
      hashForm: lowerHash,
      // The id is the hash of the signature base (network, envelope type, transaction), so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(STELLAR_NETWORK, 'a Stellar transaction hash', txHash, async (): Promise<TransactionStatus> => {
      const t = await horizonGet(`/transactions/${txHash.toLowerCase()}`, 'transaction', this.api);
      if (!t) return { kind: 'not_found' };
      if (t.successful === true) return { kind: 'confirmed' };
      if (t.successful === false) return { kind: 'failed', reason: 'The transaction failed on the Stellar network' };
      // A record that does not say how it went is no proof of failure: calling it failed could prompt a second payment.
      throw fail('Horizon transaction: unexpected answer', WalletErrorCode.INVALID_RPC_RESPONSE);
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!isAccountId(address)) throw fail('Invalid Stellar address', WalletErrorCode.INVALID_ADDRESS);
        const n = Math.max(1, Math.min(200, Math.floor(limit)));
        const r = await horizonGet(`/accounts/${address}/payments?order=desc&limit=${n}`, 'payments', this.api);
        const out: HistoryEntry[] = [];
        for (const p of readFields(HorizonPage, r)._embedded?.records ?? []) {
          const e = historyEntry(readFields(anyObject, p), address);
          if (e) out.push(e);
        }
        return out;
      },
      STELLAR_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    void params;
    return wrapAsync(
      async () => {
        const fees = await fetchFeeStats(this.api);
        const option = (level: FeeLevel) => {
          const f = feeFor(fees, level);
          return { fee: xlm(f), feeRaw: f.toString(), timeEstimate: '~5 sec' };
        };
        return { slow: option('slow'), medium: option('medium'), fast: option('fast') };
      },
      STELLAR_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}

function historyEntry(p: Record<string, unknown>, me: string): HistoryEntry | null {
  let from: string;
  let to: string;
  let amountText: unknown;
  if (p.type === 'payment' && p.asset_type === 'native') {
    from = String(p.from ?? '');
    to = String(p.to ?? '');
    amountText = p.amount;
  } else if (p.type === 'create_account') {
    from = String(p.funder ?? '');
    to = String(p.account ?? '');
    amountText = p.starting_balance;
  } else {
    return null;
  }
  // A payment between two other accounts can touch this one (its offer consumed, or it sourced the transaction): not this wallet's transfer.
  if (from !== me && to !== me) return null;
  const amount = typeof amountText === 'string' ? parseUnitsTruncating(amountText, XLM_DECIMALS) : null;
  if (amount === null) return null;
  const hash = String(p.transaction_hash ?? '');
  const ts = typeof p.created_at === 'string' ? Math.floor(Date.parse(p.created_at) / 1000) : 0;
  return {
    txHash: hash,
    networkId: STELLAR_NETWORK,
    from,
    to,
    amount: xlm(amount),
    amountRaw: amount.toString(),
    symbol: XLM_SYMBOL,
    tokenId: XLM_TOKEN_ID,
    timestamp: Number.isFinite(ts) ? ts : 0,
    status: p.transaction_successful === false ? 'failed' : 'confirmed',
    fee: '0',
    blockNumber: 0,
    explorerUrl: getExplorerTxUrl(STELLAR_NETWORK, hash),
    direction: from === me ? (to === me ? 'self' : 'sent') : 'received',
  };
}
