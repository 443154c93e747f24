import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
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
import { anyValue, maybe, maybeString, objectOf, readObject } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, readJsonRpcError, reasonByPattern } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import { err, type Result } from '../../core/errors/result';
import { invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, sameExactId } from '../broadcast';
import {
  dryRunSuiTransaction,
  fetchSuiBalance,
  fetchSuiCoinBalance,
  fetchSuiCoinDecimals,
  fetchSuiCoins,
  fetchSuiGasPrice,
  fetchSuiTx,
  normalizeSuiCoinType,
  suiEndpoints,
  SuiAnswerRefused,
  type SuiApiOptions,
  type SuiBalanceChange,
  type SuiCoin,
} from './api';
import { ChainDecimalsReads, tokenRegistry, type TokenRecord } from '../tokens';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { fetchSuiHistory } from './history';
import { encodeSuiCoinTransfer, encodeSuiTransfer, parseSuiStructTag, suiAddressBytes, suiSerializedSignature, suiSigningDigest, suiTxDigest } from './bcs';
import {
  SUI_COIN_TYPE,
  SUI_DECIMALS,
  SUI_LABEL,
  SUI_MAX_GAS_COINS,
  SUI_MAX_GAS_PRICE,
  SUI_NETWORK,
  SUI_SYMBOL,
  SUI_TOKEN_ID,
  SUI_TRANSFER_GAS_BUDGET,
} from './constants';

/*
 * SUI transfers as a programmable transaction that splits the amount off
 * the gas coin and transfers it. The gas coin is the merge of the coins the
 * transaction pays with, so the selected coins must cover the amount and
 * the gas budget together; Sui takes the real cost and leaves the rest of
 * the budget in the sender's coin. Signed with the account's Ed25519 key
 * over BLAKE2b-256 of the transaction intent.
 *
 * The registry's Sui tokens (USDC) move from the owner's coins of their type:
 * the largest coins that cover the amount, merged into the first when there
 * are several, then 0x2::pay::split_and_transfer typed with the token's coin
 * type, the gas paid from separate SUI coins. The coins are the node's
 * answer; the type argument is the wallet's own, so coins of another type
 * in their place make the chain refuse the call and nothing moves. Before
 * anything is signed the node's dry run of the exact bytes must show the
 * amount leaving the sender and reaching the recipient in that coin type,
 * and nothing else moving but the sender's gas.
 *
 * A token outside the registry (discovered arriving, named by the relay) is
 * counted in the decimals of its coin type's metadata on the chain, never in
 * the relay's figure; one without readable metadata is not shown or sent.
 */

export interface SuiTransferRaw {
  kind: 'sui-transfer';
  sender: string;
  recipient: string;
  amount: string;
  gasPrice: string;
  gasBudget: string;
  gasPayment: Array<{ objectId: string; version: string; digest: string }>;
  /** The coin type sent when it is a token, with the owner's coins of it; absent for SUI. */
  coinType?: string;
  coins?: Array<{ objectId: string; version: string; digest: string }>;
}

const uint = z.string().regex(/^\d+$/);
const addr = z.string().regex(/^0x[0-9a-f]{64}$/);
const RawSchema = z.object({
  kind: z.literal('sui-transfer'),
  sender: addr,
  recipient: addr,
  amount: uint,
  gasPrice: uint,
  gasBudget: uint,
  gasPayment: z
    .array(z.object({ objectId: addr, version: uint, digest: z.string() }))
    .min(1)
    .max(SUI_MAX_GAS_COINS),
  coinType: z.string().optional(),
  coins: z
    .array(z.object({ objectId: addr, version: uint, digest: z.string() }))
    .min(1)
    .max(SUI_MAX_GAS_COINS)
    .optional(),
});

export interface SuiAdapterOptions {
  api?: SuiApiOptions;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, SUI_NETWORK);
}

const sui = (raw: bigint) => formatRawAmount(raw, SUI_DECIMALS);

export function normalizeSuiAddress(text: unknown): string | null {
  if (typeof text !== 'string' || !/^0x[0-9a-fA-F]{64}$/.test(text)) return null;
  return text.toLowerCase();
}

export function suiAddressOf(publicKey: Uint8Array): string {
  return `0x${bytesToHex(suiAddressBytes(publicKey))}`;
}

/** The gas budget for a gas price: the transfer budget, or more when gas is dear. */
export function suiGasBudget(gasPrice: bigint): bigint {
  const floor = gasPrice * 2_000n;
  return floor > SUI_TRANSFER_GAS_BUDGET ? floor : SUI_TRANSFER_GAS_BUDGET;
}

/** The gas budget of a node's gas price, refused (with the most the fee could be) above this wallet's bound. */
function boundedSuiGasBudget(gasPrice: bigint): bigint {
  const budget = suiGasBudget(gasPrice);
  if (gasPrice > SUI_MAX_GAS_PRICE) {
    throw fail(
      `The Sui network fee could be up to ${sui(budget)} SUI, which is unusually high, so the transfer was stopped before signing.`,
      WalletErrorCode.FEE_TOO_HIGH,
    );
  }
  return budget;
}

/**
 * Gas coins that together cover `need`, largest first and at most
 * `SUI_MAX_GAS_COINS`; null when the largest coins cannot.
 */
export function selectSuiGasCoins(coins: readonly SuiCoin[], need: bigint): SuiCoin[] | null {
  const sorted = [...coins].sort((a, b) => (a.balance === b.balance ? 0 : a.balance > b.balance ? -1 : 1));
  const picked: SuiCoin[] = [];
  let sum = 0n;
  for (const c of sorted) {
    if (sum >= need || picked.length >= SUI_MAX_GAS_COINS) break;
    picked.push(c);
    sum += c.balance;
  }
  return sum >= need ? picked : null;
}

const objectRefs = (refs: SuiTransferRaw['gasPayment']) =>
  refs.map((c) => ({ objectId: hexToBytes(c.objectId.slice(2)), version: BigInt(c.version), digest: c.digest }));

const UNREADABLE_COIN_TYPE = "This token can't be sent on Sui: its coin type does not read as a Move type";

/** The bytes a transfer signs; a token transfer whose coin type does not parse is refused. */
export function suiTransferBytes(raw: SuiTransferRaw): Uint8Array {
  const fields = {
    sender: hexToBytes(raw.sender.slice(2)),
    recipient: hexToBytes(raw.recipient.slice(2)),
    amount: BigInt(raw.amount),
    gasPrice: BigInt(raw.gasPrice),
    gasBudget: BigInt(raw.gasBudget),
    gasPayment: objectRefs(raw.gasPayment),
  };
  if (raw.coinType === undefined) return encodeSuiTransfer(fields);
  if (!raw.coins) throw new Error('a Sui token transfer names the coins it moves');
  const coinType = parseSuiStructTag(raw.coinType);
  if (!coinType) throw fail(UNREADABLE_COIN_TYPE, WalletErrorCode.INVALID_CONFIGURATION);
  return encodeSuiCoinTransfer({ ...fields, coinType, coins: objectRefs(raw.coins) });
}

/** The registry's Sui tokens, each by its normalized coin type. */
function suiTokens(): Array<{ token: TokenRecord; coinType: string }> {
  return tokenRegistry
    .getAll()
    .filter((t) => t.networkId === SUI_NETWORK && !t.isNative)
    .flatMap((t) => {
      const coinType = normalizeSuiCoinType(t.contractAddress);
      return coinType ? [{ token: t, coinType }] : [];
    });
}

const UNKNOWN_TOKEN = "This token can't be sent on Sui: its coin type is not the one this wallet knows for it";

/**
 * The token a send asks for: null for SUI, else the registry's Sui token with
 * its coin type. A coin type that is not the registry's for that token (as a
 * tampered balance answer could carry) is refused, so only a known coin moves.
 */
export function suiTokenOf(params: { tokenId?: string | null; contractAddress?: string | null }): { token: TokenRecord; coinType: string } | null {
  const requested = (params.tokenId ?? '').trim();
  const contract = (params.contractAddress ?? '').trim();
  if (contract === '' && (requested === '' || requested === SUI_TOKEN_ID)) return null;
  const known = suiTokens();
  const byId = requested === '' ? undefined : known.find((k) => k.token.id === requested);
  if (requested !== '' && !byId) {
    throw fail(
      `Sending tokens on ${SUI_LABEL} is supported for ${known.map((k) => k.token.symbol).join(' and ')} only.`,
      WalletErrorCode.INVALID_CONFIGURATION,
    );
  }
  const want = contract === '' ? null : normalizeSuiCoinType(contract);
  if (contract !== '' && want === null) throw fail(UNKNOWN_TOKEN, WalletErrorCode.INVALID_CONFIGURATION);
  const found = byId ?? known.find((k) => k.coinType === want);
  if (!found || (want !== null && found.coinType !== want)) throw fail(UNKNOWN_TOKEN, WalletErrorCode.INVALID_CONFIGURATION);
  return found;
}

const SUI_TYPE = normalizeSuiCoinType(SUI_COIN_TYPE)!;

/**
 * Whether a dry run's balance changes are exactly those of the token transfer:
 * the amount leaving the sender and reaching the recipient in the coin type,
 * and the sender's SUI changing by no more than the gas budget. Any other
 * owner or coin type, or another amount, fails.
 */
export function suiTokenChangesMatch(
  changes: readonly SuiBalanceChange[],
  t: { sender: string; recipient: string; coinType: string; amount: bigint; gasBudget: bigint },
): boolean {
  const net = new Map<string, bigint>();
  for (const c of changes) {
    if (c.owner === null || c.coinType === null) return false;
    const k = `${c.owner} ${c.coinType}`;
    net.set(k, (net.get(k) ?? 0n) + c.amount);
  }
  const expected = new Map<string, bigint>();
  if (t.sender !== t.recipient) {
    expected.set(`${t.sender} ${t.coinType}`, -t.amount);
    expected.set(`${t.recipient} ${t.coinType}`, t.amount);
  }
  const gasKey = `${t.sender} ${SUI_TYPE}`;
  for (const [k, v] of net) {
    if (k === gasKey) {
      if (v < -t.gasBudget) return false;
      continue;
    }
    if (v !== (expected.get(k) ?? 0n)) return false;
  }
  for (const [k, v] of expected) if (net.get(k) !== v) return false;
  return true;
}

export const SUI_DRY_RUN_FAILED = "The Sui network's trial run of this transfer failed, so nothing was signed. Check the balance and try again.";
export const SUI_DRY_RUN_MISMATCH = "The Sui network's trial run of this transfer moves other amounts than the ones shown, so nothing was signed.";

const SUI_REASONS: ReadonlyArray<[RegExp, RejectReason]> = [
  [/InsufficientGas|InsufficientCoinBalance|GasBalanceTooLow|insufficient/i, 'insufficient_funds'],
  [/GasPriceUnderRGP|gas price .* below/i, 'fee_too_low'],
  [/signature/i, 'bad_signature'],
  [/ObjectVersionUnavailableForConsumption|not available for consumption|already locked|ObjectLocked|equivocat/i, 'nonce_conflict'],
  [/Deserialize|malformed|Invalid params/i, 'malformed'],
];

const ExecuteAnswer = objectOf({
  result: maybe(
    objectOf({
      digest: maybeString,
      effects: maybe(objectOf({ status: maybe(objectOf({ status: anyValue, error: anyValue })) })),
    }),
  ),
});

/** Judges a fullnode's answer to sui_executeTransactionBlock. */
export function classifySuiBroadcast(a: Answer, localDigest: string): Verdict {
  const json = readObject(ExecuteAnswer, a.json);
  if (json) {
    const r = json.result;
    if (r) {
      const digest = r.digest ?? localDigest;
      const status = r.effects?.status;
      if (status && status.status === 'failure') {
        return {
          kind: 'rejected',
          reason: 'other',
          feeCharged: true,
          txHash: digest,
          nodeMessage: sanitizeTechnicalLine(String(status.error ?? 'failure')).slice(0, 240),
        };
      }
      return { kind: 'accepted', txHash: digest };
    }
    const e = readJsonRpcError(json);
    if (e) {
      const message = sanitizeTechnicalLine(String(e.message ?? '')).slice(0, 240);
      const reason = reasonByPattern(SUI_REASONS, message);
      if (reason) return { kind: 'rejected', reason, nodeMessage: message };
      if (/timed out|timeout/i.test(message)) return { kind: 'ambiguous', detail: message };
      return { kind: 'unrecognized', nodeMessage: message || 'error' };
    }
  }
  return fallbackVerdict(a.status, sanitizeTechnicalLine(a.bodyText).slice(0, 160) || `HTTP ${a.status}`);
}

const refsOf = (coins: readonly SuiCoin[]) => coins.map((c) => ({ objectId: c.objectId, version: c.version.toString(), digest: c.digest }));

/** A read that found no provider: it fails the whole read rather than leave the token out. */
function unreachable(e: unknown): e is WalletError {
  return e instanceof WalletError && e.code === WalletErrorCode.PROVIDER_UNAVAILABLE;
}

export class SuiAdapter implements ChainAdapter {
  readonly networkId = SUI_NETWORK;

  constructor(private readonly opts: SuiAdapterOptions = {}) {}

  /** Decimals read from coin metadata, by normalized coin type. */
  private readonly coinDecimals = new ChainDecimalsReads(SUI_NETWORK);

  /** A token's decimals: the registry's for a listed token; a token outside it is asked of its coin metadata. */
  private tokenDecimals(token: TokenRecord, coinType: string): Promise<number> {
    if (token.origin === undefined) return Promise.resolve(token.decimals);
    return this.coinDecimals.of(coinType, token.contractAddress ?? coinType, this.opts.api?.mode ?? currentNetworkMode(), () =>
      fetchSuiCoinDecimals(coinType, this.opts.api),
    );
  }

  /**
   * A token's balance entry; null when the node's answer shows it cannot be
   * read. A node that cannot be reached fails the whole read, so that the
   * network's last balances stay on screen as not refreshed instead of the
   * token vanishing as if it held nothing.
   */
  private async tokenEntry(owner: string, { token: t, coinType }: { token: TokenRecord; coinType: string }): Promise<BalanceEntry | null> {
    try {
      const [raw, decimals] = await Promise.all([fetchSuiCoinBalance(owner, t.contractAddress ?? '', this.opts.api), this.tokenDecimals(t, coinType)]);
      return { tokenId: t.id, symbol: t.symbol, balance: formatRawAmount(raw, decimals), balanceRaw: raw.toString(), contractAddress: t.contractAddress ?? '' };
    } catch (e) {
      if (unreachable(e)) throw e;
      console.warn(`[sui] ${t.symbol} balance unreadable:`, e instanceof Error ? e.message : e);
      return null;
    }
  }

  deriveAddress(publicKey: Uint8Array): string {
    return suiAddressOf(publicKey);
  }

  validateAddress(address: string): boolean {
    return normalizeSuiAddress(address) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const a = normalizeSuiAddress(address);
        if (!a) throw fail('Invalid Sui address', WalletErrorCode.INVALID_ADDRESS);
        const [mist, held] = await Promise.all([fetchSuiBalance(a, this.opts.api), Promise.all(suiTokens().map((k) => this.tokenEntry(a, k)))]);
        const native: BalanceEntry = { tokenId: SUI_TOKEN_ID, symbol: SUI_SYMBOL, balance: sui(mist), balanceRaw: mist.toString() };
        return [native, ...held.filter((x): x is BalanceEntry => x !== null)];
      },
      SUI_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const token = suiTokenOf(params);
      // A memo would be dropped silently, and an exchange deposit without its memo can be lost.
      if ((params.memo ?? '').trim() !== '') throw fail('A Sui transfer cannot carry a memo', WalletErrorCode.BUILD_FAILED);
      const from = normalizeSuiAddress(params.from);
      const to = normalizeSuiAddress(params.to);
      if (!from) throw fail('Invalid Sui sender address', WalletErrorCode.INVALID_ADDRESS);
      if (!to) throw fail('Invalid Sui recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (token) return this.buildTokenTransfer(from, to, params.amount, token);
      const amount = sendUnits(params.amount, { decimals: SUI_DECIMALS, symbol: SUI_SYMBOL, chain: SUI_NETWORK });
      const [price, { coins, complete }] = await Promise.all([fetchSuiGasPrice(this.opts.api), fetchSuiCoins(from, this.opts.api)]);
      const budget = boundedSuiGasBudget(price);
      const need = amount + budget;
      const picked = selectSuiGasCoins(coins, need);
      if (!picked) {
        const total = coins.reduce((s, c) => s + c.balance, 0n);
        if (total >= need || !complete) {
          throw fail(
            `This SUI is spread over more than ${SUI_MAX_GAS_COINS} coins, more than one transaction can pay with. Send a smaller amount first to merge them`,
            WalletErrorCode.BUILD_FAILED,
          );
        }
        throw fail(
          `Not enough SUI: this needs ${sui(need)} SUI with the gas budget and the account holds ${sui(total)} SUI`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      const raw: SuiTransferRaw = {
        kind: 'sui-transfer',
        sender: from,
        recipient: to,
        amount: amount.toString(),
        gasPrice: price.toString(),
        gasBudget: budget.toString(),
        gasPayment: refsOf(picked),
      };
      return { networkId: SUI_NETWORK, raw, estimatedFee: sui(budget), estimatedFeeRaw: budget.toString() };
    }, SUI_NETWORK);
  }

  private async buildTokenTransfer(
    from: string,
    to: string,
    amountText: string,
    { token, coinType }: { token: TokenRecord; coinType: string },
  ): Promise<UnsignedTransaction> {
    let decimals: number;
    try {
      decimals = await this.tokenDecimals(token, coinType);
    } catch (e) {
      if (unreachable(e)) throw e;
      throw fail(
        `${token.symbol} can't be sent: its coin type on Sui does not say how many decimals it has, so the amount can't be counted`,
        WalletErrorCode.INVALID_CONFIGURATION,
      );
    }
    const units = (raw: bigint) => `${formatRawAmount(raw, decimals)} ${token.symbol}`;
    const amount = sendUnits(amountText, { decimals, symbol: token.symbol, chain: SUI_NETWORK, max: (1n << 64n) - 1n });
    const api = this.opts.api;
    const [price, gas, held] = await Promise.all([
      fetchSuiGasPrice(api),
      fetchSuiCoins(from, api),
      fetchSuiCoins(from, api, token.contractAddress ?? coinType),
    ]);
    const budget = boundedSuiGasBudget(price);
    const coins = selectSuiGasCoins(held.coins, amount);
    if (!coins) {
      const total = held.coins.reduce((s, c) => s + c.balance, 0n);
      if (total >= amount || !held.complete) {
        throw fail(
          `This ${token.symbol} is spread over more than ${SUI_MAX_GAS_COINS} coins, more than one transaction can move. Send a smaller amount first to merge them`,
          WalletErrorCode.BUILD_FAILED,
        );
      }
      throw fail(`Not enough ${token.symbol}: this sends ${units(amount)} and the account holds ${units(total)}`, WalletErrorCode.INSUFFICIENT_FUNDS);
    }
    const gasCoins = selectSuiGasCoins(gas.coins, budget);
    if (!gasCoins) {
      const total = gas.coins.reduce((s, c) => s + c.balance, 0n);
      throw fail(
        `Not enough SUI for the network fee: it can be up to ${sui(budget)} SUI and the account holds ${sui(total)} SUI`,
        WalletErrorCode.INSUFFICIENT_FUNDS,
      );
    }
    const raw: SuiTransferRaw = {
      kind: 'sui-transfer',
      sender: from,
      recipient: to,
      amount: amount.toString(),
      gasPrice: price.toString(),
      gasBudget: budget.toString(),
      gasPayment: refsOf(gasCoins),
      coinType,
      coins: refsOf(coins),
    };
    let run: Awaited<ReturnType<typeof dryRunSuiTransaction>>;
    try {
      run = await dryRunSuiTransaction(suiTransferBytes(raw), api);
    } catch (e) {
      // The node refused to run it (coins that are not the sender's, spent or unknown objects).
      if (e instanceof Error && e.name === 'RpcError') throw new SuiAnswerRefused(SUI_DRY_RUN_FAILED);
      throw e;
    }
    if (!run.ok) throw new SuiAnswerRefused(SUI_DRY_RUN_FAILED);
    if (!suiTokenChangesMatch(run.changes, { sender: from, recipient: to, coinType, amount, gasBudget: budget }))
      throw new SuiAnswerRefused(SUI_DRY_RUN_MISMATCH);
    return { networkId: SUI_NETWORK, raw, estimatedFee: sui(budget), estimatedFeeRaw: budget.toString() };
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== SUI_NETWORK) throw fail('Not a Sui transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        if ((raw.coinType === undefined) !== (raw.coins === undefined)) throw fail('Not a Sui transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        if (raw.coinType !== undefined && !suiTokens().some((k) => k.coinType === raw.coinType)) throw fail(UNKNOWN_TOKEN, WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(SUI_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 32) throw fail('The signer gave no Ed25519 key for Sui', WalletErrorCode.SIGNING_FAILED);
        if (suiAddressOf(key.publicKey) !== raw.sender) throw fail("The transaction is not from this wallet's Sui address", WalletErrorCode.SIGNING_FAILED);
        const bytes = suiTransferBytes(raw);
        const digest = suiSigningDigest(bytes);
        const sig = await signer.signDigest(SUI_NETWORK, accountIndex, digest);
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64 || !ed25519.verify(sig.bytes, digest, key.publicKey)) {
          throw fail('The signer answered no valid Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        }
        const serialized = JSON.stringify({ txBytes: base64.encode(bytes), signature: base64.encode(suiSerializedSignature(sig.bytes, key.publicKey)) });
        return { networkId: SUI_NETWORK, serialized, txHash: suiTxDigest(bytes) };
      },
      SUI_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: SUI_NETWORK,
      chainLabel: SUI_LABEL,
      tx,
      options,
      endpoints: () => suiEndpoints(this.opts.api),
      request: () => {
        const signed = z.object({ txBytes: z.string(), signature: z.string() }).safeParse(JSON.parse(String(tx.serialized)));
        if (!signed.success) throw fail('Not a Sui transaction this wallet signed', WalletErrorCode.SIGNING_FAILED);
        const body = JSON.stringify({
          jsonrpc: '2.0',
          id: 1,
          method: 'sui_executeTransactionBlock',
          params: [signed.data.txBytes, [signed.data.signature], { showEffects: true }, 'WaitForEffectsCert'],
        });
        return { method: 'POST', path: '', body };
      },
      classify: (answer) => classifySuiBroadcast(answer, tx.txHash ?? ''),
      api: this.opts.api,
      // The id is the digest of the intent-wrapped transaction data, so a node cannot name another.
      sameId: sameExactId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    let length = 0;
    try {
      length = base58.decode(String(txHash)).length;
    } catch {
      length = 0;
    }
    if (length !== 32) return Promise.resolve(err(invalidTxIdFailure({ chain: SUI_NETWORK, what: 'a Sui transaction digest', txHash: String(txHash) })));
    return runStatusLookup(SUI_NETWORK, async (): Promise<TransactionStatus> => {
      const t = await fetchSuiTx(txHash, this.opts.api);
      if (!t) return { kind: 'not_found' };
      const status = t.effects?.status;
      if (!status) return { kind: 'pending' };
      if (status.status === 'success') return { kind: 'confirmed' };
      return { kind: 'failed', reason: sanitizeTechnicalLine(status.error ?? status.status) };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    if (!this.validateAddress(address)) return Promise.resolve(err(fail('Invalid Sui address', WalletErrorCode.INVALID_ADDRESS)));
    const n = Math.max(1, Math.min(50, Math.floor(limit)));
    return wrapAsync(() => fetchSuiHistory(address, n, this.opts.api), SUI_NETWORK, WalletErrorCode.PROVIDER_UNAVAILABLE);
  }

  /** The gas budget: the most a transfer can cost. */
  estimateFee(_params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const budget = suiGasBudget(await fetchSuiGasPrice(this.opts.api));
        const option = { fee: sui(budget), feeRaw: budget.toString(), timeEstimate: '~1 sec' };
        return { slow: option, medium: option, fast: option };
      },
      SUI_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
