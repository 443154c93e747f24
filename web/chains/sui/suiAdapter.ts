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
} from '../../core/chains/chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import type { RejectReason } from '../../core/errors/rejectReasons';
import { err, ok, type Result } from '../../core/errors/result';
import { assertNativeOnlySend, invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../amounts';
import { broadcastToProviders } from '../broadcast';
import { fetchSuiBalance, fetchSuiCoinBalance, fetchSuiCoins, fetchSuiGasPrice, fetchSuiTx, suiEndpoints, type SuiApiOptions, type SuiCoin } from './api';
import { tokenRegistry } from '../tokens';
import { encodeSuiTransfer, suiAddressBytes, suiSerializedSignature, suiSigningDigest, suiTxDigest } from './bcs';
import { SUI_DECIMALS, SUI_LABEL, SUI_MAX_GAS_COINS, SUI_NETWORK, SUI_SYMBOL, SUI_TOKEN_ID, SUI_TRANSFER_GAS_BUDGET } from './constants';

/*
 * SUI transfers as a programmable transaction that splits the amount off
 * the gas coin and transfers it. The gas coin is the merge of the coins the
 * transaction pays with, so the selected coins must cover the amount and
 * the gas budget together; Sui takes the real cost and leaves the rest of
 * the budget in the sender's coin. Signed with the account's Ed25519 key
 * over BLAKE2b-256 of the transaction intent.
 */

export interface SuiTransferRaw {
  kind: 'sui-transfer';
  sender: string;
  recipient: string;
  amount: string;
  gasPrice: string;
  gasBudget: string;
  gasPayment: Array<{ objectId: string; version: string; digest: string }>;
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
  gasPayment: z.array(z.object({ objectId: addr, version: uint, digest: z.string() })).min(1).max(SUI_MAX_GAS_COINS),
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

export function suiTransferBytes(raw: SuiTransferRaw): Uint8Array {
  return encodeSuiTransfer({
    sender: hexToBytes(raw.sender.slice(2)),
    recipient: hexToBytes(raw.recipient.slice(2)),
    amount: BigInt(raw.amount),
    gasPrice: BigInt(raw.gasPrice),
    gasBudget: BigInt(raw.gasBudget),
    gasPayment: raw.gasPayment.map((c) => ({ objectId: hexToBytes(c.objectId.slice(2)), version: BigInt(c.version), digest: c.digest })),
  });
}

const SUI_REASONS: ReadonlyArray<[RegExp, RejectReason]> = [
  [/InsufficientGas|InsufficientCoinBalance|GasBalanceTooLow|insufficient/i, 'insufficient_funds'],
  [/GasPriceUnderRGP|gas price .* below/i, 'fee_too_low'],
  [/signature/i, 'bad_signature'],
  [/ObjectVersionUnavailableForConsumption|not available for consumption|already locked|ObjectLocked|equivocat/i, 'nonce_conflict'],
  [/Deserialize|malformed|Invalid params/i, 'malformed'],
];

/** Judges a fullnode's answer to sui_executeTransactionBlock. */
export function classifySuiBroadcast(a: Answer, localDigest: string): Verdict {
  const json = a.json as Record<string, unknown> | undefined;
  if (json && typeof json === 'object') {
    const r = json.result as { digest?: unknown; effects?: { status?: { status?: unknown; error?: unknown } } } | undefined;
    if (r && typeof r === 'object') {
      const digest = typeof r.digest === 'string' ? r.digest : localDigest;
      const status = r.effects?.status;
      if (status && status.status === 'failure') {
        return { kind: 'rejected', reason: 'other', feeCharged: true, txHash: digest, nodeMessage: sanitizeTechnicalLine(String(status.error ?? 'failure')).slice(0, 240) };
      }
      return { kind: 'accepted', txHash: digest };
    }
    const e = json.error as { message?: unknown } | undefined;
    if (e && typeof e === 'object') {
      const message = sanitizeTechnicalLine(String(e.message ?? '')).slice(0, 240);
      const reason = SUI_REASONS.find(([re]) => re.test(message))?.[1];
      if (reason) return { kind: 'rejected', reason, nodeMessage: message };
      if (/timed out|timeout/i.test(message)) return { kind: 'ambiguous', detail: message };
      return { kind: 'unrecognized', nodeMessage: message || 'error' };
    }
  }
  if (a.status >= 500) return { kind: 'ambiguous', detail: `HTTP ${a.status}` };
  return { kind: 'unrecognized', nodeMessage: sanitizeTechnicalLine(a.bodyText).slice(0, 160) || `HTTP ${a.status}` };
}

export class SuiAdapter implements ChainAdapter {
  readonly networkId = SUI_NETWORK;

  constructor(private readonly opts: SuiAdapterOptions = {}) {}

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
        const tokens = tokenRegistry.getAll().filter((t) => t.networkId === SUI_NETWORK && !t.isNative && t.contractAddress);
        const [mist, held] = await Promise.all([
          fetchSuiBalance(a, this.opts.api),
          Promise.all(
            tokens.map(async (t): Promise<BalanceEntry | null> => {
              try {
                const raw = await fetchSuiCoinBalance(a, t.contractAddress ?? '', this.opts.api);
                return { tokenId: t.id, symbol: t.symbol, balance: formatRawAmount(raw, t.decimals), balanceRaw: raw.toString(), contractAddress: t.contractAddress ?? '' };
              } catch (e) {
                console.warn(`[sui] ${t.symbol} balance unreadable:`, e instanceof Error ? e.message : e);
                return null;
              }
            }),
          ),
        ]);
        const native: BalanceEntry = { tokenId: SUI_TOKEN_ID, symbol: SUI_SYMBOL, balance: sui(mist), balanceRaw: mist.toString() };
        return [native, ...held.filter((x): x is BalanceEntry => x !== null)];
      },
      SUI_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: SUI_NETWORK, chainName: SUI_LABEL, symbol: SUI_SYMBOL, tokenId: SUI_TOKEN_ID });
      // A memo would be dropped silently, and an exchange deposit without its memo can be lost.
      if ((params.memo ?? '').trim() !== '') throw fail('A Sui transfer cannot carry a memo', WalletErrorCode.BUILD_FAILED);
      const from = normalizeSuiAddress(params.from);
      const to = normalizeSuiAddress(params.to);
      if (!from) throw fail('Invalid Sui sender address', WalletErrorCode.INVALID_ADDRESS);
      if (!to) throw fail('Invalid Sui recipient address', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: SUI_DECIMALS, symbol: SUI_SYMBOL, chain: SUI_NETWORK });
      const [price, { coins, complete }] = await Promise.all([fetchSuiGasPrice(this.opts.api), fetchSuiCoins(from, this.opts.api)]);
      const budget = suiGasBudget(price);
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
        throw fail(`Not enough SUI: this needs ${sui(need)} SUI with the gas budget and the account holds ${sui(total)} SUI`, WalletErrorCode.INSUFFICIENT_FUNDS);
      }
      const raw: SuiTransferRaw = {
        kind: 'sui-transfer',
        sender: from,
        recipient: to,
        amount: amount.toString(),
        gasPrice: price.toString(),
        gasBudget: budget.toString(),
        gasPayment: picked.map((c) => ({ objectId: c.objectId, version: c.version.toString(), digest: c.digest })),
      };
      return { networkId: SUI_NETWORK, raw, estimatedFee: sui(budget), estimatedFeeRaw: budget.toString() };
    }, SUI_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== SUI_NETWORK) throw fail('Not a Sui transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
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

  /** Sui history is not read here; the portfolio shows balances only. */
  getTransactions(address: string): Promise<Result<HistoryEntry[], WalletError>> {
    if (!this.validateAddress(address)) return Promise.resolve(err(fail('Invalid Sui address', WalletErrorCode.INVALID_ADDRESS)));
    return Promise.resolve(ok([]));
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
