import { address as btcAddress, opcodes, payments, script as bscript, Transaction, type Network } from 'bitcoinjs-lib';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { base64, hex } from '@scure/base';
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
import { broadcastThrowError, runBroadcast, type Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { err, ok, type Result } from '../../core/errors/result';
import { invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { getEndpoints, getExplorerTxUrl, getNetworkById, type Endpoint } from '../registry';
import { broadcastProviders, type RequestOptions } from '../providers';
import { apisFor, FEE_TARGET_BLOCKS, firstAnswer, type FeeRates, type UtxoApi } from './api';
import { selectCoins, type Coin } from './coinSelection';
import { INPUT_VBYTES, outputVbytes, TX_OVERHEAD_VBYTES, utxoParams, type UtxoNetworkId, type UtxoParams } from './params';
import { getUtxoManager, type UtxoManager, type WalletOutput } from './utxoManager';

/*
 * The shared body of the Bitcoin, Litecoin and Dogecoin adapters. The wallet
 * has one address per network (account 0 of the native signer's path), which
 * is also where change returns. Transactions are built and hashed here; the
 * native signer only signs the digests.
 */

/** The largest payload an OP_RETURN output may carry and still be relayed. */
export const OP_RETURN_MAX_BYTES = 80;

export interface UtxoTransferParams extends TransferParams {
  /** Text carried in an OP_RETURN output (a THORChain memo, for example); takes the place of `memo`. */
  opReturn?: string;
}

export interface SelectedUtxo {
  txid: string;
  vout: number;
  value: number;
  status: { confirmed: boolean; block_height?: number };
}

export interface UtxoOutput {
  /** Output script, hex. */
  script: string;
  value: string;
  address?: string;
}

/** The raw record of a built Bitcoin-family transaction. */
export interface UtxoRawTransaction {
  networkId: UtxoNetworkId;
  from: string;
  to: string;
  amount: string;
  fee: string;
  /** Base units per virtual byte. */
  feeRate: string;
  feeLevel: FeeLevel;
  selectedUtxos: SelectedUtxo[];
  outputs: UtxoOutput[];
  changeAmount: number;
  /** Index of the change output, −1 when there is none. */
  changeVout: number;
  changeAddress: string;
  networkMode: NetworkMode;
  /** The OP_RETURN payload, hex, when there is one. */
  opReturn?: string;
  version: number;
}

export interface UtxoAdapterDeps {
  /** The fetch used for every provider call; defaults to the page's global fetch at call time. */
  fetch?: typeof fetch;
  /** The network mode; defaults to the page's current mode at call time. */
  mode?: () => NetworkMode;
  now?: () => number;
}

interface SpendInfo {
  raw: UtxoRawTransaction;
}

const DIGEST_BYTES = 32;

/*
 * What each transaction signed in this page spends, by transaction id, so
 * that its broadcast reserves the coins even when another adapter instance
 * sends it (the adapters are made anew after a network-mode switch).
 */
const signedSpends = new Map<string, SpendInfo>();
const SIGNED_SPENDS_KEPT = 64;

function rememberSpend(txHash: string, info: SpendInfo): void {
  signedSpends.delete(txHash);
  signedSpends.set(txHash, info);
  while (signedSpends.size > SIGNED_SPENDS_KEPT) signedSpends.delete(signedSpends.keys().next().value as string);
}

/** The value an outpoint was given in a transaction signed in this page that differs from `value`, or null when none does. */
function signedValueDiffering(chain: UtxoNetworkId, mode: NetworkMode, coin: { txid: string; vout: number; value: bigint }): bigint | null {
  const txid = coin.txid.toLowerCase();
  for (const { raw } of signedSpends.values()) {
    if (raw.networkId !== chain || raw.networkMode !== mode) continue;
    for (const u of raw.selectedUtxos) {
      if (u.vout === coin.vout && u.txid.toLowerCase() === txid && BigInt(u.value) !== coin.value) return BigInt(u.value);
    }
  }
  return null;
}

/** A refusal whose message is the sentence the person reads, whatever the code's usual copy. */
function walletError(message: string, code: WalletErrorCode, chain: string, meta?: Record<string, unknown>): WalletError {
  return new WalletError(message, code, chain, undefined, meta, { userMessage: message });
}

function pendingUnreadable(chain: UtxoNetworkId): WalletError {
  const name = getNetworkById(chain).name;
  return new WalletError(`the record of pending ${chain} broadcasts could not be read`, WalletErrorCode.BUILD_FAILED, chain, undefined, undefined, {
    userMessage: `Qarn could not read its record of your ${name} sends still on their way, so the transaction was stopped before picking coins one of them may already spend. Restart Qarn and try again.`,
    retryable: true,
  });
}

export class UtxoBaseAdapter implements ChainAdapter {
  readonly networkId: UtxoNetworkId;
  private readonly deps: UtxoAdapterDeps;

  constructor(networkId: UtxoNetworkId, deps: UtxoAdapterDeps = {}) {
    this.networkId = networkId;
    this.deps = deps;
  }

  protected mode(): NetworkMode {
    return this.deps.mode?.() ?? currentNetworkMode();
  }

  protected params(mode: NetworkMode = this.mode()): UtxoParams {
    return utxoParams(this.networkId, mode);
  }

  private requestOptions(): RequestOptions {
    return this.deps.fetch ? { fetchImpl: this.deps.fetch } : {};
  }

  protected apis(mode: NetworkMode = this.mode()): UtxoApi[] {
    return apisFor(getEndpoints(this.networkId, mode), this.requestOptions());
  }

  private read<T>(what: string, read: (api: UtxoApi) => Promise<T>, mode: NetworkMode = this.mode()): Promise<T> {
    return firstAnswer(this.networkId, this.apis(mode), what, read);
  }

  protected get symbol(): string {
    return getNetworkById(this.networkId).nativeCurrency.symbol;
  }

  protected get decimals(): number {
    return getNetworkById(this.networkId).nativeCurrency.decimals;
  }

  private get tokenId(): string {
    return `${this.symbol.toLowerCase()}-${this.networkId}`;
  }

  utxoManager(mode: NetworkMode = this.mode()): UtxoManager {
    return getUtxoManager(this.networkId, mode);
  }

  /* ---------- addresses ---------- */

  deriveAddress(publicKey: Uint8Array): string {
    return this.addressOf(publicKey, this.mode());
  }

  private addressOf(publicKey: Uint8Array, mode: NetworkMode): string {
    if (publicKey.length !== 33 || (publicKey[0] !== 2 && publicKey[0] !== 3)) {
      throw new Error(`${this.networkId} needs a 33-byte compressed public key, got ${publicKey.length} bytes`);
    }
    const p = this.params(mode);
    const pay =
      p.addressType === 'p2wpkh' ? payments.p2wpkh({ pubkey: publicKey, network: p.network }) : payments.p2pkh({ pubkey: publicKey, network: p.network });
    if (!pay.address) throw new Error('could not encode the address');
    return pay.address;
  }

  /** The output script of an address of this network, or null when it is not one. */
  protected outputScript(addr: string, mode: NetworkMode = this.mode()): Uint8Array | null {
    const p = this.params(mode);
    const script = addressScript(addr, p.network);
    // A witness output on a network without SegWit can be spent by anyone.
    if (script !== null && !p.segwit && isWitnessScript(script)) return null;
    return script;
  }

  validateAddress(addr: string): boolean {
    try {
      return typeof addr === 'string' && addr.trim() === addr && addr !== '' && this.outputScript(addr) !== null;
    } catch {
      return false;
    }
  }

  /* ---------- reads ---------- */

  async getBalances(addr: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const totals = await this.read(`the ${this.networkId} balance`, (a) => a.totals(addr));
        const raw = totals.balance < 0n ? 0n : totals.balance;
        return [{ tokenId: this.tokenId, symbol: this.symbol, balance: formatRawAmount(raw, this.decimals), balanceRaw: raw.toString() }];
      },
      this.networkId,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /** The wallet's unspent outputs as the providers list them (pending broadcasts not taken off). */
  async fetchWalletUtxos(addr: string): Promise<Result<WalletOutput[], WalletError>> {
    return wrapAsync(() => this.read(`the ${this.networkId} outputs`, (a) => a.utxos(addr)), this.networkId, WalletErrorCode.PROVIDER_UNAVAILABLE);
  }

  /** The outputs a new transaction may spend: the listed ones, less those that pending broadcasts spend. */
  async spendableCoins(addr: string, mode: NetworkMode = this.mode()): Promise<Coin[]> {
    const manager = this.utxoManager(mode);
    // Without the record of the sends still on their way, a listed coin may be one they already spend.
    if (!(await manager.pendingReadable())) throw pendingUnreadable(this.networkId);
    const outputs = await this.read(`the ${this.networkId} outputs`, (a) => a.utxos(addr), mode);
    manager.reconcileWithApi(addr, outputs);
    const reserved = manager.reservedOutpoints(addr);
    // A coin a provider lists twice is one coin: spent twice it would make the transaction invalid and the change shown too large.
    const seen = new Set<string>();
    return outputs
      .filter((o) => {
        const outpoint = `${o.txid.toLowerCase()}:${o.vout}`;
        if (seen.has(outpoint)) return false;
        seen.add(outpoint);
        return !reserved.has(`${o.txid}:${o.vout}`);
      })
      .map((o) => {
        const c: Coin = { txid: o.txid, vout: o.vout, value: BigInt(o.value), confirmed: o.status?.confirmed ?? false };
        if (o.status?.block_height !== undefined) c.blockHeight = o.status.block_height;
        return c;
      });
  }

  async feeRates(mode: NetworkMode = this.mode()): Promise<FeeRates> {
    const p = this.params(mode);
    const r = await this.read(`${this.networkId} fee rates`, (a) => a.feeRates(), mode);
    const floor = (v: bigint) => (v < p.minFeeRate ? p.minFeeRate : v);
    const slow = floor(r.slow);
    const medium = floor(r.medium) < slow ? slow : floor(r.medium);
    const fast = floor(r.fast) < medium ? medium : floor(r.fast);
    return { slow, medium, fast };
  }

  /* ---------- building ---------- */

  private memoBytes(params: UtxoTransferParams): Uint8Array | null {
    const text = params.opReturn ?? params.memo;
    if (text === undefined || text === '') return null;
    const bytes = new TextEncoder().encode(text);
    if (bytes.length > OP_RETURN_MAX_BYTES) {
      throw walletError(
        `The memo is ${bytes.length} bytes long; a ${getNetworkById(this.networkId).name} memo can carry at most ${OP_RETURN_MAX_BYTES}.`,
        WalletErrorCode.BUILD_FAILED,
        this.networkId,
      );
    }
    return bytes;
  }

  async buildTransaction(params: UtxoTransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(() => this.build(params), this.networkId, WalletErrorCode.BUILD_FAILED);
  }

  /**
   * One transaction that pays every row (a batch send): the rows' outputs in
   * order, then change. Each amount must clear the dust limit; the fee covers
   * all outputs. The raw record's `to` and `amount` are the first row's
   * address and the sum of the rows.
   */
  async buildBatchTransaction(params: {
    from: string;
    payments: ReadonlyArray<{ to: string; amount: string }>;
    feeLevel?: FeeLevel;
    networkMode?: NetworkMode;
  }): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        if (params.payments.length === 0) throw walletError('A batch needs at least one payment.', WalletErrorCode.INVALID_AMOUNT, this.networkId);
        const first = params.payments[0]!;
        const base: UtxoTransferParams = { from: params.from, to: first.to, amount: first.amount };
        if (params.feeLevel !== undefined) base.feeLevel = params.feeLevel;
        if (params.networkMode !== undefined) base.networkMode = params.networkMode;
        return this.build(base, params.payments);
      },
      this.networkId,
      WalletErrorCode.BUILD_FAILED,
    );
  }

  private async build(params: UtxoTransferParams, batch?: ReadonlyArray<{ to: string; amount: string }>): Promise<UnsignedTransaction> {
    const chain = this.networkId;
    const mode = params.networkMode ?? this.mode();
    const p = this.params(mode);
    if ((params.contractAddress ?? '').trim() !== '' || (params.tokenId !== undefined && params.tokenId !== '' && params.tokenId !== this.tokenId)) {
      throw walletError(`Only ${this.symbol} can be sent on ${getNetworkById(chain).name}.`, WalletErrorCode.INVALID_CONFIGURATION, chain);
    }
    const fromScript = this.outputScript(params.from, mode);
    if (!fromScript) throw walletError(`The sending address is not a ${chain} address.`, WalletErrorCode.INVALID_ADDRESS, chain);
    const payments: Array<{ to: string; script: Uint8Array; amount: bigint }> = [];
    for (const row of batch ?? [{ to: params.to, amount: params.amount }]) {
      const toScript = this.outputScript(row.to, mode);
      if (!toScript) throw walletError(`The recipient address isn't a valid ${getNetworkById(chain).name} address.`, WalletErrorCode.INVALID_ADDRESS, chain);
      const amount = sendUnits(row.amount, { decimals: this.decimals, symbol: this.symbol, chain });
      if (amount < p.dustLimit) {
        throw walletError(
          `The amount is below the ${formatRawAmount(p.dustLimit, this.decimals)} ${this.symbol} this network relays.`,
          WalletErrorCode.DUST_THRESHOLD,
          chain,
        );
      }
      payments.push({ to: row.to, script: toScript, amount });
    }
    const amount = payments.reduce((t, x) => t + x.amount, 0n);
    const memo = batch ? null : this.memoBytes(params);
    const memoScript = memo ? bscript.compile([opcodes.OP_RETURN, memo]) : null;
    const feeLevel: FeeLevel = params.feeLevel ?? 'medium';

    const [coins, rates] = await Promise.all([this.spendableCoins(params.from, mode), this.feeRates(mode)]);
    if (coins.length === 0) throw walletError('There are no spendable funds on this address yet.', WalletErrorCode.NO_UTXOS, chain);
    const feeRate = rates[feeLevel];
    if (feeRate > p.maxFeeRate) {
      throw walletError('The network fee is unusually high, so the transaction was stopped before sending.', WalletErrorCode.FEE_TOO_HIGH, chain);
    }
    const at = p.addressType;
    const selection = selectCoins({
      coins,
      amount,
      feeRate,
      overheadVbytes: TX_OVERHEAD_VBYTES[at],
      inputVbytes: INPUT_VBYTES[at],
      fixedOutputVbytes: payments.reduce((t, x) => t + outputVbytes(x.script.length), 0) + (memoScript ? outputVbytes(memoScript.length) : 0),
      changeOutputVbytes: outputVbytes(fromScript.length),
      dustLimit: p.dustLimit,
      minimalInputs: params.minimalInputs === true,
    });
    if (!selection.ok) {
      const need = formatRawAmount(selection.required, this.decimals);
      const have = formatRawAmount(selection.available, this.decimals);
      throw walletError(
        `Not enough ${this.symbol}: this send needs ${need} ${this.symbol} with the network fee, and the address can spend ${have} ${this.symbol}.`,
        WalletErrorCode.INSUFFICIENT_FUNDS,
        chain,
        { required: selection.required.toString(), available: selection.available.toString(), symbol: this.symbol },
      );
    }

    this.checkValuesAsSigned(selection.selected, mode, WalletErrorCode.BUILD_FAILED);
    if (p.addressType === 'p2pkh') await this.checkCoinsOnChain(selection.selected, fromScript, mode);

    const outputs: UtxoOutput[] = payments.map((x) => ({ script: hex.encode(x.script), value: x.amount.toString(), address: x.to }));
    if (memoScript) outputs.push({ script: hex.encode(memoScript), value: '0' });
    let changeVout = -1;
    if (selection.change > 0n) {
      changeVout = outputs.length;
      outputs.push({ script: hex.encode(fromScript), value: selection.change.toString(), address: params.from });
    }
    const selectedUtxos: SelectedUtxo[] = selection.selected.map((c) => {
      const status: SelectedUtxo['status'] = { confirmed: c.confirmed };
      if (c.blockHeight !== undefined) status.block_height = c.blockHeight;
      return { txid: c.txid, vout: c.vout, value: Number(c.value), status };
    });
    const raw: UtxoRawTransaction = {
      networkId: chain,
      from: params.from,
      to: params.to,
      amount: amount.toString(),
      fee: selection.fee.toString(),
      feeRate: feeRate.toString(),
      feeLevel,
      selectedUtxos,
      outputs,
      changeAmount: Number(selection.change),
      changeVout,
      changeAddress: params.from,
      networkMode: mode,
      version: 2,
    };
    if (memo) raw.opReturn = hex.encode(memo);
    return {
      networkId: chain,
      raw: this.decorateRaw(raw),
      estimatedFee: formatRawAmount(selection.fee, this.decimals),
      estimatedFeeRaw: selection.fee.toString(),
    };
  }

  /**
   * A legacy (pay-to-public-key-hash) signature does not cover the value of
   * the coin it spends: a provider that under-reported a coin would have the
   * difference paid as fee, with the fee shown as small. So each chosen coin
   * is read from its own transaction, whose hash must be the coin's
   * transaction id, and must hold the stated value for this address.
   */
  private async checkCoinsOnChain(coins: readonly Coin[], script: Uint8Array, mode: NetworkMode): Promise<void> {
    const chain = this.networkId;
    const apis = this.apis(mode).filter((a) => a.rawTransaction !== undefined);
    if (apis.length === 0) {
      throw walletError(
        "No provider can show this address's coins as they are on chain, so the transaction was stopped before signing.",
        WalletErrorCode.BUILD_FAILED,
        chain,
      );
    }
    const expected = hex.encode(script);
    const checkOne = async (c: Coin) => {
      const text = await firstAnswer(chain, apis, 'the transaction of a coin', (a) => (a.rawTransaction as (txid: string) => Promise<string>)(c.txid));
      let prev: Transaction | null = null;
      try {
        prev = Transaction.fromHex(text);
      } catch {
        prev = null;
      }
      const out = prev !== null && prev.getId() === c.txid.toLowerCase() ? prev.outs[c.vout] : undefined;
      if (!out || BigInt(out.value) !== c.value || hex.encode(out.script) !== expected) {
        throw walletError(
          `A provider misstated one of this address's coins (${c.txid}:${c.vout}), so the transaction was stopped before signing.`,
          WalletErrorCode.BUILD_FAILED,
          chain,
        );
      }
    };
    // A few at a time: a spend of many coins does not send every request at once.
    for (let i = 0; i < coins.length; i += 4) await Promise.all(coins.slice(i, i + 4).map(checkOne));
  }

  /*
   * A SegWit signature covers the value of the coin it spends, so a misstated
   * value alone earns only a signature that does not verify. Two signings of
   * one payment with the values misstated in turn, though, give a good
   * signature for each coin, and together those spend the coins in full with
   * the difference paid as fee. So no coin is signed for with a value other
   * than the one it was signed for before in this page.
   */
  private checkValuesAsSigned(coins: ReadonlyArray<{ txid: string; vout: number; value: bigint }>, mode: NetworkMode, code: WalletErrorCode): void {
    for (const c of coins) {
      if (signedValueDiffering(this.networkId, mode, c) === null) continue;
      throw walletError(
        `A provider stated the value of one of this address's coins (${c.txid}:${c.vout}) differently from an earlier send, so the transaction was stopped before signing.`,
        code,
        this.networkId,
      );
    }
  }

  /** Families may add fields to the raw record (Dogecoin repeats the coins under txData). */
  protected decorateRaw(raw: UtxoRawTransaction): UtxoRawTransaction {
    return raw;
  }

  /* ---------- signing ---------- */

  async signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(() => this.sign(tx, signer, accountIndex), this.networkId, WalletErrorCode.SIGNING_FAILED);
  }

  private async sign(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<SignedTransaction> {
    const raw = tx.raw as UtxoRawTransaction;
    if (!raw || raw.networkId !== this.networkId || !Array.isArray(raw.selectedUtxos) || raw.selectedUtxos.length === 0) {
      throw new Error(`not a ${this.networkId} transaction built by this wallet`);
    }
    const p = this.params(raw.networkMode);
    const { publicKey } = await signer.getPublicKey(this.networkId, accountIndex);
    const pubkey = Uint8Array.from(publicKey);
    if (this.addressOf(pubkey, raw.networkMode) !== raw.from) {
      throw new Error("the signer's key does not belong to the sending address");
    }
    this.checkValuesAsSigned(
      raw.selectedUtxos.map((u) => ({ txid: u.txid, vout: u.vout, value: BigInt(u.value) })),
      raw.networkMode,
      WalletErrorCode.SIGNING_FAILED,
    );
    const t = new Transaction();
    t.version = raw.version;
    for (const u of raw.selectedUtxos) t.addInput(hex.decode(u.txid).reverse(), u.vout);
    for (const o of raw.outputs) t.addOutput(hex.decode(o.script), BigInt(o.value));
    const p2pkh = payments.p2pkh({ pubkey, network: p.network }).output as Uint8Array;
    for (const [i, u] of raw.selectedUtxos.entries()) {
      const digest =
        p.addressType === 'p2wpkh'
          ? t.hashForWitnessV0(i, p2pkh, BigInt(u.value), Transaction.SIGHASH_ALL)
          : t.hashForSignature(i, p2pkh, Transaction.SIGHASH_ALL);
      if (digest.length !== DIGEST_BYTES) throw new Error('unexpected digest length');
      const sig = await signer.signDigest(this.networkId, accountIndex, digest);
      if (sig.scheme !== 'secp256k1_ecdsa' || sig.bytes.length !== 64) {
        throw new Error(`expected a 64-byte secp256k1_ecdsa signature, got ${sig.bytes.length} bytes of ${sig.scheme}`);
      }
      if (!secp256k1.verify(sig.bytes, digest, pubkey, { prehash: false, lowS: true })) {
        throw new Error('the signature does not verify for the sending address');
      }
      const encoded = bscript.signature.encode(sig.bytes, Transaction.SIGHASH_ALL);
      if (p.addressType === 'p2wpkh') t.setWitness(i, [encoded, pubkey]);
      else t.setInputScript(i, bscript.compile([encoded, pubkey]));
    }
    const txHash = t.getId();
    rememberSpend(txHash, { raw });
    return { networkId: this.networkId, serialized: base64.encode(t.toBuffer()), txHash };
  }

  /* ---------- broadcasting ---------- */

  async broadcastTransaction(tx: SignedTransaction, options: BroadcastOptions = {}): Promise<Result<BroadcastSuccess, WalletError>> {
    const chain = this.networkId;
    const prior = options.priorDeliveryPossible === true;
    let localHash: string | null = tx.txHash ?? null;
    try {
      const bytes = typeof tx.serialized === 'string' ? base64.decode(tx.serialized) : tx.serialized;
      const parsed = Transaction.fromBuffer(bytes);
      const sentId = parsed.getId();
      localHash = sentId;
      const spend = signedSpends.get(sentId);
      const mode = spend?.raw.networkMode ?? this.mode();
      const hexTx = hex.encode(bytes);
      const apis = this.apis(mode);
      const byEndpoint = (e: unknown) => apis.find((a) => a.endpoint === e) as UtxoApi;
      // The id of what was sent is the hash of its bytes. A provider that names
      // another has not said what became of this transaction: its answer is
      // taken as a doubt, so the next provider is asked and the coins stay held.
      const classify = (answer: Answer, e: Endpoint): Verdict => {
        const v = byEndpoint(e).classifyBroadcast(answer);
        if ((v.kind === 'accepted' || v.kind === 'already_known') && v.txHash !== undefined && v.txHash.toLowerCase() !== sentId) {
          return { kind: 'ambiguous', detail: `the provider named the transaction ${v.txHash}, not ${sentId}` };
        }
        return v;
      };
      const result = await runBroadcast({
        providers: broadcastProviders(
          apis.map((a) => a.endpoint),
          (e) => byEndpoint(e).broadcastRequest(hexTx),
          classify,
          this.requestOptions(),
        ),
        chain,
        localTxHash: localHash,
        priorDeliveryPossible: prior,
      });
      const delivered = result.ok || result.error.kind === 'unknown_outcome';
      // A transaction that may be on its way keeps its coins reserved.
      if (delivered && spend) this.recordSpend(localHash, spend.raw, hexTx);
      if (!result.ok) return err(WalletError.fromBroadcastFailure(result.error, chain));
      return ok({ txHash: result.value.txHash, explorerUrl: this.explorerUrl(result.value.txHash, mode) });
    } catch (e) {
      return err(broadcastThrowError({ error: e, priorDeliveryPossible: prior, chainLabel: getNetworkById(chain).name, chain, txHash: localHash }));
    }
  }

  private recordSpend(txHash: string, raw: UtxoRawTransaction, signedHex: string): void {
    const change = raw.changeAmount > 0 && raw.changeVout >= 0 ? { txHash, vout: raw.changeVout, value: raw.changeAmount, confirmed: false } : null;
    this.utxoManager(raw.networkMode).recordBroadcast(
      txHash,
      raw.from,
      raw.selectedUtxos.map((u) => {
        const c: { txid: string; vout: number; value: number; confirmed: boolean; blockHeight?: number } = {
          txid: u.txid,
          vout: u.vout,
          value: u.value,
          confirmed: u.status.confirmed,
        };
        if (u.status.block_height !== undefined) c.blockHeight = u.status.block_height;
        return c;
      }),
      raw.changeAddress,
      change,
      signedHex.toLowerCase(),
    );
  }

  private explorerUrl(txHash: string, mode: NetworkMode): string {
    try {
      return getExplorerTxUrl(this.networkId, txHash, mode);
    } catch {
      return '';
    }
  }

  /* ---------- status and history ---------- */

  async getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    if (typeof txHash !== 'string' || !/^[0-9a-fA-F]{64}$/.test(txHash)) {
      return err(invalidTxIdFailure({ chain: this.networkId, what: `a ${getNetworkById(this.networkId).name} transaction id`, txHash: String(txHash) }));
    }
    return runStatusLookup(this.networkId, async () => {
      const s = await this.read('the transaction status', (a) => a.txStatus(txHash.toLowerCase()));
      const status: TransactionStatus = !s.found ? { kind: 'not_found' } : s.confirmed ? { kind: 'confirmed' } : { kind: 'pending' };
      return status;
    });
  }

  async getTransactions(addr: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const mode = this.mode();
        const txs = await this.read(`the ${this.networkId} history`, (a) => a.history(addr, limit), mode);
        return txs.flatMap((t): HistoryEntry[] => {
          const spent = t.inputs.filter((i) => i.address === addr).reduce((s, i) => s + i.value, 0n);
          const received = t.outputs.filter((o) => o.address === addr).reduce((s, o) => s + o.value, 0n);
          const sent = spent > 0n;
          // A transaction that neither spends from the address nor pays it is not its transfer.
          if (!sent && received === 0n) return [];
          const external = t.outputs.filter((o) => o.address !== addr && o.address !== null);
          const allSelf = sent && external.length === 0;
          const direction: HistoryEntry['direction'] = allSelf ? 'self' : sent ? 'sent' : 'received';
          const amountRaw = allSelf ? 0n : sent ? external.reduce((s, o) => s + o.value, 0n) : received;
          const counterparty = sent ? (external[0]?.address ?? addr) : (t.inputs.find((i) => i.address !== null)?.address ?? '');
          return [
            {
              txHash: t.txid,
              networkId: this.networkId,
              from: sent ? addr : counterparty,
              to: sent ? counterparty : addr,
              amount: formatRawAmount(amountRaw, this.decimals),
              amountRaw: amountRaw.toString(),
              symbol: this.symbol,
              tokenId: this.tokenId,
              timestamp: t.timestamp,
              status: t.confirmed ? 'confirmed' : 'pending',
              fee: formatRawAmount(t.fee, this.decimals),
              blockNumber: t.blockHeight,
              explorerUrl: this.explorerUrl(t.txid, mode),
              direction,
            },
          ];
        });
      },
      this.networkId,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /* ---------- fees ---------- */

  async estimateFee(params: UtxoTransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const mode = params.networkMode ?? this.mode();
        const p = this.params(mode);
        const rates = await this.feeRates(mode);
        const at = p.addressType;
        const toScript = this.outputScript(params.to, mode);
        const memo = this.memoBytes(params);
        // One input, the payment, a memo when there is one, and change.
        const vbytes =
          TX_OVERHEAD_VBYTES[at] +
          INPUT_VBYTES[at] +
          outputVbytes(toScript?.length ?? (at === 'p2wpkh' ? 22 : 25)) +
          (memo ? outputVbytes(bscript.compile([opcodes.OP_RETURN, memo]).length) : 0) +
          outputVbytes(at === 'p2wpkh' ? 22 : 25);
        const block = getNetworkById(this.networkId).avgBlockTime;
        const option = (level: FeeLevel) => {
          const fee = rates[level] * BigInt(vbytes);
          return { fee: formatRawAmount(fee, this.decimals), feeRaw: fee.toString(), timeEstimate: timeText(FEE_TARGET_BLOCKS[level] * block) };
        };
        return { slow: option('slow'), medium: option('medium'), fast: option('fast') };
      },
      this.networkId,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}

/** The output script of an address of `network`, or null when it is not one. */
function addressScript(addr: string, network: Network): Uint8Array | null {
  try {
    return btcAddress.toOutputScript(addr, network);
  } catch {
    // Taproot addresses are turned into a script here, as bitcoinjs-lib wants a curve library for them.
    try {
      const d = btcAddress.fromBech32(addr);
      if (d.version !== 1 || d.data.length !== 32 || d.prefix !== network.bech32) return null;
      // An output key that is not a point of the curve can never be spent: the coins would be lost.
      secp256k1.Point.fromBytes(Uint8Array.of(2, ...d.data));
      return bscript.compile([opcodes.OP_1, d.data]);
    } catch {
      return null;
    }
  }
}

/** Whether an output script is a witness program (version 0 to 16 and a push of 2 to 40 bytes). */
function isWitnessScript(script: Uint8Array): boolean {
  const version = script[0];
  const isVersion = version === opcodes.OP_0 || (version !== undefined && version >= opcodes.OP_1 && version <= opcodes.OP_16);
  return isVersion && script.length >= 4 && script.length <= 42 && script[1] === script.length - 2;
}

function timeText(seconds: number): string {
  if (seconds < 90) return `~${Math.max(1, Math.round(seconds))} sec`;
  if (seconds < 5400) return `~${Math.round(seconds / 60)} min`;
  return `~${Math.round(seconds / 3600)} h`;
}
