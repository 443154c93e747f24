import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58, base64 } from '@scure/base';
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
} from '../chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyValue, maybe, maybeString, objectOf, readFields, readObject } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, readJsonRpcError, reasonByPattern } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import { err, ok, type Result } from '../../core/errors/result';
import { assertNativeOnlySend, invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, sameExactId } from '../broadcast';
import { implicitAccountKey, isNearAccountId, isNearImplicitAccount, nearImplicitAccountOf } from './address';
import { fetchNearAccessKey, fetchNearAccount, fetchNearGasPrice, fetchNearTx, nearEndpoints, type NearAccount, type NearApiOptions } from './api';
import { encodeNearSigned, encodeNearTransfer } from './borsh';
import {
  NEAR_DECIMALS,
  NEAR_IMPLICIT_ACCOUNT_DEPOSIT,
  NEAR_LABEL,
  NEAR_MIN_GAS_PRICE,
  NEAR_NETWORK,
  NEAR_STORAGE_PRICE_PER_BYTE,
  NEAR_SYMBOL,
  NEAR_TOKEN_ID,
  NEAR_TRANSFER_GAS,
} from './constants';

/*
 * NEAR transfers from the wallet's implicit account (the hex of its Ed25519
 * key): one Transfer action in a borsh transaction, signed over SHA-256 of
 * its bytes. The account's storage stake stays locked in its balance; a
 * transfer to an implicit account that does not exist yet creates it and
 * must carry its storage deposit; a named account that does not exist cannot
 * receive anything.
 */

export interface NearTransferRaw {
  kind: 'near-transfer';
  signerId: string;
  receiverId: string;
  nonce: string;
  blockHash: string;
  /** yoctoNEAR. */
  amount: string;
}

const uint = z.string().regex(/^\d+$/);
const RawSchema = z.object({
  kind: z.literal('near-transfer'),
  signerId: z.string(),
  receiverId: z.string(),
  nonce: uint,
  blockHash: z.string().min(32),
  amount: uint,
});

export interface NearAdapterOptions {
  api?: NearApiOptions;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, NEAR_NETWORK);
}

const near = (raw: bigint) => formatRawAmount(raw, NEAR_DECIMALS);

/** The part of the balance locked for the account's state (its storage stake); staked NEAR counts towards it. */
export function nearStorageReserve(a: NearAccount): bigint {
  const need = a.storageUsage * NEAR_STORAGE_PRICE_PER_BYTE - a.locked;
  return need > 0n ? need : 0n;
}

export function nearSpendable(a: NearAccount): bigint {
  const s = a.amount - nearStorageReserve(a);
  return s > 0n ? s : 0n;
}

/** The NEAR key text of an Ed25519 public key ("ed25519:" and base58). */
export function nearPublicKeyText(publicKey: Uint8Array): string {
  return `ed25519:${base58.encode(publicKey)}`;
}

/** The transaction's bytes and the SHA-256 the signature is over (its hash, too). */
export function nearTransferBytes(raw: NearTransferRaw): { tx: Uint8Array; hash: Uint8Array } {
  const tx = encodeNearTransfer({
    signerId: raw.signerId,
    publicKey: implicitAccountKey(raw.signerId),
    nonce: BigInt(raw.nonce),
    receiverId: raw.receiverId,
    blockHash: raw.blockHash,
    deposit: BigInt(raw.amount),
  });
  return { tx, hash: sha256(tx) };
}

const INVALID_TX_REASONS: ReadonlyArray<[RegExp, RejectReason]> = [
  [/InvalidNonce|nonce/i, 'nonce_conflict'],
  [/NotEnoughBalance|LackBalanceForState|balance/i, 'insufficient_funds'],
  [/InvalidSignature|signature/i, 'bad_signature'],
  [/Expired/i, 'expired'],
  [/SignerDoesNotExist|InvalidAccessKeyError|InvalidReceiverId|InvalidSignerId/i, 'invalid_destination'],
];

const SendTxAnswer = objectOf({ result: anyValue });
const SendTxResult = objectOf({ transaction: maybe(objectOf({ hash: maybeString })) });
const NearError = objectOf({ name: maybeString, cause: maybe(objectOf({ name: maybeString, info: anyValue })) });

/** Judges a NEAR node's answer to send_tx. */
export function classifyNearBroadcast(a: Answer, localHash: string): Verdict {
  const json = readObject(SendTxAnswer, a.json);
  if (json) {
    if (json.result !== undefined && json.result !== null) {
      return { kind: 'accepted', txHash: readFields(SendTxResult, json.result).transaction?.hash ?? localHash };
    }
    const e = readJsonRpcError(json);
    if (e) {
      const { name: errorName, cause } = readFields(NearError, e.raw);
      const name = cause?.name ?? errorName ?? '';
      const detail = sanitizeTechnicalLine(`${name}: ${JSON.stringify(cause?.info ?? e.data ?? e.message ?? '')}`).slice(0, 240);
      if (name === 'INVALID_TRANSACTION') {
        const text = JSON.stringify(cause?.info ?? e.data ?? '');
        return { kind: 'rejected', reason: reasonByPattern(INVALID_TX_REASONS, text) ?? 'malformed', nodeMessage: detail };
      }
      if (name === 'TIMEOUT_ERROR') return { kind: 'ambiguous', detail };
      if (name === 'INTERNAL_ERROR' || name === 'REQUEST_VALIDATION_ERROR') return { kind: 'node_unavailable', detail };
      return { kind: 'unrecognized', nodeMessage: detail };
    }
  }
  return fallbackVerdict(a.status, sanitizeTechnicalLine(a.bodyText).slice(0, 160) || `HTTP ${a.status}`);
}

/** Senders of the transactions this page signed, for status lookups (NEAR asks for the sender with the hash). */
const sendersByHash = new Map<string, string>();

export class NearAdapter implements ChainAdapter {
  readonly networkId = NEAR_NETWORK;

  constructor(private readonly opts: NearAdapterOptions = {}) {}

  deriveAddress(publicKey: Uint8Array): string {
    return nearImplicitAccountOf(publicKey);
  }

  validateAddress(address: string): boolean {
    return isNearAccountId(address);
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid NEAR account', WalletErrorCode.INVALID_ADDRESS);
        const a = await fetchNearAccount(address, this.opts.api);
        if (!a) return [{ tokenId: NEAR_TOKEN_ID, symbol: NEAR_SYMBOL, balance: '0', balanceRaw: '0' }];
        const reserved = nearStorageReserve(a) < a.amount ? nearStorageReserve(a) : a.amount;
        const spendable = nearSpendable(a);
        return [
          {
            tokenId: NEAR_TOKEN_ID,
            symbol: NEAR_SYMBOL,
            balance: near(a.amount),
            balanceRaw: a.amount.toString(),
            reserve: { reserved: near(reserved), reservedRaw: reserved.toString(), spendable: near(spendable), spendableRaw: spendable.toString() },
          },
        ];
      },
      NEAR_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  private async fee(): Promise<bigint> {
    const price = await fetchNearGasPrice(this.opts.api);
    return (price > NEAR_MIN_GAS_PRICE ? price : NEAR_MIN_GAS_PRICE) * NEAR_TRANSFER_GAS;
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: NEAR_NETWORK, chainName: NEAR_LABEL, symbol: NEAR_SYMBOL, tokenId: NEAR_TOKEN_ID });
      // A memo would be dropped silently, and an exchange deposit without its memo can be lost.
      if ((params.memo ?? '').trim() !== '') throw fail('A NEAR transfer cannot carry a memo', WalletErrorCode.BUILD_FAILED);
      if (!isNearImplicitAccount(params.from)) throw fail("The sender is not this wallet's NEAR account", WalletErrorCode.INVALID_ADDRESS);
      if (!this.validateAddress(params.to)) throw fail('Invalid NEAR recipient account', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: NEAR_DECIMALS, symbol: NEAR_SYMBOL, chain: NEAR_NETWORK });
      const api = this.opts.api;
      const [sender, receiver, key, fee] = await Promise.all([
        fetchNearAccount(params.from, api),
        params.to === params.from ? Promise.resolve(null) : fetchNearAccount(params.to, api),
        fetchNearAccessKey(params.from, nearPublicKeyText(implicitAccountKey(params.from)), api),
        this.fee(),
      ]);
      if (!sender || !key) throw fail('This NEAR account does not exist yet: it is created by the first NEAR sent to it', WalletErrorCode.INSUFFICIENT_FUNDS);
      if (!key.fullAccess) throw fail("This wallet's key cannot send NEAR from this account (it is not a full-access key)", WalletErrorCode.BUILD_FAILED);
      if (params.to !== params.from && !receiver) {
        if (!isNearImplicitAccount(params.to)) {
          throw fail(`The NEAR account ${params.to} does not exist. NEAR sent to it would come back, less the fee`, WalletErrorCode.INVALID_ADDRESS);
        }
        if (amount < NEAR_IMPLICIT_ACCOUNT_DEPOSIT) {
          throw fail(
            `This NEAR account does not exist yet. The first transfer creates it and must be at least ${near(NEAR_IMPLICIT_ACCOUNT_DEPOSIT)} NEAR for its storage`,
            WalletErrorCode.INVALID_AMOUNT,
          );
        }
      }
      const spendable = nearSpendable(sender);
      if (amount + fee > spendable) {
        // What the send needs and what the account can spend, so that a Max built on an older fee drops by the difference.
        throw new WalletError(
          `Not enough NEAR: this needs ${near(amount + fee)} NEAR with the network fee and ${near(spendable)} NEAR can be sent (${near(nearStorageReserve(sender))} NEAR stays locked for the account's storage)`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
          NEAR_NETWORK,
          undefined,
          { required: (amount + fee).toString(), available: spendable.toString(), symbol: NEAR_SYMBOL },
        );
      }
      const raw: NearTransferRaw = {
        kind: 'near-transfer',
        signerId: params.from,
        receiverId: params.to,
        nonce: (key.nonce + 1n).toString(),
        blockHash: key.blockHash,
        amount: amount.toString(),
      };
      return { networkId: NEAR_NETWORK, raw, estimatedFee: near(fee), estimatedFeeRaw: fee.toString() };
    }, NEAR_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== NEAR_NETWORK) throw fail('Not a NEAR transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        if (!isNearImplicitAccount(raw.signerId) || !isNearAccountId(raw.receiverId))
          throw fail('The transfer names an unreadable NEAR account', WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(NEAR_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 32) throw fail('The signer gave no Ed25519 key for NEAR', WalletErrorCode.SIGNING_FAILED);
        if (nearImplicitAccountOf(key.publicKey) !== raw.signerId)
          throw fail("The transaction is not from this wallet's NEAR account", WalletErrorCode.SIGNING_FAILED);
        const { tx: bytes, hash } = nearTransferBytes(raw);
        const sig = await signer.signDigest(NEAR_NETWORK, accountIndex, hash);
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64 || !ed25519.verify(sig.bytes, hash, key.publicKey)) {
          throw fail('The signer answered no valid Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        }
        const txHash = base58.encode(hash);
        sendersByHash.set(txHash, raw.signerId);
        return { networkId: NEAR_NETWORK, serialized: base64.encode(encodeNearSigned(bytes, sig.bytes)), txHash };
      },
      NEAR_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: NEAR_NETWORK,
      chainLabel: NEAR_LABEL,
      tx,
      options,
      endpoints: () => nearEndpoints(this.opts.api),
      request: () => {
        const b64 = typeof tx.serialized === 'string' ? tx.serialized : base64.encode(tx.serialized);
        const body = JSON.stringify({ jsonrpc: '2.0', id: 'qarn', method: 'send_tx', params: { signed_tx_base64: b64, wait_until: 'INCLUDED' } });
        return { method: 'POST', path: '', body };
      },
      classify: (answer) => classifyNearBroadcast(answer, tx.txHash ?? ''),
      api: this.opts.api,
      // The id is the SHA-256 of the transaction, so a node cannot name another.
      sameId: sameExactId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    const sender = typeof txHash === 'string' ? sendersByHash.get(txHash) : undefined;
    let decoded = 0;
    try {
      decoded = base58.decode(String(txHash)).length;
    } catch {
      decoded = 0;
    }
    if (decoded !== 32) return Promise.resolve(err(invalidTxIdFailure({ chain: NEAR_NETWORK, what: 'a NEAR transaction hash', txHash: String(txHash) })));
    return runStatusLookup(NEAR_NETWORK, async (): Promise<TransactionStatus> => {
      if (!sender) throw fail('NEAR looks transactions up with their sender, which this page did not record', WalletErrorCode.PROVIDER_UNAVAILABLE);
      const t = await fetchNearTx(txHash, sender, this.opts.api);
      if (!t) return { kind: 'not_found' };
      const status = t.status;
      if (status && typeof status === 'object' && 'Failure' in status)
        return { kind: 'failed', reason: sanitizeTechnicalLine(JSON.stringify(status.Failure)).slice(0, 200) };
      if (status && typeof status === 'object' && 'SuccessValue' in status) return { kind: 'confirmed' };
      return { kind: 'pending' };
    });
  }

  /** NEAR's history is not read here; the portfolio shows balances only. */
  getTransactions(address: string): Promise<Result<HistoryEntry[], WalletError>> {
    if (!this.validateAddress(address)) return Promise.resolve(err(fail('Invalid NEAR account', WalletErrorCode.INVALID_ADDRESS)));
    return Promise.resolve(ok([]));
  }

  estimateFee(_params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const fee = await this.fee();
        const option = { fee: near(fee), feeRaw: fee.toString(), timeEstimate: '~2 sec' };
        return { slow: option, medium: option, fast: option };
      },
      NEAR_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
