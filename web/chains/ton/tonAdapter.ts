import { beginCell, Cell, contractAddress, external, internal, storeMessage, storeMessageRelaxed, type Address, type Builder } from '@ton/core';
import { signVerify } from '@ton/crypto';
import { WalletContractV4 } from '@ton/ton/dist/wallets/v4/WalletContractV4';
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
import { anyValue, objectOf, readObject } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, reasonByCode } from '../../core/broadcast/classify';
import type { Result } from '../../core/errors/result';
import { WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { currentNetworkMode, isTestnetMode } from '../../core/stores/networkMode';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { burnRecipient } from '../burnRecipients';
import { broadcastToProviders, lookUpHexTransaction, sameHexId } from '../broadcast';
import { getExplorerTxUrl } from '../registry';
import { ChainDecimalsReads, tokenRegistry, type TokenRecord } from '../tokens';
import { parseTonAddress, rawOf, tonRawAddress } from './address';
import { broadcastEndpoints, fetchTransactions, fetchTransactionsByMessage, fetchWalletState, TON_NETWORK, type TonApiOptions, type TonTx } from './api';
import { commentCell, TON_MEMO_MAX_BYTES } from './comment';
import {
  JETTON_TRANSFER_ATTACHED_NANOTONS,
  JETTON_TRANSFER_FEE_NANOTONS,
  TON_COINS_MAX,
  TON_DECIMALS,
  TON_NATIVE_TOKEN_ID,
  TON_SYMBOL,
  TON_TRANSFER_FEE_NANOTONS,
  TON_VALIDITY_SECONDS,
  WALLET_SEND_MODE,
  WALLET_V4_SUBWALLET_ID,
} from './constants';
import { fetchJettonDecimals, JettonUnreadable, jettonTransferBody, verifiedJettonWallet } from './jetton';

/*
 * TON through the wallet contract v4 (revision 2) on the basechain, with the
 * default sub-wallet id: the contract that an Ed25519 key at the signer's TON
 * path controls. A transfer is an external message to the wallet carrying the
 * signed order (sub-wallet id, valid-until time, seqno, one internal message);
 * a wallet that is not deployed yet sends its code and data along with its
 * first transfer.
 *
 * A jetton outside the registry (discovered arriving, named by the relay) is
 * counted in the decimals its master's content gives, never in the relay's
 * figure; one whose content does not give them on the chain is not shown or
 * sent.
 */

const CHAIN_LABEL = 'TON';

/** One internal message of a wallet order, in a form that survives storage. */
export interface TonOrderMessage {
  /** Raw address. */
  to: string;
  /** Nanotons, decimal text. */
  value: string;
  bounce: boolean;
  /** The body as a base64 bag of cells, or null for none. */
  body: string | null;
}

/** The unsigned transaction's raw record. */
export interface TonTransferRaw {
  kind: 'ton-wallet-v4r2';
  /** The wallet, raw address. */
  from: string;
  seqno: number;
  /** Unix seconds after which the wallet refuses the order. */
  validUntil: number;
  /** The wallet is not active: its state init goes with the message. */
  deploy: boolean;
  messages: TonOrderMessage[];
}

const RawSchema = z.object({
  kind: z.literal('ton-wallet-v4r2'),
  from: z.string(),
  seqno: z.number().int().nonnegative().max(0xffffffff),
  validUntil: z.number().int().positive().max(0xffffffff),
  deploy: z.boolean(),
  messages: z.array(z.object({ to: z.string(), value: z.string().regex(/^\d+$/), bounce: z.boolean(), body: z.string().nullable() })).length(1),
});

/** What a caller may spend with an internal-message transaction, checked before it is built. */
export type TonSpends = { kind: 'ton'; amount: bigint } | { kind: 'jetton'; contractAddress: string; amount: bigint };

export interface InternalMessageRequest {
  from: string;
  to: string;
  /** Nanotons attached to the message. */
  value: bigint;
  body: Cell;
  bounce: boolean;
  spends: TonSpends;
}

export interface TonAdapterOptions {
  api?: TonApiOptions;
  /** Unix seconds (tests inject a fixed clock). */
  now?: () => number;
  /** The 64-bit query id of jetton transfers. */
  queryId?: () => bigint;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, TON_NETWORK);
}

function walletOf(publicKey: Uint8Array): WalletContractV4 {
  return WalletContractV4.create({ workchain: 0, publicKey: Buffer.from(publicKey), walletId: WALLET_V4_SUBWALLET_ID });
}

/** The v4r2 wallet's code, read from the library's wallet once (it parses it from text at every creation). */
let walletCode: Cell | null = null;

/** The address of the wallet a key controls: the hash of its code and its initial data (seqno 0, sub-wallet id, key, no plugins). */
function walletAddressOf(publicKey: Uint8Array): Address {
  if (!walletCode) {
    const wallet = walletOf(publicKey);
    walletCode = wallet.init.code;
    return wallet.address;
  }
  const data = beginCell().storeUint(0, 32).storeUint(WALLET_V4_SUBWALLET_ID, 32).storeBuffer(Buffer.from(publicKey)).storeBit(0).endCell();
  return contractAddress(0, { code: walletCode, data });
}

function friendly(address: Address): string {
  return address.toString({ bounceable: false, testOnly: isTestnetMode(), urlSafe: true });
}

function addressArg(text: unknown, what: string): Address {
  const p = parseTonAddress(text);
  if (!p) throw fail(`Invalid TON ${what} address`, WalletErrorCode.INVALID_ADDRESS);
  return p.address;
}

/** A read that found no provider: it fails the whole read rather than leave the token out. */
function unreachable(e: unknown): e is WalletError {
  return e instanceof WalletError && e.code === WalletErrorCode.PROVIDER_UNAVAILABLE;
}

function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

/** A jetton of the token registry, by master address in any spelling. */
export function knownJetton(master: string): TokenRecord | undefined {
  const raw = tonRawAddress(master);
  if (raw === null) return undefined;
  return tokenRegistry
    .getAll()
    .find((t) => t.networkId === TON_NETWORK && !t.isNative && t.contractAddress !== undefined && tonRawAddress(t.contractAddress) === raw);
}

function jettonOf(params: TransferParams): TokenRecord | null {
  const contract = (params.contractAddress ?? '').trim();
  if (contract !== '') {
    const t = knownJetton(contract);
    if (!t) throw fail('This jetton is not one the wallet knows', WalletErrorCode.BUILD_FAILED);
    return t;
  }
  const id = params.tokenId ?? '';
  if (id === '' || id === TON_NATIVE_TOKEN_ID) return null;
  const t = tokenRegistry.getById(id);
  if (!t || t.networkId !== TON_NETWORK || t.isNative || t.contractAddress === undefined) {
    throw fail(`Unknown TON token ${id}`, WalletErrorCode.BUILD_FAILED);
  }
  return t;
}

/** A 32-byte hash given as hex or base64, as lower-case hex. */
function hashText(v: unknown): string | null {
  if (typeof v === 'string' && /^[0-9a-fA-F]{64}$/.test(v)) return v.toLowerCase();
  return b64ToHex(v);
}

function b64ToHex(b64: unknown): string | null {
  if (typeof b64 !== 'string' || b64 === '') return null;
  try {
    const bytes = Buffer.from(b64.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
    return bytes.length === 32 ? bytes.toString('hex') : null;
  } catch {
    return null;
  }
}

/** The wallet's refusal codes (wallet v4): which reject reason each means. */
const WALLET_EXIT_REASONS: Readonly<Record<number, 'nonce_conflict' | 'malformed' | 'bad_signature' | 'expired'>> = {
  33: 'nonce_conflict',
  34: 'malformed',
  35: 'bad_signature',
  36: 'expired',
};

const SendAnswer = objectOf({ error: anyValue, message_hash: anyValue });

/** Judges toncenter's answer to a sent message. */
export function classifyTonBroadcast(a: Answer): Verdict {
  const json = readObject(SendAnswer, a.json);
  if (a.status >= 200 && a.status <= 299 && json && json.error === undefined) {
    // The hash is the message's; the local one stands in when the answer's is unreadable.
    return { kind: 'accepted', txHash: hashText(json.message_hash) ?? '' };
  }
  const text = typeof json?.error === 'string' ? json.error : a.bodyText;
  const line = sanitizeTechnicalLine(text);
  const exit = /exit(?:\s*code|code)\s*[=:]?\s*(\d+)/i.exec(text);
  const reason = exit ? reasonByCode(WALLET_EXIT_REASONS, Number(exit[1])) : undefined;
  if (reason) return { kind: 'rejected', reason, nodeMessage: line };
  if (/duplicate|already (?:known|processed|exists)/i.test(text)) return { kind: 'already_known' };
  if (/not enough (?:balance|funds)|insufficient/i.test(text)) return { kind: 'rejected', reason: 'insufficient_funds', nodeMessage: line };
  if (/cannot apply external message|external message was not accepted|failed to unpack|cannot deserialize|invalid (?:boc|bag of cells)/i.test(text)) {
    return { kind: 'unrecognized', nodeMessage: line };
  }
  return fallbackVerdict(a.status, line || `HTTP ${a.status}`, `HTTP ${a.status}: ${line.slice(0, 160)}`);
}

export class TonAdapter implements ChainAdapter {
  readonly networkId = TON_NETWORK;
  private readonly now: () => number;
  private readonly queryId: () => bigint;

  constructor(private readonly opts: TonAdapterOptions = {}) {
    this.now = opts.now ?? (() => Math.floor(Date.now() / 1000));
    this.queryId = opts.queryId ?? (() => BigInt(Date.now()));
  }

  private get api(): TonApiOptions | undefined {
    return this.opts.api;
  }

  /** Decimals read from jetton masters, by raw master address. */
  private readonly masterDecimals = new ChainDecimalsReads(TON_NETWORK);

  /** A jetton's decimals: the registry's for a listed jetton; a jetton outside it is asked of its master. */
  private jettonDecimals(t: TokenRecord): Promise<number> {
    if (t.origin === undefined) return Promise.resolve(t.decimals);
    const master = parseTonAddress(t.contractAddress);
    if (!master) return Promise.reject(new JettonUnreadable('the jetton master address is not a TON address'));
    return this.masterDecimals.of(rawOf(master.address), t.contractAddress ?? '', this.api?.mode ?? currentNetworkMode(), () =>
      fetchJettonDecimals(master.address, this.api),
    );
  }

  /** The decimals an amount of a jetton to send is read in; a jetton whose decimals the chain does not give stops the send. */
  private async sendDecimals(t: TokenRecord): Promise<number> {
    try {
      return await this.jettonDecimals(t);
    } catch (e) {
      if (unreachable(e)) throw e;
      const why =
        e instanceof JettonUnreadable && e.kind === 'off_chain'
          ? 'this jetton keeps its decimals off the TON network'
          : 'its jetton master does not say how many decimals it has';
      throw fail(`${t.symbol} can't be sent: ${why}, so the amount can't be counted`, WalletErrorCode.INVALID_CONFIGURATION);
    }
  }

  /**
   * The wallet's own jetton wallet of a jetton and its balance, checked to
   * belong to this wallet and this jetton: a transfer order goes there and
   * moves whatever jetton that wallet holds.
   */
  private async ownJettonWallet(master: string, owner: Address, symbol: string): Promise<{ address: string; balance: bigint }> {
    try {
      return await verifiedJettonWallet(addressArg(master, 'jetton master'), owner, this.api);
    } catch (e) {
      if (e instanceof WalletError) throw e;
      if (e instanceof JettonUnreadable && e.kind === 'mismatch') {
        throw fail(
          `${symbol} can't be sent: the TON node named a jetton wallet that belongs to another owner or jetton. Nothing was sent.`,
          WalletErrorCode.INVALID_CONFIGURATION,
        );
      }
      throw new WalletError(`TON get_wallet_address: ${e instanceof Error ? e.message : String(e)}`, WalletErrorCode.PROVIDER_UNAVAILABLE, TON_NETWORK, e);
    }
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (!(publicKey instanceof Uint8Array) || publicKey.length !== 32) throw new Error('A TON public key is 32 bytes (Ed25519)');
    return friendly(walletAddressOf(publicKey));
  }

  validateAddress(address: string): boolean {
    return parseTonAddress(address) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const owner = addressArg(address, 'wallet');
        // The wallet's state and each jetton's two reads (its jetton wallet, then
        // that wallet's balance) need nothing of one another: they go out together.
        const jettons = tokenRegistry
          .getAll()
          .flatMap((t) =>
            t.networkId === TON_NETWORK && !t.isNative && t.contractAddress !== undefined ? [this.jettonEntry(t, t.contractAddress, owner)] : [],
          );
        // Awaited below, in order; one that fails while an earlier one runs must not go unobserved.
        for (const j of jettons) j.catch(() => {});
        const state = await fetchWalletState(owner, this.api);
        const entries: BalanceEntry[] = [
          {
            tokenId: TON_NATIVE_TOKEN_ID,
            symbol: TON_SYMBOL,
            balance: formatRawAmount(state.balance, TON_DECIMALS),
            balanceRaw: state.balance.toString(),
          },
        ];
        for (const j of jettons) {
          const entry = await j;
          if (entry) entries.push(entry);
        }
        return entries;
      },
      TON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /**
   * One jetton's balance entry: the owner's jetton wallet read from the
   * master, then its balance, beside the jetton's decimals. Null when the
   * master or its content does not answer as a jetton's; a provider that
   * cannot be reached fails the whole read, so that the network's last
   * balances stay on screen as not refreshed instead of the jetton vanishing.
   */
  private async jettonEntry(t: TokenRecord, master: string, owner: Address): Promise<BalanceEntry | null> {
    const reads = await Promise.allSettled([
      this.jettonDecimals(t),
      (async () => {
        return (await verifiedJettonWallet(addressArg(master, 'jetton master'), owner, this.api)).balance;
      })(),
    ]);
    const [decimals, bal] = reads;
    const failures = reads.flatMap((r) => (r.status === 'rejected' ? [r.reason as unknown] : []));
    const outage = failures.find(unreachable);
    if (outage) throw outage;
    if (decimals.status === 'rejected' || bal.status === 'rejected') {
      console.warn(`[ton] ${t.symbol} balance unreadable:`, failures.map((e) => (e instanceof Error ? e.message : String(e))).join('; '));
      return null;
    }
    return {
      tokenId: t.id,
      symbol: t.symbol,
      balance: formatRawAmount(bal.value, decimals.value),
      balanceRaw: bal.value.toString(),
      contractAddress: master,
    };
  }

  private order(from: Address, seqno: number, deploy: boolean, message: TonOrderMessage): TonTransferRaw {
    return { kind: 'ton-wallet-v4r2', from: rawOf(from), seqno, validUntil: this.now() + TON_VALIDITY_SECONDS, deploy, messages: [message] };
  }

  private unsigned(raw: TonTransferRaw, fee: bigint): UnsignedTransaction {
    return { networkId: TON_NETWORK, raw, estimatedFee: formatRawAmount(fee, TON_DECIMALS), estimatedFeeRaw: fee.toString() };
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const from = addressArg(params.from, 'sender');
      const to = parseTonAddress(params.to);
      if (!to) throw fail('Invalid TON recipient address', WalletErrorCode.INVALID_ADDRESS);
      const burn = burnRecipient(TON_NETWORK, String(params.to));
      if (burn) throw fail(burn.problem, WalletErrorCode.INVALID_ADDRESS);
      const jetton = jettonOf(params);
      const decimals = jetton ? await this.sendDecimals(jetton) : TON_DECIMALS;
      const amount = sendUnits(params.amount, { decimals, symbol: jetton ? jetton.symbol : TON_SYMBOL, chain: TON_NETWORK, max: TON_COINS_MAX });
      const memo = params.memo ?? '';
      if (utf8Length(memo) > TON_MEMO_MAX_BYTES) throw fail(`The memo is longer than ${TON_MEMO_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);

      const state = await fetchWalletState(from, this.api);
      const deploy = state.status !== 'active';
      if (!jetton) {
        const dest = await fetchWalletState(to.address, this.api);
        // A bounceable message to an account without code would come straight back.
        const bounce = (to.bounceable ?? true) && dest.status === 'active';
        if (state.balance < amount + TON_TRANSFER_FEE_NANOTONS)
          throw fail('Not enough TON for this amount plus the network fee', WalletErrorCode.INSUFFICIENT_FUNDS);
        const body = memo === '' ? null : commentCell(memo).toBoc().toString('base64');
        return this.unsigned(
          this.order(from, state.seqno, deploy, { to: rawOf(to.address), value: amount.toString(), bounce, body }),
          TON_TRANSFER_FEE_NANOTONS,
        );
      }
      const master = jetton.contractAddress ?? '';
      const mine = await this.ownJettonWallet(master, from, jetton.symbol);
      const jw = addressArg(mine.address, 'jetton wallet');
      const held = mine.balance;
      if (held < amount) throw fail(`Not enough ${jetton.symbol} for this amount`, WalletErrorCode.INSUFFICIENT_FUNDS);
      if (state.balance < JETTON_TRANSFER_FEE_NANOTONS) throw fail('Not enough TON to pay for the jetton transfer', WalletErrorCode.INSUFFICIENT_GAS);
      const body = jettonTransferBody({ queryId: this.queryId(), amount, destination: to.address, responseDestination: from, memo });
      return this.unsigned(
        this.order(from, state.seqno, deploy, {
          to: rawOf(jw),
          value: JETTON_TRANSFER_ATTACHED_NANOTONS.toString(),
          bounce: true,
          body: body.toBoc().toString('base64'),
        }),
        JETTON_TRANSFER_FEE_NANOTONS,
      );
    }, TON_NETWORK);
  }

  /**
   * An unsigned transfer of one internal message built by a caller (a swap),
   * after checking what it spends: a TON spend may not exceed the value, and a
   * jetton spend must be a known jetton sent through the sender's own jetton
   * wallet of it, with enough jetton and TON on the wallet.
   */
  buildInternalMessageTransaction(req: InternalMessageRequest): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const from = addressArg(req.from, 'sender');
      const to = addressArg(req.to, 'destination');
      if (typeof req.value !== 'bigint' || req.value < 1n || req.value > TON_COINS_MAX) {
        throw fail(`Invalid TON message value ${String(req.value)}`, WalletErrorCode.INVALID_AMOUNT);
      }
      if (!(req.body instanceof Cell)) throw fail('The message body is not a cell', WalletErrorCode.BUILD_FAILED);
      const spends = req.spends;
      if (!spends || typeof spends.amount !== 'bigint' || spends.amount < 0n) throw fail('The message names no valid spend', WalletErrorCode.BUILD_FAILED);

      const state = await fetchWalletState(from, this.api);
      if (spends.kind === 'ton') {
        if (spends.amount > req.value) throw fail('The message spends more TON than it carries', WalletErrorCode.BUILD_FAILED);
      } else if (spends.kind === 'jetton') {
        const jetton = knownJetton(spends.contractAddress);
        if (!jetton) throw fail('The message spends a jetton the wallet does not know', WalletErrorCode.BUILD_FAILED);
        const decimals = await this.sendDecimals(jetton);
        const own = await this.ownJettonWallet(spends.contractAddress, from, jetton.symbol);
        if (own.address !== rawOf(to)) {
          throw fail(`The message does not go to this wallet's own ${jetton.symbol} jetton wallet`, WalletErrorCode.BUILD_FAILED);
        }
        const held = own.balance;
        if (held < spends.amount) throw fail(`Not enough ${jetton.symbol}: the wallet holds ${formatRawAmount(held, decimals)}`, WalletErrorCode.BUILD_FAILED);
      } else {
        throw fail('The message names no valid spend', WalletErrorCode.BUILD_FAILED);
      }
      if (state.balance < req.value + TON_TRANSFER_FEE_NANOTONS) {
        throw fail(`Not enough TON: the wallet holds ${formatRawAmount(state.balance, TON_DECIMALS)}`, WalletErrorCode.BUILD_FAILED);
      }
      const raw = this.order(from, state.seqno, state.status !== 'active', {
        to: rawOf(to),
        value: req.value.toString(),
        bounce: req.bounce === true,
        body: req.body.toBoc().toString('base64'),
      });
      return this.unsigned(raw, TON_TRANSFER_FEE_NANOTONS);
    }, TON_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== TON_NETWORK) throw fail('Not a TON transfer this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        const key = await signer.getPublicKey(TON_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 32) throw fail('The signer gave no Ed25519 key for TON', WalletErrorCode.SIGNING_FAILED);
        const wallet = walletOf(key.publicKey);
        if (rawOf(wallet.address) !== tonRawAddress(raw.from)) throw fail("The transfer is not from this wallet's TON address", WalletErrorCode.SIGNING_FAILED);

        const order = signingMessage(raw);
        const digest = order.endCell().hash();
        const sig = await signer.signDigest(TON_NETWORK, accountIndex, new Uint8Array(digest));
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64) throw fail('The signer answered no Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        const signature = Buffer.from(sig.bytes);
        if (!signVerify(digest, signature, Buffer.from(key.publicKey))) throw fail('The signature does not verify', WalletErrorCode.SIGNING_FAILED);

        const body = beginCell().storeBuffer(signature).storeBuilder(order).endCell();
        const ext = external({ to: wallet.address, init: raw.deploy ? wallet.init : undefined, body });
        const cell = beginCell().store(storeMessage(ext)).endCell();
        return { networkId: TON_NETWORK, serialized: cell.toBoc().toString('base64'), txHash: cell.hash().toString('hex') };
      },
      TON_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: TON_NETWORK,
      chainLabel: CHAIN_LABEL,
      tx,
      options,
      endpoints: () => broadcastEndpoints(this.api),
      request: () => {
        const boc = typeof tx.serialized === 'string' ? tx.serialized : Buffer.from(tx.serialized).toString('base64');
        return { method: 'POST', path: '/message', body: JSON.stringify({ boc }) };
      },
      classify: (answer) => classifyTonBroadcast(answer),
      api: this.api,
      // The id is the hash of the external message cell, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(TON_NETWORK, 'a TON message hash', txHash, async (): Promise<TransactionStatus> => {
      const txs = await fetchTransactionsByMessage(txHash.toLowerCase(), this.api);
      const t = txs[0];
      if (!t) return { kind: 'not_found' };
      const refused = walletRefusal(t);
      return refused === null ? { kind: 'confirmed' } : { kind: 'failed', reason: refused };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const me = addressArg(address, 'wallet');
        const txs = await fetchTransactions(me, Math.max(1, Math.min(100, Math.floor(limit))), this.api);
        return txs.map((t) => historyEntry(t, me)).filter((e): e is HistoryEntry => e !== null);
      },
      TON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const fee = jettonOf(params) ? JETTON_TRANSFER_FEE_NANOTONS : TON_TRANSFER_FEE_NANOTONS;
        const option = { fee: formatRawAmount(fee, TON_DECIMALS), feeRaw: fee.toString(), timeEstimate: '~5 sec' };
        return { slow: option, medium: option, fast: option };
      },
      TON_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}

/** The order the wallet checks and the key signs: sub-wallet id, valid-until, seqno, op 0 and the messages. */
function signingMessage(raw: TonTransferRaw): Builder {
  const b = beginCell().storeUint(WALLET_V4_SUBWALLET_ID, 32).storeUint(raw.validUntil, 32).storeUint(raw.seqno, 32).storeUint(0, 8);
  for (const m of raw.messages) {
    const to = parseTonAddress(m.to);
    if (!to) throw fail('The transfer names an unreadable destination', WalletErrorCode.SIGNING_FAILED);
    const msg = internal({ to: to.address, value: BigInt(m.value), bounce: m.bounce, body: m.body === null ? undefined : Cell.fromBase64(m.body) });
    b.storeUint(WALLET_SEND_MODE, 8).storeRef(beginCell().store(storeMessageRelaxed(msg)));
  }
  return b;
}

/** Why a transaction failed in one of its phases, or null when none failed. */
function phaseFailure(t: TonTx): string | null {
  const d = t.description;
  if (d?.aborted === true || d?.compute_ph?.success === false) {
    const code = d?.compute_ph?.exit_code;
    return code !== undefined ? `the wallet refused the message (exit code ${code})` : 'the transaction was aborted';
  }
  if (d?.action?.success === false) return `the wallet's transfer failed (result code ${d.action.result_code ?? 'unknown'})`;
  return null;
}

/**
 * Why the wallet transaction of one of this wallet's orders did not send its
 * message, or null when it did. The wallet sends with "ignore errors", so a
 * transfer the balance cannot carry with its fees is skipped in the action
 * phase: the transaction succeeds and pays its fees, yet sends nothing.
 */
function walletRefusal(t: TonTx): string | null {
  const failed = phaseFailure(t);
  if (failed !== null) return failed;
  const action = t.description?.action;
  if ((action?.skipped_actions ?? 0) > 0 || ((action?.tot_actions ?? 0) > 0 && action?.msgs_created === 0)) {
    return 'the wallet sent nothing: its balance could not cover the transfer with its fees';
  }
  return null;
}

/** Whether the index marks a message as a bounce; a missing flag reads as no. */
const wasBounced = (m: { [k: string]: unknown }) => m.bounced === true;

function historyEntry(t: TonTx, me: Address): HistoryEntry | null {
  const mine = rawOf(me);
  const inMsg = t.in_msg;
  const internalIn = inMsg && typeof inMsg.source === 'string' && inMsg.source !== '';
  // A transfer the account returned (as one not deployed yet does with a bounceable one) kept nothing and sent
  // nothing of the wallet's own: the bounce is the sender's money going back.
  if (internalIn && (t.out_msgs ?? []).some(wasBounced)) return null;
  const out = (t.out_msgs ?? []).find((m) => typeof m.destination === 'string' && m.destination !== '');
  let from: string;
  let to: string;
  let value: string;
  let direction: HistoryEntry['direction'];
  if (out) {
    // The row shows the wallet's own message: one another account sent is not its transfer.
    if (typeof out.source === 'string' && out.source !== '' && tonRawAddress(out.source) !== mine) return null;
    from = friendly(me);
    to = friendlyOf(out.destination ?? '');
    value = out.value ?? '0';
    direction = tonRawAddress(out.destination) === mine ? 'self' : 'sent';
  } else if (internalIn) {
    if (typeof inMsg.destination === 'string' && inMsg.destination !== '' && tonRawAddress(inMsg.destination) !== mine) return null;
    from = friendlyOf(inMsg.source ?? '');
    to = friendly(me);
    value = inMsg.value ?? '0';
    direction = 'received';
  } else {
    return null;
  }
  if (!/^\d+$/.test(value)) value = '0';
  // A message that brings nothing only plants its sender's (look-alike) address in the history.
  if (direction === 'received' && BigInt(value) === 0n) return null;
  const hash = hashText(t.hash) ?? t.hash;
  const failed = phaseFailure(t) !== null;
  const fee = t.total_fees && /^\d+$/.test(t.total_fees) ? t.total_fees : '0';
  return {
    txHash: hash,
    networkId: TON_NETWORK,
    from,
    to,
    amount: formatRawAmount(value, TON_DECIMALS),
    amountRaw: value,
    symbol: TON_SYMBOL,
    tokenId: TON_NATIVE_TOKEN_ID,
    timestamp: t.now,
    status: failed ? 'failed' : 'confirmed',
    fee: formatRawAmount(fee, TON_DECIMALS),
    blockNumber: 0,
    explorerUrl: getExplorerTxUrl(TON_NETWORK, hash),
    direction,
  };
}

function friendlyOf(text: string): string {
  const p = parseTonAddress(text);
  return p ? friendly(p.address) : text;
}
