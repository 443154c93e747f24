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
} from '../chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyValue, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, reasonByCode } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import type { Result } from '../../core/errors/result';
import { WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, lookUpHexTransaction, lowerHash, sameHexId } from '../broadcast';
import { decodeTronAddress, tronAddressOf } from './address';
import {
  addressWord,
  fetchBandwidth,
  fetchCallEnergy,
  fetchEnergy,
  fetchFeeParams,
  fetchNowBlock,
  fetchTrc20Balance,
  fetchTrc20Decimals,
  fetchTronBalance,
  tronEndpoints,
  tronPost,
  type TronApiOptions,
  type TronBandwidth,
  type TronFeeParams,
} from './api';
import {
  BANDWIDTH_OVERHEAD_BYTES,
  TRC20_FEE_LIMIT_MARGIN_PCT,
  TRC20_FEE_LIMIT_MAX_SUN,
  TRON_EXPIRATION_MS,
  TRON_LABEL,
  TRON_NETWORK,
  TRON_NOTE_MAX_BYTES,
  TRX_DECIMALS,
  TRX_SYMBOL,
  TRX_TOKEN_ID,
} from './constants';
import { fetchTrc20History, fetchTrxHistory } from './history';
import { encodeTransaction, encodeTransferRaw, encodeTriggerRaw, type TronTransferFields, type TronTriggerFields } from './proto';
import { ChainDecimalsReads, tokenRegistry, type TokenRecord } from '../tokens';
import { currentNetworkMode } from '../../core/stores/networkMode';

/*
 * TRX transfers (TransferContract) built locally as protobuf raw data on a
 * recent reference block, with an optional note in the raw data's "data"
 * field. The transaction id is SHA-256 of the raw data; the signer answers a
 * recoverable secp256k1 signature over it, sent as r‖s‖(recovery id + 27).
 * TRON burns TRX for bandwidth an account lacks and for activating a new
 * recipient; a send the balance cannot carry with those burns is refused
 * before signing.
 *
 * TRC-20 transfers of the registry's TRON tokens (USDT) are contract calls
 * (TriggerSmartContract) of transfer(address,uint256). Their energy comes
 * from a dry run on the node (which includes the storage of a first balance
 * for a recipient that never held the token; TRON charges no activation for
 * a token transfer); energy the account has not staked is burnt at the
 * network's energy price, and the fee limit is that burn with a margin,
 * never above 100 TRX.
 *
 * A token outside the registry (discovered arriving, named by the relay) is
 * counted in the decimals its contract answers, never in the relay's figure:
 * a wrong figure would show a wrong balance and send 10^k times the amount
 * typed. A token whose contract does not answer them is not shown or sent.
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

/** An unsigned TRC-20 transfer: a call of the token contract with the transfer's ABI data. */
export interface TronTrc20Raw {
  kind: 'tron-trc20';
  owner: string;
  /** The token contract. */
  contract: string;
  /** The recipient and amount (base units), repeated from the call data for the summary. */
  to: string;
  amount: string;
  /** transfer(address,uint256) call data, hex. */
  data: string;
  /** The most TRX (sun) the call may burn for energy. */
  feeLimit: string;
  refBlockBytes: string;
  refBlockHash: string;
  expiration: string;
  timestamp: string;
}

const Trc20Schema = z.object({
  kind: z.literal('tron-trc20'),
  owner: z.string(),
  contract: z.string(),
  to: z.string(),
  amount: z.string().regex(/^\d+$/),
  data: z.string().regex(/^a9059cbb[0-9a-f]{128}$/),
  feeLimit: z.string().regex(/^\d+$/),
  refBlockBytes: z.string().regex(/^[0-9a-f]{4}$/),
  refBlockHash: z.string().regex(/^[0-9a-f]{16}$/),
  expiration: z.string().regex(/^\d+$/),
  timestamp: z.string().regex(/^\d+$/),
});

const TRANSFER_SELECTOR = 'a9059cbb';
const UINT256_MAX = (1n << 256n) - 1n;

/** The call data of transfer(to, amount). */
export function trc20TransferData(to: Uint8Array, amount: bigint): string {
  return TRANSFER_SELECTOR + addressWord(to) + amount.toString(16).padStart(64, '0');
}

/** The encoder's fields of a TRC-20 raw record; the call data must name the recipient and amount the record names. */
export function trc20Fields(raw: TronTrc20Raw): TronTriggerFields {
  const owner = decodeTronAddress(raw.owner);
  const contract = decodeTronAddress(raw.contract);
  const to = decodeTronAddress(raw.to);
  if (!owner || !contract || !to) throw fail('The transfer names an unreadable TRON address', WalletErrorCode.SIGNING_FAILED);
  if (raw.data !== trc20TransferData(to, BigInt(raw.amount))) throw fail('The call data does not match the transfer', WalletErrorCode.SIGNING_FAILED);
  return {
    refBlockBytes: hexToBytes(raw.refBlockBytes),
    refBlockHash: hexToBytes(raw.refBlockHash),
    expiration: BigInt(raw.expiration),
    timestamp: BigInt(raw.timestamp),
    owner,
    contract,
    data: hexToBytes(raw.data),
    feeLimit: BigInt(raw.feeLimit),
  };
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
  /** Waits between reads of a transaction's outcome (tests answer at once). */
  sleep?: (ms: number) => Promise<void>;
}

/** A transaction a block holds: whether its contract ran, its result text, and the TRX it burnt from the owner (sun). */
export interface TronSettled {
  success: boolean;
  result: string;
  burntSun: bigint;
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

const BroadcastAnswer = objectOf({ txid: maybeString, result: anyValue, code: maybeString, message: anyValue });

/** Judges a node's answer to /wallet/broadcasthex. */
export function classifyTronBroadcast(a: Answer): Verdict {
  const json = readFields(BroadcastAnswer, a.json);
  const txid = json.txid?.toLowerCase() ?? '';
  if (json.result === true) return { kind: 'accepted', txHash: txid };
  const code = json.code ?? '';
  const message = sanitizeTechnicalLine([code, nodeText(json.message)].filter(Boolean).join(': ')) || `HTTP ${a.status}`;
  const reason = reasonByCode(CODE_REASONS, code);
  if (reason === 'already_known') return txid ? { kind: 'already_known', txHash: txid } : { kind: 'already_known' };
  if (reason === 'unavailable') return { kind: 'node_unavailable', detail: message };
  if (reason) return { kind: 'rejected', reason, nodeMessage: message };
  if (code === 'CONTRACT_VALIDATE_ERROR') {
    const insufficient = /balance is not sufficient|insufficient/i.test(message);
    return { kind: 'rejected', reason: insufficient ? 'insufficient_funds' : 'other', nodeMessage: message };
  }
  return fallbackVerdict(a.status, message, message);
}

const Receipt = objectOf({ result: maybeString });

/** The registry's TRC-20 tokens. */
function trc20Tokens(): TokenRecord[] {
  return tokenRegistry.getAll().filter((t) => t.networkId === TRON_NETWORK && !t.isNative && decodeTronAddress(t.contractAddress ?? '') !== null);
}

/** The TRC-20 token a transfer names, null for TRX; a token the registry does not list is refused. */
function tokenOf(params: Pick<TransferParams, 'contractAddress' | 'tokenId'> | undefined): TokenRecord | null {
  const contract = (params?.contractAddress ?? '').trim();
  const id = params?.tokenId ?? '';
  if (contract === '' && (id === '' || id === TRX_TOKEN_ID)) return null;
  const token = contract !== '' ? trc20Tokens().find((t) => t.contractAddress === contract) : trc20Tokens().find((t) => t.id === id);
  if (!token || (id !== '' && id !== token.id))
    throw fail(`Only the TRON tokens Qarn lists can be sent; ${contract || id} is not one of them`, WalletErrorCode.INVALID_CONFIGURATION);
  return token;
}

export class TronAdapter implements ChainAdapter {
  readonly networkId = TRON_NETWORK;

  constructor(private readonly opts: TronAdapterOptions = {}) {}

  /** Decimals read from token contracts. */
  private readonly contractDecimals = new ChainDecimalsReads(TRON_NETWORK);

  /** A token's decimals: the registry's for a listed token; a token outside it is asked of its contract. */
  private tokenDecimals(token: TokenRecord, owner: string): Promise<number> {
    if (token.origin === undefined) return Promise.resolve(token.decimals);
    const contract = token.contractAddress ?? '';
    return this.contractDecimals.of(contract, contract, this.api?.mode ?? currentNetworkMode(), () => fetchTrc20Decimals(contract, owner, this.api));
  }

  /** The decimals an amount of a token to send is read in; a contract that does not answer them stops the send. */
  private async sendDecimals(token: TokenRecord, owner: string): Promise<number> {
    try {
      return await this.tokenDecimals(token, owner);
    } catch (e) {
      if (e instanceof WalletError && e.code === WalletErrorCode.PROVIDER_UNAVAILABLE) throw e;
      throw fail(
        `${token.symbol} can't be sent: its TRON contract does not say how many decimals it has, so the amount can't be counted`,
        WalletErrorCode.INVALID_CONFIGURATION,
      );
    }
  }

  /**
   * A token's balance entry; null when its contract does not answer as a
   * token. A node that cannot be reached fails the whole read, so that the
   * network's last balances stay on screen as not refreshed instead of the
   * token vanishing as if it held nothing.
   */
  private async tokenEntry(t: TokenRecord, address: string, owner: Uint8Array): Promise<BalanceEntry | null> {
    try {
      const [raw, decimals] = await Promise.all([fetchTrc20Balance(t.contractAddress ?? '', address, owner, this.api), this.tokenDecimals(t, address)]);
      return { tokenId: t.id, symbol: t.symbol, balance: formatRawAmount(raw, decimals), balanceRaw: raw.toString(), contractAddress: t.contractAddress ?? '' };
    } catch (e) {
      if (e instanceof WalletError && e.code === WalletErrorCode.PROVIDER_UNAVAILABLE) throw e;
      console.warn(`[tron] ${t.symbol} balance unreadable:`, e instanceof Error ? e.message : e);
      return null;
    }
  }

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
        const owner = decodeTronAddress(address)!;
        const [balance, tokens] = await Promise.all([
          fetchTronBalance(address, this.api),
          Promise.all(trc20Tokens().map((t) => this.tokenEntry(t, address, owner))),
        ]);
        const native: BalanceEntry = { tokenId: TRX_TOKEN_ID, symbol: TRX_SYMBOL, balance: trx(balance ?? 0n), balanceRaw: (balance ?? 0n).toString() };
        return [native, ...tokens.filter((t): t is BalanceEntry => t !== null)];
      },
      TRON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const token = tokenOf(params);
      if (!this.validateAddress(params.from)) throw fail('Invalid TRON sender address', WalletErrorCode.INVALID_ADDRESS);
      const to = typeof params.to === 'string' ? params.to.trim() : '';
      if (!this.validateAddress(to)) throw fail('Invalid TRON recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (to === params.from) throw fail('A TRON account cannot send TRX to itself', WalletErrorCode.INVALID_ADDRESS);
      if (token) return this.buildTrc20(params.from, to, token, params);
      const amount = sendUnits(params.amount, { decimals: TRX_DECIMALS, symbol: TRX_SYMBOL, chain: TRON_NETWORK, max: INT64_MAX });
      const note = params.memo ?? '';
      if (new TextEncoder().encode(note).length > TRON_NOTE_MAX_BYTES)
        throw fail(`The note is longer than ${TRON_NOTE_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);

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

  /** What a TRC-20 transfer burns (energy not staked, and bandwidth not left) and its fee limit, from a dry run on the node. */
  private async trc20Cost(from: string, to: string, token: TokenRecord, amount: bigint): Promise<{ burn: bigint; feeLimit: bigint; energy: bigint }> {
    const toBytes = decodeTronAddress(to)!;
    const data = trc20TransferData(toBytes, amount);
    const [energy, staked, bandwidth, feeParams] = await Promise.all([
      fetchCallEnergy(from, token.contractAddress ?? '', 'transfer(address,uint256)', data.slice(8), this.api),
      fetchEnergy(from, this.api),
      fetchBandwidth(from, this.api),
      fetchFeeParams(this.api),
    ]);
    const energyBurn = (energy > staked.available ? energy - staked.available : 0n) * feeParams.energyPrice;
    // The raw data of a call is about 350 bytes with its signature.
    const size = 280n + BANDWIDTH_OVERHEAD_BYTES;
    const bandwidthBurn = tronBurn(size, bandwidth, feeParams, false);
    const feeLimit = (energy * feeParams.energyPrice * TRC20_FEE_LIMIT_MARGIN_PCT) / 100n;
    if (feeLimit > TRC20_FEE_LIMIT_MAX_SUN) {
      throw fail(
        `This ${token.symbol} transfer would need more than ${trx(TRC20_FEE_LIMIT_MAX_SUN)} TRX of energy, so it was stopped before signing`,
        WalletErrorCode.FEE_TOO_HIGH,
      );
    }
    return { burn: energyBurn + bandwidthBurn, feeLimit, energy };
  }

  /**
   * A TRC-20 transfer whose energy and bandwidth a sponsor provides: built and
   * checked like any other, except that this account's TRX need not cover the
   * burn. `alsoHeld` is what the account must hold beyond the amount (the
   * sponsor's fee, sent in a transfer of its own).
   */
  buildSponsoredTrc20(params: TransferParams, alsoHeld = 0n): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const token = tokenOf(params);
      if (!token) throw fail('Only TRON tokens are sent with a sponsor', WalletErrorCode.INVALID_CONFIGURATION);
      const to = typeof params.to === 'string' ? params.to.trim() : '';
      if (!this.validateAddress(params.from) || !this.validateAddress(to) || to === params.from)
        throw fail('Invalid TRON address', WalletErrorCode.INVALID_ADDRESS);
      return this.buildTrc20(params.from, to, token, params, { sponsored: true, alsoHeld });
    }, TRON_NETWORK);
  }

  private async buildTrc20(
    from: string,
    to: string,
    token: TokenRecord,
    params: TransferParams,
    o: { sponsored: boolean; alsoHeld: bigint } = { sponsored: false, alsoHeld: 0n },
  ): Promise<UnsignedTransaction> {
    if ((params.memo ?? '') !== '') throw fail(`A ${token.symbol} transfer from this wallet carries no note`, WalletErrorCode.INVALID_CONFIGURATION);
    const decimals = await this.sendDecimals(token, from);
    const amount = sendUnits(params.amount, { decimals, symbol: token.symbol, chain: TRON_NETWORK, max: UINT256_MAX });
    const contract = token.contractAddress ?? '';
    const [balance, held, block] = await Promise.all([
      fetchTronBalance(from, this.api),
      fetchTrc20Balance(contract, from, decodeTronAddress(from)!, this.api),
      fetchNowBlock(this.api),
    ]);
    if (balance === null) throw fail('This TRON account is not activated yet: it must receive TRX before it can send', WalletErrorCode.INSUFFICIENT_FUNDS);
    if (held < amount + o.alsoHeld) {
      throw fail(`Not enough ${token.symbol}: this account holds ${formatRawAmount(held, decimals)} ${token.symbol}`, WalletErrorCode.INSUFFICIENT_FUNDS);
    }
    const cost = await this.trc20Cost(from, to, token, amount);
    if (!o.sponsored && balance < cost.burn) {
      // Short only of the TRX to burn: a sponsor may lend the energy instead.
      throw new WalletError(
        `TRON burns ${trx(cost.burn)} TRX of energy and bandwidth for this ${token.symbol} transfer, and the account holds ${trx(balance)} TRX`,
        WalletErrorCode.INSUFFICIENT_GAS,
        TRON_NETWORK,
        undefined,
        { required: cost.burn.toString(), available: balance.toString(), symbol: TRX_SYMBOL },
      );
    }
    const number = new Uint8Array(8);
    new DataView(number.buffer).setBigUint64(0, block.number, false);
    const raw: TronTrc20Raw = {
      kind: 'tron-trc20',
      owner: from,
      contract,
      to,
      amount: amount.toString(),
      data: trc20TransferData(decodeTronAddress(to)!, amount),
      feeLimit: cost.feeLimit.toString(),
      refBlockBytes: bytesToHex(number.slice(6, 8)),
      refBlockHash: block.id.slice(16, 32),
      expiration: (block.timestamp + BigInt(TRON_EXPIRATION_MS)).toString(),
      timestamp: BigInt((this.opts.now ?? Date.now)()).toString(),
    };
    return { networkId: TRON_NETWORK, raw, estimatedFee: trx(cost.burn), estimatedFeeRaw: cost.burn.toString() };
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = z.union([RawSchema, Trc20Schema]).safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== TRON_NETWORK) throw fail('Not a TRON transfer this wallet built', WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(TRON_NETWORK, accountIndex);
        if (key.scheme !== 'secp256k1_recoverable' || key.publicKey.length !== 33)
          throw fail('The signer gave no secp256k1 key for TRON', WalletErrorCode.SIGNING_FAILED);
        if (this.deriveAddress(key.publicKey) !== parsed.data.owner)
          throw fail("The transfer is not from this wallet's TRON address", WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data.kind === 'tron-trc20' ? encodeTriggerRaw(trc20Fields(parsed.data)) : encodeTransferRaw(tronFields(parsed.data));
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
      // The id is the SHA-256 of raw_data, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  /**
   * The outcome of a transaction once a block holds it, read now and then every
   * `intervalMs` until `timeoutMs` has passed; null when none holds it by then
   * (a failed read counts as not yet).
   */
  async settledTransaction(
    txId: string,
    { timeoutMs = 45_000, intervalMs = 3_000 }: { timeoutMs?: number; intervalMs?: number } = {},
  ): Promise<TronSettled | null> {
    if (!/^[0-9a-fA-F]{64}$/.test(txId)) return null;
    const now = this.opts.now ?? Date.now;
    const sleep = this.opts.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
    const deadline = now() + timeoutMs;
    for (;;) {
      try {
        const info = await tronPost('/wallet/gettransactioninfobyid', { value: txId.toLowerCase() }, 'gettransactioninfobyid', this.api);
        if (typeof info.blockNumber === 'number' && String(info.id ?? '').toLowerCase() === txId.toLowerCase()) {
          const result = readFields(Receipt, info.receipt).result ?? (info.result === 'FAILED' ? 'FAILED' : 'SUCCESS');
          const burnt = typeof info.fee === 'number' && Number.isSafeInteger(info.fee) && info.fee >= 0 ? BigInt(info.fee) : 0n;
          return { success: result === 'SUCCESS' && info.result !== 'FAILED', result, burntSun: burnt };
        }
      } catch (e) {
        console.warn('[tron] transaction outcome unread, trying again:', e instanceof Error ? e.message : String(e));
      }
      if (now() + intervalMs > deadline) return null;
      await sleep(intervalMs);
    }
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
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid TRON address', WalletErrorCode.INVALID_ADDRESS);
        const n = Math.max(1, Math.min(200, Math.floor(limit)));
        const lists = await Promise.all([fetchTrxHistory(address, n, this.api), ...trc20Tokens().map((t) => fetchTrc20History(address, t, n, this.api))]);
        return lists
          .flat()
          .sort((a, b) => b.timestamp - a.timestamp)
          .slice(0, n);
      },
      TRON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const typical = 270n;
        const token = tokenOf(params);
        const from = this.validateAddress(params?.from) ? params.from : null;
        if (token && from && this.validateAddress(params?.to)) {
          const decimals = await this.sendDecimals(token, from);
          const amount = sendUnits(params.amount, { decimals, symbol: token.symbol, chain: TRON_NETWORK, max: UINT256_MAX });
          const cost = await this.trc20Cost(from, params.to.trim(), token, amount);
          const option = { fee: trx(cost.burn), feeRaw: cost.burn.toString(), timeEstimate: '~3 sec' };
          return { slow: option, medium: option, fast: option };
        }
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
