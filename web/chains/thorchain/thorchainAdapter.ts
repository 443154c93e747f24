import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { fromBase64, toBase64, toHex } from '@cosmjs/encoding';
import type {
  BalanceEntry,
  BroadcastOptions,
  BroadcastSuccess,
  ChainAdapter,
  ChainSigner,
  FeeEstimate,
  HistoryEntry,
  NetworkMode,
  SignedTransaction,
  TransactionStatus,
  TransferParams,
  UnsignedTransaction,
} from '../chainAdapter';
import type { Result } from '../../core/errors/result';
import { assertNativeOnlySend, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { classifyCosmosSdkBroadcast } from '../cosmosSdk/broadcast';
import { broadcastToProviders, lookUpHexTransaction, sameHexId, upperHash } from '../broadcast';
import { getExplorerTxUrl } from '../registry';
import { isThorAddress, thorAccountBytes, thorAddressOf } from './address';
import {
  RUNE_DECIMALS,
  RUNE_DENOM,
  RUNE_SYMBOL,
  RUNE_TOKEN_ID,
  THORCHAIN_CHAIN_ID,
  THORCHAIN_GAS_LIMIT,
  THORCHAIN_LABEL,
  THORCHAIN_MEMO_MAX_BYTES,
  THORCHAIN_NATIVE_TX_FEE_BASE,
  THORCHAIN_NETWORK,
} from './constants';
import {
  encodeAny,
  encodeAuthInfo,
  encodeMsgDeposit,
  encodeMsgSend,
  encodeSignDoc,
  encodeTxBody,
  encodeTxRaw,
  MSG_DEPOSIT_TYPE_URL,
  MSG_SEND_TYPE_URL,
  RUNE_ASSET,
} from './proto';
import { fetchAccount, fetchRuneBalance, fetchTx, thorGet, thornodeEndpoints, type ThorApiOptions } from './thornode';

/*
 * THORChain's own transactions: RUNE sends (types.MsgSend) and deposits
 * (types.MsgDeposit, whose memo tells THORChain what to do: a swap, a
 * THORName registration, ...). Transactions are protobuf, signed in the
 * direct mode with the account's secp256k1 key over SHA-256 of the sign
 * document. THORChain takes its fixed network fee from the balance; the
 * transaction itself carries no fee coins.
 */

export type ThorMessage = { type: 'send'; from: string; to: string; amount: string } | { type: 'deposit'; signer: string; amount: string; memo: string };

/** The unsigned transaction's raw record. */
export interface ThorchainTxRaw {
  kind: 'thorchain-tx';
  chainId: string;
  accountNumber: string;
  sequence: string;
  gasLimit: string;
  /** The body memo (a send's memo; a deposit carries its memo in the message). */
  memo: string;
  message: ThorMessage;
}

const RawSchema = z.object({
  kind: z.literal('thorchain-tx'),
  chainId: z.string().min(1),
  accountNumber: z.string().regex(/^\d+$/),
  sequence: z.string().regex(/^\d+$/),
  gasLimit: z.string().regex(/^\d+$/),
  memo: z.string(),
  message: z.discriminatedUnion('type', [
    z.object({ type: z.literal('send'), from: z.string(), to: z.string(), amount: z.string().regex(/^\d+$/) }),
    z.object({ type: z.literal('deposit'), signer: z.string(), amount: z.string().regex(/^\d+$/), memo: z.string().min(1) }),
  ]),
});

export interface DepositRequest {
  from: string;
  /** RUNE as decimal text. */
  amount: string;
  memo: string;
}

export interface ThorchainAdapterOptions {
  api?: ThorApiOptions;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, THORCHAIN_NETWORK);
}

function utf8(s: string): Uint8Array {
  return new TextEncoder().encode(s);
}

/** A memo THORChain will take: at most 250 bytes of printable text. */
function checkMemo(memo: string): void {
  if (utf8(memo).length > THORCHAIN_MEMO_MAX_BYTES) throw fail(`The memo is longer than ${THORCHAIN_MEMO_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);
  if (/\p{Cc}/u.test(memo)) throw fail('The memo contains control characters', WalletErrorCode.BUILD_FAILED);
}

/** The bytes a THORChain transaction signs: body and auth info bytes, and the sign document. */
export function thorchainSignDoc(raw: ThorchainTxRaw, publicKey: Uint8Array): { body: Uint8Array; authInfo: Uint8Array; signDoc: Uint8Array } {
  const mode = modeOfChainId(raw.chainId);
  let message: Uint8Array;
  if (raw.message.type === 'send') {
    const from = thorAccountBytes(raw.message.from, mode);
    const to = thorAccountBytes(raw.message.to, mode);
    if (!from || !to) throw fail('The transfer names an unreadable THORChain address', WalletErrorCode.SIGNING_FAILED);
    message = encodeAny(MSG_SEND_TYPE_URL, encodeMsgSend(from, to, [{ denom: RUNE_DENOM, amount: raw.message.amount }]));
  } else {
    const signer = thorAccountBytes(raw.message.signer, mode);
    if (!signer) throw fail('The deposit names an unreadable THORChain address', WalletErrorCode.SIGNING_FAILED);
    message = encodeAny(MSG_DEPOSIT_TYPE_URL, encodeMsgDeposit([{ asset: RUNE_ASSET, amount: raw.message.amount }], raw.message.memo, signer));
  }
  const body = encodeTxBody([message], raw.memo);
  const authInfo = encodeAuthInfo(publicKey, BigInt(raw.sequence), BigInt(raw.gasLimit));
  return { body, authInfo, signDoc: encodeSignDoc(body, authInfo, raw.chainId, BigInt(raw.accountNumber)) };
}

function modeOfChainId(chainId: string): NetworkMode {
  return chainId === THORCHAIN_CHAIN_ID.testnet ? 'testnet' : 'mainnet';
}

/** Judges THORNode's answer to POST /cosmos/tx/v1beta1/txs. */
export const classifyThorBroadcast = classifyCosmosSdkBroadcast;

const SearchSchema = z
  .object({
    tx_responses: z
      .array(
        z
          .object({
            txhash: z.string(),
            height: z.string(),
            code: z.number().optional(),
            timestamp: z.string().optional(),
            tx: z
              .object({ body: z.object({ messages: z.array(z.record(z.string(), z.unknown())).optional() }).passthrough() })
              .passthrough()
              .optional(),
          })
          .passthrough(),
      )
      .optional()
      .nullable(),
  })
  .passthrough();

export class ThorchainAdapter implements ChainAdapter {
  readonly networkId = THORCHAIN_NETWORK;

  constructor(private readonly opts: ThorchainAdapterOptions = {}) {}

  private get api(): ThorApiOptions | undefined {
    return this.opts.api;
  }

  private mode(): NetworkMode {
    return this.opts.api?.mode ?? currentNetworkMode();
  }

  deriveAddress(publicKey: Uint8Array): string {
    return thorAddressOf(publicKey, this.mode());
  }

  validateAddress(address: string): boolean {
    return isThorAddress(address, this.mode());
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid THORChain address', WalletErrorCode.INVALID_ADDRESS);
        const rune = await fetchRuneBalance(address, this.api);
        return [{ tokenId: RUNE_TOKEN_ID, symbol: RUNE_SYMBOL, balance: formatRawAmount(rune, RUNE_DECIMALS), balanceRaw: rune.toString() }];
      },
      THORCHAIN_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  private async unsigned(from: string, spend: bigint, memo: string, message: ThorMessage): Promise<UnsignedTransaction> {
    const [account, balance] = await Promise.all([fetchAccount(from, this.api), fetchRuneBalance(from, this.api)]);
    if (balance < spend + THORCHAIN_NATIVE_TX_FEE_BASE) {
      throw fail(
        `Not enough RUNE: this needs ${formatRawAmount(spend + THORCHAIN_NATIVE_TX_FEE_BASE, RUNE_DECIMALS)} RUNE with the network fee and the account holds ${formatRawAmount(balance, RUNE_DECIMALS)} RUNE`,
        WalletErrorCode.INSUFFICIENT_FUNDS,
      );
    }
    if (!account) throw fail('THORChain does not know this account yet', WalletErrorCode.BUILD_FAILED);
    const raw: ThorchainTxRaw = {
      kind: 'thorchain-tx',
      chainId: THORCHAIN_CHAIN_ID[this.mode()],
      accountNumber: account.accountNumber.toString(),
      sequence: account.sequence.toString(),
      gasLimit: THORCHAIN_GAS_LIMIT.toString(),
      memo,
      message,
    };
    const fee = THORCHAIN_NATIVE_TX_FEE_BASE;
    return { networkId: THORCHAIN_NETWORK, raw, estimatedFee: formatRawAmount(fee, RUNE_DECIMALS), estimatedFeeRaw: fee.toString() };
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: THORCHAIN_NETWORK, chainName: THORCHAIN_LABEL, symbol: RUNE_SYMBOL, tokenId: RUNE_TOKEN_ID });
      if (!this.validateAddress(params.from)) throw fail('Invalid THORChain sender address', WalletErrorCode.INVALID_ADDRESS);
      if (!this.validateAddress(params.to)) throw fail('Invalid THORChain recipient address', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: RUNE_DECIMALS, symbol: RUNE_SYMBOL, chain: THORCHAIN_NETWORK });
      const memo = params.memo ?? '';
      checkMemo(memo);
      return this.unsigned(params.from, amount, memo, { type: 'send', from: params.from, to: params.to, amount: amount.toString() });
    }, THORCHAIN_NETWORK);
  }

  /** A deposit of RUNE into THORChain with a memo (a swap, a THORName registration, ...). */
  buildDepositTransaction(req: DepositRequest): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const from = req?.from;
      if (typeof from !== 'string' || from.trim() === '') throw fail('The deposit names no depositor', WalletErrorCode.INVALID_ADDRESS);
      if (!this.validateAddress(from)) throw fail('Invalid THORChain depositor address', WalletErrorCode.INVALID_ADDRESS);
      const memo = typeof req.memo === 'string' ? req.memo.trim() : '';
      if (memo === '') throw fail('A THORChain deposit needs a memo', WalletErrorCode.BUILD_FAILED);
      checkMemo(memo);
      // Exactly the RUNE asked, never cut to eight decimals: a finer amount is refused with the sentence the person sees.
      const amount = sendUnits(typeof req.amount === 'string' ? req.amount : '', { decimals: RUNE_DECIMALS, symbol: RUNE_SYMBOL, chain: THORCHAIN_NETWORK });
      return this.unsigned(from, amount, '', { type: 'deposit', signer: from, amount: amount.toString(), memo });
    }, THORCHAIN_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== THORCHAIN_NETWORK) throw fail('Not a THORChain transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        const key = await signer.getPublicKey(THORCHAIN_NETWORK, accountIndex);
        if (key.scheme !== 'secp256k1_ecdsa' || key.publicKey.length !== 33)
          throw fail('The signer gave no secp256k1 key for THORChain', WalletErrorCode.SIGNING_FAILED);
        const owner = raw.message.type === 'send' ? raw.message.from : raw.message.signer;
        if (thorAddressOf(key.publicKey, modeOfChainId(raw.chainId)) !== owner) {
          throw fail("The transaction is not from this wallet's THORChain address", WalletErrorCode.SIGNING_FAILED);
        }
        const { body, authInfo, signDoc } = thorchainSignDoc(raw, key.publicKey);
        const digest = sha256(signDoc);
        const sig = await signer.signDigest(THORCHAIN_NETWORK, accountIndex, digest);
        if (sig.scheme !== 'secp256k1_ecdsa' || sig.bytes.length !== 64)
          throw fail('The signer answered no 64-byte secp256k1 signature', WalletErrorCode.SIGNING_FAILED);
        if (!secp256k1.verify(sig.bytes, digest, key.publicKey, { prehash: false, lowS: true })) {
          throw fail('The signature does not verify', WalletErrorCode.SIGNING_FAILED);
        }
        const txRaw = encodeTxRaw(body, authInfo, [sig.bytes]);
        return { networkId: THORCHAIN_NETWORK, serialized: toBase64(txRaw), txHash: toHex(sha256(txRaw)).toUpperCase() };
      },
      THORCHAIN_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: THORCHAIN_NETWORK,
      chainLabel: THORCHAIN_LABEL,
      tx,
      options,
      endpoints: () => thornodeEndpoints(this.api),
      request: () => {
        const bytes = typeof tx.serialized === 'string' ? fromBase64(tx.serialized) : tx.serialized;
        const body = JSON.stringify({ tx_bytes: toBase64(bytes), mode: 'BROADCAST_MODE_SYNC' });
        return { method: 'POST', path: '/cosmos/tx/v1beta1/txs', body };
      },
      classify: (answer) => classifyThorBroadcast(answer),
      api: this.api,
      hashForm: upperHash,
      // The id is the SHA-256 of the TxRaw bytes, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(THORCHAIN_NETWORK, 'a THORChain transaction hash', txHash, async (): Promise<TransactionStatus> => {
      const hash = txHash.toUpperCase();
      const tx = await fetchTx(hash, this.api);
      if (!tx) return { kind: 'not_found' };
      // Only the result of this very transaction settles it: an answer without one could mark a send confirmed that never landed.
      const result = tx.tx_response;
      if (!result || result.txhash?.toUpperCase() !== hash || typeof result.code !== 'number') {
        throw fail('THORNode transaction: the answer carries no result for this transaction', WalletErrorCode.INVALID_RPC_RESPONSE);
      }
      if (result.code !== 0) return { kind: 'failed', reason: sanitizeTechnicalLine(result.raw_log ?? `code ${result.code}`) };
      return { kind: 'confirmed' };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid THORChain address', WalletErrorCode.INVALID_ADDRESS);
        const n = Math.max(1, Math.min(100, Math.floor(limit)));
        const search = async (query: string) => {
          const q = encodeURIComponent(query);
          const a = await thorGet(`/cosmos/tx/v1beta1/txs?query=${q}&order_by=ORDER_BY_DESC&pagination.limit=${n}`, 'transactions', this.api);
          const r = SearchSchema.safeParse(a);
          if (!r.success) throw fail('THORNode transactions: unexpected answer', WalletErrorCode.INVALID_RPC_RESPONSE);
          return r.data.tx_responses ?? [];
        };
        const [sent, received] = await Promise.all([search(`message.sender='${address}'`), search(`transfer.recipient='${address}'`)]);
        const seen = new Set<string>();
        const entries: HistoryEntry[] = [];
        for (const t of [...sent, ...received]) {
          if (seen.has(t.txhash)) continue;
          seen.add(t.txhash);
          const e = historyEntry(t, address);
          if (e) entries.push(e);
        }
        return entries.sort((a, b) => b.blockNumber - a.blockNumber).slice(0, n);
      },
      THORCHAIN_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(_params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const fee = THORCHAIN_NATIVE_TX_FEE_BASE;
        const option = { fee: formatRawAmount(fee, RUNE_DECIMALS), feeRaw: fee.toString(), timeEstimate: '~6 sec' };
        return { slow: option, medium: option, fast: option };
      },
      THORCHAIN_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}

function runeOf(coins: unknown): string {
  if (!Array.isArray(coins)) return '0';
  for (const c of coins as Array<Record<string, unknown>>) {
    const asset = c.asset as Record<string, unknown> | string | undefined;
    const isRune = c.denom === RUNE_DENOM || asset === 'THOR.RUNE' || asset === 'rune' || (typeof asset === 'object' && asset?.symbol === 'RUNE');
    if (isRune && typeof c.amount === 'string' && /^\d+$/.test(c.amount)) return c.amount;
  }
  return '0';
}

type SearchTx = NonNullable<z.infer<typeof SearchSchema>['tx_responses']>[number];

/** A message's transfer: a send between two addresses, or a deposit by its signer. */
function messageTransfer(msg: Record<string, unknown>): { from: string; to: string; amount: string } | null {
  const type = msg['@type'];
  if (type === MSG_SEND_TYPE_URL || type === '/cosmos.bank.v1beta1.MsgSend') {
    return { from: String(msg.from_address ?? ''), to: String(msg.to_address ?? ''), amount: runeOf(msg.amount) };
  }
  if (type === MSG_DEPOSIT_TYPE_URL) return { from: String(msg.signer ?? ''), to: THORCHAIN_LABEL, amount: runeOf(msg.coins) };
  return null;
}

function historyEntry(t: SearchTx, me: string): HistoryEntry | null {
  // The first message that moves this wallet's RUNE, or to it; a transaction that only names it elsewhere is not its transfer.
  let found: { from: string; to: string; amount: string } | null = null;
  for (const msg of t.tx?.body.messages ?? []) {
    const m = messageTransfer(msg as Record<string, unknown>);
    if (m && (m.from === me || m.to === me)) {
      found = m;
      break;
    }
  }
  if (!found) return null;
  const { from, to, amount } = found;
  const direction: HistoryEntry['direction'] = from === me ? (to === me ? 'self' : 'sent') : 'received';
  const hash = t.txhash.toUpperCase();
  const ts = t.timestamp ? Math.floor(Date.parse(t.timestamp) / 1000) : 0;
  return {
    txHash: hash,
    networkId: THORCHAIN_NETWORK,
    from,
    to,
    amount: formatRawAmount(amount, RUNE_DECIMALS),
    amountRaw: amount,
    symbol: RUNE_SYMBOL,
    tokenId: RUNE_TOKEN_ID,
    timestamp: Number.isFinite(ts) ? ts : 0,
    status: (t.code ?? 0) === 0 ? 'confirmed' : 'failed',
    fee: formatRawAmount(THORCHAIN_NATIVE_TX_FEE_BASE, RUNE_DECIMALS),
    blockNumber: Number(t.height) || 0,
    explorerUrl: getExplorerTxUrl(THORCHAIN_NETWORK, hash),
    direction,
  };
}
