import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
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
import { anyValue, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, reasonByPattern } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import { err, type Result } from '../../core/errors/result';
import { invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, lowerHash, sameHexId } from '../broadcast';
import { aptosEndpoints, fetchAptBalance, fetchAptosAccount, fetchAptosFaBalance, fetchAptosFaDecimals, fetchAptosGasPrices, fetchAptosTx } from './api';
import { ChainDecimalsReads, tokenRegistry } from '../tokens';
import { fetchAptosHistory, type AptosHistoryOptions } from './history';
import { aptosAddressBytes, aptosSigningMessage, aptosTxHash, encodeAptosFaTransfer, encodeAptosSigned, encodeAptosTransfer } from './bcs';
import type { TokenRecord } from '../tokens';
import {
  APT_DECIMALS,
  APT_SYMBOL,
  APT_TOKEN_ID,
  APTOS_CHAIN_ID,
  APTOS_LABEL,
  APTOS_MAX_GAS_EXISTING,
  APTOS_MAX_GAS_PRICE,
  APTOS_MAX_GAS_NEW_ACCOUNT,
  APTOS_MIN_GAS_PRICE,
  APTOS_NETWORK,
  APTOS_VALIDITY_SECS,
} from './constants';

/*
 * APT transfers through 0x1::aptos_account::transfer, which also creates the
 * recipient's account when it does not exist yet (a plain coin transfer to a
 * missing account aborts and burns the gas). The registry's fungible assets
 * (USDC, USDT) move through 0x1::primary_fungible_store::transfer with their
 * metadata object address, the fee paid in APT. Transactions are BCS, signed
 * with the account's Ed25519 key over the RawTransaction domain prefix and
 * the transaction bytes, and submitted as JSON.
 *
 * An asset outside the registry (discovered arriving, named by the relay) is
 * counted in the decimals its metadata object gives on the chain, never in
 * the relay's figure; one whose metadata does not answer is not shown or sent.
 */

export interface AptosTransferRaw {
  kind: 'aptos-transfer';
  sender: string;
  recipient: string;
  sequenceNumber: string;
  amount: string;
  maxGasAmount: string;
  gasUnitPrice: string;
  expirationSecs: string;
  chainId: number;
  /** The fungible asset's metadata object address; absent for APT. */
  metadata?: string;
}

const uint = z.string().regex(/^\d+$/);
const addr = z.string().regex(/^0x[0-9a-f]{64}$/);
const RawSchema = z.object({
  kind: z.literal('aptos-transfer'),
  sender: addr,
  recipient: addr,
  sequenceNumber: uint,
  amount: uint,
  maxGasAmount: uint,
  gasUnitPrice: uint,
  expirationSecs: uint,
  chainId: z.number().int().min(1).max(255),
  metadata: addr.optional(),
});

export interface AptosAdapterOptions {
  api?: AptosHistoryOptions;
  /** Wall clock in milliseconds (tests). */
  now?: () => number;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, APTOS_NETWORK);
}

/** What the person reads when the node's gas price is above this wallet's bound: the most the fee could be. */
export function aptosFeeTooHigh(maxFee: bigint): string {
  return `The Aptos network fee could be up to ${apt(maxFee)} APT, which is unusually high, so the transfer was stopped before signing.`;
}

const apt = (raw: bigint) => formatRawAmount(raw, APT_DECIMALS);

/** A full account address: "0x" and 64 hex digits, answered in lower case; null otherwise. */
export function normalizeAptosAddress(text: unknown): string | null {
  if (typeof text !== 'string' || !/^0x[0-9a-fA-F]{64}$/.test(text)) return null;
  return text.toLowerCase();
}

export function aptosAddressOf(publicKey: Uint8Array): string {
  return `0x${bytesToHex(aptosAddressBytes(publicKey))}`;
}

export function aptosRawBytes(raw: AptosTransferRaw): Uint8Array {
  const fields = {
    sender: hexToBytes(raw.sender.slice(2)),
    sequenceNumber: BigInt(raw.sequenceNumber),
    recipient: hexToBytes(raw.recipient.slice(2)),
    amount: BigInt(raw.amount),
    maxGasAmount: BigInt(raw.maxGasAmount),
    gasUnitPrice: BigInt(raw.gasUnitPrice),
    expirationSecs: BigInt(raw.expirationSecs),
    chainId: raw.chainId,
  };
  return raw.metadata === undefined ? encodeAptosTransfer(fields) : encodeAptosFaTransfer({ ...fields, metadata: hexToBytes(raw.metadata.slice(2)) });
}

/** The registry's Aptos fungible assets, each by its metadata object address. */
function aptosTokens(): TokenRecord[] {
  return tokenRegistry.getAll().filter((t) => t.networkId === APTOS_NETWORK && !t.isNative && normalizeAptosAddress(t.contractAddress) !== null);
}

const UNKNOWN_TOKEN = "This token can't be sent on Aptos: its address is not the one this wallet knows for it";

/**
 * The token a send asks for: null for APT, else the registry's Aptos token. A
 * metadata address that is not the registry's for that token (as a tampered
 * balance answer could carry) is refused, so only a known asset is moved.
 */
export function aptosTokenOf(params: { tokenId?: string | null; contractAddress?: string | null }): TokenRecord | null {
  const requested = (params.tokenId ?? '').trim();
  const contract = (params.contractAddress ?? '').trim();
  if (contract === '' && (requested === '' || requested === APT_TOKEN_ID)) return null;
  const known = aptosTokens();
  const byId = requested === '' ? undefined : known.find((t) => t.id === requested);
  if (requested !== '' && !byId) {
    throw fail(`Sending tokens on ${APTOS_LABEL} is supported for ${known.map((t) => t.symbol).join(' and ')} only.`, WalletErrorCode.INVALID_CONFIGURATION);
  }
  const want = contract === '' ? null : normalizeAptosAddress(contract);
  if (contract !== '' && want === null) throw fail(UNKNOWN_TOKEN, WalletErrorCode.INVALID_CONFIGURATION);
  const token = byId ?? known.find((t) => normalizeAptosAddress(t.contractAddress) === want);
  if (!token || (want !== null && normalizeAptosAddress(token.contractAddress) !== want)) throw fail(UNKNOWN_TOKEN, WalletErrorCode.INVALID_CONFIGURATION);
  return token;
}

const VM_REASONS: ReadonlyArray<[RegExp, RejectReason]> = [
  [/SEQUENCE_NUMBER_TOO_(OLD|NEW)|SEQUENCE_NUMBER/, 'nonce_conflict'],
  [/INSUFFICIENT_BALANCE|EINSUFFICIENT_BALANCE/, 'insufficient_funds'],
  [/INVALID_SIGNATURE|INVALID_AUTH_KEY/, 'bad_signature'],
  [/TRANSACTION_EXPIRED/, 'expired'],
  [/GAS_UNIT_PRICE_BELOW_MIN_BOUND|MAX_GAS_UNITS_BELOW_MIN_TRANSACTION_GAS_UNITS/, 'fee_too_low'],
  [/BAD_CHAIN_ID|MALFORMED|DESERIAL/, 'malformed'],
];

const SubmitAnswer = objectOf({ hash: maybeString, message: maybeString, error_code: anyValue });

/** Judges a fullnode's answer to POST /transactions. */
export function classifyAptosBroadcast(a: Answer, localHash: string): Verdict {
  const json = readFields(SubmitAnswer, a.json);
  if (a.status === 202 || a.status === 200) return { kind: 'accepted', txHash: json.hash ?? localHash };
  const message = sanitizeTechnicalLine(json.message ?? a.bodyText).slice(0, 240);
  if (a.status >= 400 && a.status < 500 && json.error_code === 'vm_error') {
    const reason = reasonByPattern(VM_REASONS, message);
    if (reason) return { kind: 'rejected', reason, nodeMessage: message };
  }
  return fallbackVerdict(a.status, message || `HTTP ${a.status}`, `HTTP ${a.status}: ${message}`);
}

/** A read that found no provider: it fails the whole read rather than leave the token out. */
function unreachable(e: unknown): e is WalletError {
  return e instanceof WalletError && e.code === WalletErrorCode.PROVIDER_UNAVAILABLE;
}

export class AptosAdapter implements ChainAdapter {
  readonly networkId = APTOS_NETWORK;

  constructor(private readonly opts: AptosAdapterOptions = {}) {}

  /** Decimals read from metadata objects, by address. */
  private readonly assetDecimals = new ChainDecimalsReads(APTOS_NETWORK);

  /** A token's decimals: the registry's for a listed token; a token outside it is asked of its metadata object. */
  private tokenDecimals(token: TokenRecord): Promise<number> {
    if (token.origin === undefined) return Promise.resolve(token.decimals);
    const metadata = normalizeAptosAddress(token.contractAddress);
    if (!metadata) return Promise.reject(new Error('the token names no metadata object address'));
    return this.assetDecimals.of(metadata, token.contractAddress ?? metadata, this.mode(), () => fetchAptosFaDecimals(metadata, this.opts.api));
  }

  /**
   * A token's balance entry; null when the node's answer shows it cannot be
   * read. A node that cannot be reached fails the whole read, so that the
   * network's last balances stay on screen as not refreshed instead of the
   * token vanishing as if it held nothing.
   */
  private async tokenEntry(owner: string, t: TokenRecord): Promise<BalanceEntry | null> {
    try {
      const [raw, decimals] = await Promise.all([fetchAptosFaBalance(owner, t.contractAddress ?? '', this.opts.api), this.tokenDecimals(t)]);
      return { tokenId: t.id, symbol: t.symbol, balance: formatRawAmount(raw, decimals), balanceRaw: raw.toString(), contractAddress: t.contractAddress ?? '' };
    } catch (e) {
      if (unreachable(e)) throw e;
      console.warn(`[aptos] ${t.symbol} balance unreadable:`, e instanceof Error ? e.message : e);
      return null;
    }
  }

  private mode(): NetworkMode {
    return this.opts.api?.mode ?? currentNetworkMode();
  }

  deriveAddress(publicKey: Uint8Array): string {
    return aptosAddressOf(publicKey);
  }

  validateAddress(address: string): boolean {
    return normalizeAptosAddress(address) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const a = normalizeAptosAddress(address);
        if (!a) throw fail('Invalid Aptos address', WalletErrorCode.INVALID_ADDRESS);
        // Only assets named by a metadata object address can be read (and sent) through the fungible-asset views.
        const [octas, held] = await Promise.all([fetchAptBalance(a, this.opts.api), Promise.all(aptosTokens().map((t) => this.tokenEntry(a, t)))]);
        const native: BalanceEntry = { tokenId: APT_TOKEN_ID, symbol: APT_SYMBOL, balance: apt(octas), balanceRaw: octas.toString() };
        return [native, ...held.filter((x): x is BalanceEntry => x !== null)];
      },
      APTOS_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /** The decimals an amount of a token to send is read in; metadata that does not answer them stops the send. */
  private async sendDecimals(token: TokenRecord): Promise<number> {
    try {
      return await this.tokenDecimals(token);
    } catch (e) {
      if (unreachable(e)) throw e;
      throw fail(
        `${token.symbol} can't be sent: its metadata on Aptos does not say how many decimals it has, so the amount can't be counted`,
        WalletErrorCode.INVALID_CONFIGURATION,
      );
    }
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const token = aptosTokenOf(params);
      // A memo would be dropped silently, and an exchange deposit without its memo can be lost.
      if ((params.memo ?? '').trim() !== '') throw fail('An Aptos transfer cannot carry a memo', WalletErrorCode.BUILD_FAILED);
      const from = normalizeAptosAddress(params.from);
      const to = normalizeAptosAddress(params.to);
      if (!from) throw fail('Invalid Aptos sender address', WalletErrorCode.INVALID_ADDRESS);
      if (!to) throw fail('Invalid Aptos recipient address', WalletErrorCode.INVALID_ADDRESS);
      const decimals = token ? await this.sendDecimals(token) : APT_DECIMALS;
      const amount = sendUnits(params.amount, { decimals, symbol: token ? token.symbol : APT_SYMBOL, chain: APTOS_NETWORK });
      const metadata = token ? normalizeAptosAddress(token.contractAddress)! : undefined;
      const api = this.opts.api;
      const [sender, recipient, balance, prices, held] = await Promise.all([
        fetchAptosAccount(from, api),
        to === from ? Promise.resolve(null) : fetchAptosAccount(to, api),
        fetchAptBalance(from, api),
        fetchAptosGasPrices(api),
        metadata ? fetchAptosFaBalance(from, metadata, api) : Promise.resolve(0n),
      ]);
      if (sender && sender.authenticationKey !== from) {
        throw fail("This Aptos account's key was changed and this wallet's key can no longer sign for it", WalletErrorCode.BUILD_FAILED);
      }
      const creates = to !== from && recipient === null;
      // A token transfer may create the recipient's primary store, paid like a new account.
      const maxGas = creates || token ? APTOS_MAX_GAS_NEW_ACCOUNT : APTOS_MAX_GAS_EXISTING;
      const level = params.feeLevel ?? 'medium';
      const price = prices[level] > APTOS_MIN_GAS_PRICE ? prices[level] : APTOS_MIN_GAS_PRICE;
      const maxFee = maxGas * price;
      if (price > APTOS_MAX_GAS_PRICE) throw fail(aptosFeeTooHigh(maxFee), WalletErrorCode.FEE_TOO_HIGH);
      if (token && held < amount) {
        const t = (raw: bigint) => formatRawAmount(raw, decimals);
        throw fail(
          `Not enough ${token.symbol}: this sends ${t(amount)} ${token.symbol} and the account holds ${t(held)} ${token.symbol}`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      if (token && balance < maxFee) {
        throw fail(
          `Not enough APT for the network fee: it can be up to ${apt(maxFee)} APT and the account holds ${apt(balance)} APT`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      if (!token && balance < amount + maxFee) {
        const why = creates ? " (the recipient has no Aptos account yet, and creating it is paid from this transfer's gas)" : '';
        // What is needed and held go with the refusal, so that a Max send (estimated for an existing recipient) drops by the difference.
        throw new WalletError(
          `Not enough APT: this needs ${apt(amount + maxFee)} APT with the most the network fee can be${why} and the account holds ${apt(balance)} APT`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
          APTOS_NETWORK,
          undefined,
          { required: (amount + maxFee).toString(), available: balance.toString(), symbol: APT_SYMBOL },
        );
      }
      const now = BigInt(Math.floor((this.opts.now ?? Date.now)() / 1000));
      const raw: AptosTransferRaw = {
        kind: 'aptos-transfer',
        sender: from,
        recipient: to,
        sequenceNumber: (sender?.sequenceNumber ?? 0n).toString(),
        amount: amount.toString(),
        maxGasAmount: maxGas.toString(),
        gasUnitPrice: price.toString(),
        expirationSecs: (now + APTOS_VALIDITY_SECS).toString(),
        chainId: APTOS_CHAIN_ID[this.mode()],
        ...(metadata ? { metadata } : {}),
      };
      return { networkId: APTOS_NETWORK, raw, estimatedFee: apt(maxFee), estimatedFeeRaw: maxFee.toString() };
    }, APTOS_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== APTOS_NETWORK) throw fail('Not an Aptos transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        if (raw.metadata !== undefined && !aptosTokens().some((t) => normalizeAptosAddress(t.contractAddress) === raw.metadata))
          throw fail(UNKNOWN_TOKEN, WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(APTOS_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 32) throw fail('The signer gave no Ed25519 key for Aptos', WalletErrorCode.SIGNING_FAILED);
        if (aptosAddressOf(key.publicKey) !== raw.sender) throw fail("The transaction is not from this wallet's Aptos address", WalletErrorCode.SIGNING_FAILED);
        const bytes = aptosRawBytes(raw);
        const message = aptosSigningMessage(bytes);
        const sig = await signer.signDigest(APTOS_NETWORK, accountIndex, message);
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64 || !ed25519.verify(sig.bytes, message, key.publicKey)) {
          throw fail('The signer answered no valid Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        }
        const txHash = aptosTxHash(encodeAptosSigned(bytes, key.publicKey, sig.bytes));
        const submission = {
          sender: raw.sender,
          sequence_number: raw.sequenceNumber,
          max_gas_amount: raw.maxGasAmount,
          gas_unit_price: raw.gasUnitPrice,
          expiration_timestamp_secs: raw.expirationSecs,
          payload:
            raw.metadata === undefined
              ? { type: 'entry_function_payload', function: '0x1::aptos_account::transfer', type_arguments: [], arguments: [raw.recipient, raw.amount] }
              : {
                  type: 'entry_function_payload',
                  function: '0x1::primary_fungible_store::transfer',
                  type_arguments: ['0x1::fungible_asset::Metadata'],
                  arguments: [raw.metadata, raw.recipient, raw.amount],
                },
          signature: { type: 'ed25519_signature', public_key: `0x${bytesToHex(key.publicKey)}`, signature: `0x${bytesToHex(sig.bytes)}` },
        };
        return { networkId: APTOS_NETWORK, serialized: JSON.stringify(submission), txHash };
      },
      APTOS_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: APTOS_NETWORK,
      chainLabel: APTOS_LABEL,
      tx,
      options,
      endpoints: () => aptosEndpoints(this.opts.api),
      request: () => {
        if (typeof tx.serialized !== 'string') throw fail('Not an Aptos transaction this wallet signed', WalletErrorCode.SIGNING_FAILED);
        const body = tx.serialized;
        return { method: 'POST', path: '/transactions', body };
      },
      classify: (answer) => classifyAptosBroadcast(answer, tx.txHash ?? ''),
      api: this.opts.api,
      hashForm: lowerHash,
      // The id is the SHA3-256 of the prefixed signed transaction, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    if (typeof txHash !== 'string' || !/^0x[0-9a-fA-F]{64}$/.test(txHash)) {
      return Promise.resolve(err(invalidTxIdFailure({ chain: APTOS_NETWORK, what: 'an Aptos transaction hash', txHash: String(txHash) })));
    }
    return runStatusLookup(APTOS_NETWORK, async (): Promise<TransactionStatus> => {
      const t = await fetchAptosTx(txHash.toLowerCase(), this.opts.api);
      if (!t) return { kind: 'not_found' };
      if (t.type === 'pending_transaction') return { kind: 'pending' };
      if (t.success === true) return { kind: 'confirmed' };
      return { kind: 'failed', reason: sanitizeTechnicalLine(t.vm_status ?? 'failed') };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    if (!this.validateAddress(address)) return Promise.resolve(err(fail('Invalid Aptos address', WalletErrorCode.INVALID_ADDRESS)));
    return wrapAsync(() => fetchAptosHistory(address, limit, this.opts.api), APTOS_NETWORK, WalletErrorCode.PROVIDER_UNAVAILABLE);
  }

  /** The most each level's fee can be for an APT transfer to an existing account, or for a token transfer. */
  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const maxGas = aptosTokenOf(params) ? APTOS_MAX_GAS_NEW_ACCOUNT : APTOS_MAX_GAS_EXISTING;
        const prices = await fetchAptosGasPrices(this.opts.api);
        const option = (level: FeeLevel) => {
          const p = prices[level] > APTOS_MIN_GAS_PRICE ? prices[level] : APTOS_MIN_GAS_PRICE;
          const fee = p * maxGas;
          return { fee: apt(fee), feeRaw: fee.toString(), timeEstimate: '~1 sec' };
        };
        return { slow: option('slow'), medium: option('medium'), fast: option('fast') };
      },
      APTOS_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
