import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import type {
  BalanceEntry,
  BroadcastOptions,
  BroadcastSuccess,
  ChainAdapter,
  ChainSigner,
  FeeEstimate,
  HistoryEntry,
  SignedTransaction,
  TransactionStatus,
  TransferParams,
  UnsignedTransaction,
} from '../../core/chains/chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import type { RejectReason } from '../../core/errors/rejectReasons';
import type { Result } from '../../core/errors/result';
import { assertNativeOnlySend, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../amounts';
import { broadcastToProviders, lookUpHexTransaction, lowerHash } from '../broadcast';
import { decodeTronAddress, tronAddressOf } from './address';
import { fetchBandwidth, fetchFeeParams, fetchNowBlock, fetchTronBalance, tronEndpoints, tronPost, type TronApiOptions, type TronBandwidth, type TronFeeParams } from './api';
import { BANDWIDTH_OVERHEAD_BYTES, TRON_EXPIRATION_MS, TRON_LABEL, TRON_NETWORK, TRON_NOTE_MAX_BYTES, TRX_DECIMALS, TRX_SYMBOL, TRX_TOKEN_ID } from './constants';
import { encodeTransaction, encodeTransferRaw, type TronTransferFields } from './proto';

/*
 * TRX transfers (TransferContract) built locally as protobuf raw data on a
 * recent reference block, with an optional note in the raw data's "data"
 * field. The transaction id is SHA-256 of the raw data; the signer answers a
 * recoverable secp256k1 signature over it, sent as r‖s‖(recovery id + 27).
 * TRON burns TRX for bandwidth an account lacks and for activating a new
 * recipient; a send the balance cannot carry with those burns is refused
 * before signing.
 */

export interface TronTransferRaw {
  kind: 'tron-transfer';
  owner: string;
  to: string;
  /** Sun. */
  amount: string;
  refBlockBytes: string;
  refBlockHash: string;
  /** Milliseconds since the Unix epoch. */
  expiration: string;
  timestamp: string;
  /** The note, or null. */
  note: string | null;
}

const RawSchema = z.object({
  kind: z.literal('tron-transfer'),
  owner: z.string(),
  to: z.string(),
  amount: z.string().regex(/^\d+$/),
  refBlockBytes: z.string().regex(/^[0-9a-f]{4}$/),
  refBlockHash: z.string().regex(/^[0-9a-f]{16}$/),
  expiration: z.string().regex(/^\d+$/),
  timestamp: z.string().regex(/^\d+$/),
  note: z.string().nullable(),
});

export interface TronAdapterOptions {
  api?: TronApiOptions;
  /** The clock, in milliseconds (tests). */
  now?: () => number;
}

const INT64_MAX = (1n << 63n) - 1n;

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, TRON_NETWORK);
}

function trx(sun: bigint): string {
  return formatRawAmount(sun, TRX_DECIMALS);
}

/** The encoder's fields of a raw record. */
export function tronFields(raw: TronTransferRaw): TronTransferFields {
  const owner = decodeTronAddress(raw.owner);
  const to = decodeTronAddress(raw.to);
  if (!owner || !to) throw fail('The transfer names an unreadable TRON address', WalletErrorCode.SIGNING_FAILED);
  return {
    refBlockBytes: hexToBytes(raw.refBlockBytes),
    refBlockHash: hexToBytes(raw.refBlockHash),
    expiration: BigInt(raw.expiration),
    timestamp: BigInt(raw.timestamp),
    owner,
    to,
    amount: BigInt(raw.amount),
    data: raw.note === null ? null : new TextEncoder().encode(raw.note),
  };
}

/**
 * What TRON burns for a transfer of `size` bandwidth points: nothing when the
 * account's free or staked bandwidth covers it, else the points at the
 * network's price; activating a new recipient burns its own fee and uses
 * staked bandwidth only.
 */
export function tronBurn(size: bigint, bandwidth: TronBandwidth, params: TronFeeParams, newRecipient: boolean): bigint {
  if (newRecipient) return params.createAccountFee + (bandwidth.staked >= size ? 0n : params.createAccountBandwidthFee);
  return bandwidth.free >= size || bandwidth.staked >= size ? 0n : size * params.bandwidthPrice;
}

const CODE_REASONS: Readonly<Record<string, RejectReason | 'already_known' | 'unavailable'>> = {
  SIGERROR: 'bad_signature',
  BANDWITH_ERROR: 'insufficient_funds',
  TAPOS_ERROR: 'expired',
  TRANSACTION_EXPIRATION_ERROR: 'expired',
  TOO_BIG_TRANSACTION_ERROR: 'malformed',
  DUP_TRANSACTION_ERROR: 'already_known',
  SERVER_BUSY: 'unavailable',
  NO_CONNECTION: 'unavailable',
  NOT_ENOUGH_EFFECTIVE_CONNECTION: 'unavailable',
  BLOCK_UNSOLIDIFIED: 'unavailable',
};

/** A node's message, which TRON sends hex-encoded. */
function nodeText(v: unknown): string {
  if (typeof v !== 'string') return '';
  if (/^(?:[0-9a-fA-F]{2})+$/.test(v)) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(hexToBytes(v));
    } catch {
      return v;
    }
  }
  return v;
}

/** Judges a node's answer to /wallet/broadcasthex. */
export function classifyTronBroadcast(a: Answer): Verdict {
  const json = (a.json && typeof a.json === 'object' ? a.json : {}) as Record<string, unknown>;
  const txid = typeof json.txid === 'string' ? json.txid.toLowerCase() : '';
  if (json.result === true) return { kind: 'accepted', txHash: txid };
  const code = typeof json.code === 'string' ? json.code : '';
  const message = sanitizeTechnicalLine([code, nodeText(json.message)].filter(Boolean).join(': ')) || `HTTP ${a.status}`;
  const reason = CODE_REASONS[code];
  if (reason === 'already_known') return txid ? { kind: 'already_known', txHash: txid } : { kind: 'already_known' };
  if (reason === 'unavailable') return { kind: 'node_unavailable', detail: message };
  if (reason) return { kind: 'rejected', reason, nodeMessage: message };
  if (code === 'CONTRACT_VALIDATE_ERROR') {
    const insufficient = /balance is not sufficient|insufficient/i.test(message);
    return { kind: 'rejected', reason: insufficient ? 'insufficient_funds' : 'other', nodeMessage: message };
  }
  if (a.status >= 500) return { kind: 'ambiguous', detail: message };
  return { kind: 'unrecognized', nodeMessage: message };
}

export class TronAdapter implements ChainAdapter {
  readonly networkId = TRON_NETWORK;

  constructor(private readonly opts: TronAdapterOptions = {}) {}

  private get api(): TronApiOptions | undefined {
    return this.opts.api;
  }

  deriveAddress(publicKey: Uint8Array): string {
    try {
      return tronAddressOf(publicKey);
    } catch {
      throw fail('A TRON address needs a secp256k1 public key', WalletErrorCode.INVALID_KEY);
    }
  }

  validateAddress(address: string): boolean {
    return decodeTronAddress(address) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid TRON address', WalletErrorCode.INVALID_ADDRESS);
        const balance = (await fetchTronBalance(address, this.api)) ?? 0n;
        return [{ tokenId: TRX_TOKEN_ID, symbol: TRX_SYMBOL, balance: trx(balance), balanceRaw: balance.toString() }];
      },
      TRON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: TRON_NETWORK, chainName: TRON_LABEL, symbol: TRX_SYMBOL, tokenId: TRX_TOKEN_ID });
      if (!this.validateAddress(params.from)) throw fail('Invalid TRON sender address', WalletErrorCode.INVALID_ADDRESS);
      const to = typeof params.to === 'string' ? params.to.trim() : '';
      if (!this.validateAddress(to)) throw fail('Invalid TRON recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (to === params.from) throw fail('A TRON account cannot send TRX to itself', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: TRX_DECIMALS, symbol: TRX_SYMBOL, chain: TRON_NETWORK, max: INT64_MAX });
      const note = params.memo ?? '';
      if (new TextEncoder().encode(note).length > TRON_NOTE_MAX_BYTES) throw fail(`The note is longer than ${TRON_NOTE_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);

      const [balance, recipient, bandwidth, block, feeParams] = await Promise.all([
        fetchTronBalance(params.from, this.api),
        fetchTronBalance(to, this.api),
        fetchBandwidth(params.from, this.api),
        fetchNowBlock(this.api),
        fetchFeeParams(this.api),
      ]);
      if (balance === null) throw fail('This TRON account is not activated yet: it must receive TRX before it can send', WalletErrorCode.INSUFFICIENT_FUNDS);
      const number = new Uint8Array(8);
      new DataView(number.buffer).setBigUint64(0, block.number, false);
      const raw: TronTransferRaw = {
        kind: 'tron-transfer',
        owner: params.from,
        to,
        amount: amount.toString(),
        refBlockBytes: bytesToHex(number.slice(6, 8)),
        refBlockHash: block.id.slice(16, 32),
        expiration: (block.timestamp + BigInt(TRON_EXPIRATION_MS)).toString(),
        timestamp: BigInt((this.opts.now ?? Date.now)()).toString(),
        note: note === '' ? null : note,
      };
      const size = BigInt(encodeTransferRaw(tronFields(raw)).length) + BANDWIDTH_OVERHEAD_BYTES;
      const burn = tronBurn(size, bandwidth, feeParams, recipient === null);
      if (balance < amount + burn) {
        const max = balance - burn;
        const what = recipient === null ? "this transfer's bandwidth and the recipient's activation" : "this transfer's bandwidth";
        throw fail(`TRON burns ${trx(burn)} TRX for ${what}: at most ${trx(max > 0n ? max : 0n)} TRX can be sent`, WalletErrorCode.INSUFFICIENT_FUNDS);
      }
      return { networkId: TRON_NETWORK, raw, estimatedFee: trx(burn), estimatedFeeRaw: burn.toString() };
    }, TRON_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== TRON_NETWORK) throw fail('Not a TRON transfer this wallet built', WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(TRON_NETWORK, accountIndex);
        if (key.scheme !== 'secp256k1_recoverable' || key.publicKey.length !== 33) throw fail('The signer gave no secp256k1 key for TRON', WalletErrorCode.SIGNING_FAILED);
        if (this.deriveAddress(key.publicKey) !== parsed.data.owner) throw fail("The transfer is not from this wallet's TRON address", WalletErrorCode.SIGNING_FAILED);
        const raw = encodeTransferRaw(tronFields(parsed.data));
        const txId = sha256(raw);
        const sig = await signer.signDigest(TRON_NETWORK, accountIndex, txId);
        const recovery = sig.bytes[64];
        if (sig.scheme !== 'secp256k1_recoverable' || sig.bytes.length !== 65 || recovery === undefined || recovery > 3) {
          throw fail('The signer answered no 65-byte recoverable secp256k1 signature', WalletErrorCode.SIGNING_FAILED);
        }
        let recovered: Uint8Array;
        try {
          recovered = secp256k1.Signature.fromBytes(sig.bytes.slice(0, 64), 'compact').addRecoveryBit(recovery).recoverPublicKey(txId).toBytes(true);
        } catch {
          throw fail('The signature does not verify', WalletErrorCode.SIGNING_FAILED);
        }
        if (bytesToHex(recovered) !== bytesToHex(key.publicKey)) throw fail('The signature does not verify', WalletErrorCode.SIGNING_FAILED);
        const signature = new Uint8Array(65);
        signature.set(sig.bytes.slice(0, 64));
        signature[64] = recovery + 27;
        return { networkId: TRON_NETWORK, serialized: bytesToHex(encodeTransaction(raw, [signature])), txHash: bytesToHex(txId) };
      },
      TRON_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: TRON_NETWORK,
      chainLabel: TRON_LABEL,
      tx,
      options,
      endpoints: () => tronEndpoints(this.api),
      request: () => {
        const hex = typeof tx.serialized === 'string' ? tx.serialized : bytesToHex(tx.serialized);
        const body = JSON.stringify({ transaction: hex });
        return { method: 'POST', path: '/wallet/broadcasthex', body };
      },
      classify: (answer) => classifyTronBroadcast(answer),
      api: this.api,
      hashForm: lowerHash,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(TRON_NETWORK, 'a TRON transaction id', txHash, async (): Promise<TransactionStatus> => {
      const id = txHash.toLowerCase();
      const info = await tronPost('/wallet/gettransactioninfobyid', { value: id }, 'gettransactioninfobyid', this.api);
      if (typeof info.blockNumber === 'number') {
        if (info.result === 'FAILED') return { kind: 'failed', reason: sanitizeTechnicalLine(nodeText(info.resMessage) || 'FAILED') };
        return { kind: 'confirmed' };
      }
      const known = await tronPost('/wallet/gettransactionbyid', { value: id }, 'gettransactionbyid', this.api);
      return Object.keys(known).length === 0 ? { kind: 'not_found' } : { kind: 'pending' };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    void limit;
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid TRON address', WalletErrorCode.INVALID_ADDRESS);
        // The full node's HTTP API keeps no per-account history; the history view reads TRON through its indexer.
        return [];
      },
      TRON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const typical = 270n;
        const from = this.validateAddress(params?.from) ? params.from : null;
        const to = this.validateAddress(params?.to) ? params.to : null;
        const [feeParams, bandwidth, recipient] = await Promise.all([
          fetchFeeParams(this.api),
          from ? fetchBandwidth(from, this.api) : Promise.resolve({ free: 0n, staked: 0n }),
          to ? fetchTronBalance(to, this.api) : Promise.resolve(0n),
        ]);
        const burn = tronBurn(typical + BigInt(new TextEncoder().encode(params?.memo ?? '').length), bandwidth, feeParams, recipient === null);
        const option = { fee: trx(burn), feeRaw: burn.toString(), timeEstimate: '~3 sec' };
        return { slow: option, medium: option, fast: option };
      },
      TRON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
