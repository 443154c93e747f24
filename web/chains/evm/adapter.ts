import { computeAddress, getAddress, getBytes, hexlify, id as selectorHash, Signature, Transaction } from 'ethers';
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
import { broadcastThrowError, runBroadcast } from '../../core/broadcast/runBroadcast';
import { anyValue, objectOf, readObject } from '../../core/broadcast/answerSchema';
import { err, ok, type Result } from '../../core/errors/result';
import { invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { formatRawAmount, parseUnitsTruncating } from '../../core/amount/amounts';
import { evmBurnProblem } from '../burnRecipients';
import { broadcastProviders, jsonRpcCall, RpcError, withFailover, type RequestOptions } from '../providers';
import { evmChainId, getEndpoints, getExplorerTxUrl, getNetworkById, type Endpoint, type NetworkRecord } from '../registry';
import { ChainDecimalsReads, tokenRegistry, type TokenRecord } from '../tokens';
import { classifyEvmAnswer } from './classify';
import {
  allowanceData,
  approveData,
  balanceOfData,
  decodeQuantity,
  decodeUintWord,
  isEvmAddress,
  keccak256,
  parseIntegerText,
  toQuantity,
  transferData,
  ZERO_ADDRESS,
} from './encoding';

/*
 * The adapter of the seven EVM networks: EIP-1559 transactions built from the
 * network's public JSON-RPC providers (with failover), signed by the native
 * signer over the digest computed here, and broadcast through the outcome
 * model. One instance per network; it reads the network mode when created
 * (the factory's cache is cleared on a mode switch).
 */

export const INVALID_SWAP_TARGET = 'Invalid swap target address';
export const SWAP_WOULD_FAIL = 'Swap would fail on-chain';
/** Gas estimates are raised by 20 %, rounded up: (gas × 120 + 99) / 100. */
export const GAS_BUFFER_PCT = 120n;
export const NATIVE_TRANSFER_GAS = 21_000n;
export const CONFIRMATION_TIMEOUT_MS = 120_000;
export const CONFIRMATION_POLL_MS = 3_000;
/** OP-stack networks charge a fee for the data they post to Ethereum, read from this predeploy. */
export const GAS_PRICE_ORACLE = '0x420000000000000000000000000000000000000F';
export const L1_DATA_FEE_NETWORKS: ReadonlySet<string> = new Set(['optimism', 'base']);
const L1_FEE_UPPER_BOUND_SELECTOR = selectorHash('getL1FeeUpperBound(uint256)').slice(0, 10);
/** What a build says when an OP-stack network's data fee cannot be read. */
const STRICT_L1 = { strictL1: true } as const;
export const L1_FEE_UNREAD = "The network's data fee could not be read. Try again in a moment.";
const DECIMALS_SELECTOR = '0x313ce567';
export const TOKEN_REFUSES_TRANSFER = 'The token contract answers that it would not make this transfer, so no tokens would move.';

export interface EvmRawTransaction {
  type: 2;
  chainId: number;
  from: string;
  /** The recipient; null for a contract deployment. */
  to: string | null;
  nonce: number;
  /** Wei, decimal text. */
  value: string;
  data: string;
  gasLimit: string;
  maxFeePerGas: string;
  maxPriorityFeePerGas: string;
}

export interface FeeLevelData {
  maxFeePerGas: bigint;
  maxPriorityFeePerGas: bigint;
}

export interface EvmFeeData {
  baseFeePerGas: bigint;
  levels: Record<FeeLevel, FeeLevelData>;
}

export interface RawCall {
  from: string;
  /** The contract called; absent (with `deploy`) for a contract deployment, whose data is the init code. */
  to?: string;
  /** Set for a transaction without a recipient: it creates a contract from its data. */
  deploy?: boolean;
  data?: string;
  /** Wei, as decimal or "0x" hex text, or a big integer. */
  value?: string | bigint;
  /** A gas figure from the quote (decimal or "0x" hex text). */
  gasHint?: string | number | bigint;
  /**
   * For gas figures from a site: the hint counts only up to this many times
   * the buffered estimate, and without an estimate it is not used at all.
   */
  hintCapFactor?: bigint;
  /** The fees to use instead of the node's "medium" level (a site's, already checked by the caller). */
  fee?: FeeLevelData;
}

export interface ApproveCall {
  from: string;
  tokenAddress: string;
  spender: string;
  /** Base units, as a big integer or integer text. */
  amount: bigint | string;
}

export interface EvmAdapterDeps {
  mode?: NetworkMode;
  fetchImpl?: typeof fetch;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

/** Gas raised by the 20 % buffer, rounded up. */
export function bufferGas(gas: bigint): bigint {
  return (gas * GAS_BUFFER_PCT + 99n) / 100n;
}

/**
 * The gas limit of a transaction from the node's estimate and an optional
 * hint: the buffered estimate, raised to the hint when the hint is larger;
 * without an estimate, the hint as given. Null when neither is usable.
 */
export function chooseGasLimit(estimate: bigint | null, hint: bigint | null): bigint | null {
  const h = hint !== null && hint > 0n ? hint : null;
  if (estimate !== null && estimate > 0n) {
    const buffered = bufferGas(estimate);
    return h !== null && h > buffered ? h : buffered;
  }
  return h;
}

function isRevert(e: unknown): e is RpcError {
  return e instanceof RpcError && (e.code === 3 || /revert/i.test(e.message));
}

function revertDetail(e: RpcError): string {
  const data = typeof e.data === 'string' ? e.data : '';
  // Error(string): selector 0x08c379a0, offset, length, text.
  if (data.startsWith('0x08c379a0') && data.length >= 138) {
    try {
      const len = Number(BigInt(`0x${data.slice(74, 138)}`));
      const bytes = getBytes(`0x${data.slice(138, 138 + len * 2)}`);
      const text = new TextDecoder().decode(bytes);
      if (text !== '') return `execution reverted: ${text}`;
    } catch {
      // fall back to the node's message
    }
  }
  return e.message;
}

/**
 * Whether a token's answer to transfer() means it moved the tokens: no data at
 * all (tokens older than the standard's return value) or a first word of
 * exactly 1, as Solidity decodes a bool; false, and anything else, does not.
 */
function transferAccepted(answer: unknown): boolean {
  if (answer === '0x') return true;
  return typeof answer === 'string' && /^0x([0-9a-fA-F]{64})+$/.test(answer) && BigInt(answer.slice(0, 66)) === 1n;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const Block = objectOf({ baseFeePerGas: anyValue });
const Receipt = objectOf({ status: anyValue });

function quantityField(o: Record<string, unknown>, key: string): bigint | null {
  const v = o[key];
  if (v === undefined || v === null) return null;
  return decodeQuantity(v, key);
}

function readRaw(raw: unknown, chainId: number, networkId: string): EvmRawTransaction {
  const r = raw as Partial<EvmRawTransaction> | null;
  const ok =
    typeof r === 'object' &&
    r !== null &&
    r.type === 2 &&
    typeof r.chainId === 'number' &&
    isEvmAddress(r.from) &&
    (r.to === null ? typeof r.data === 'string' && r.data.length > 2 : isEvmAddress(r.to)) &&
    Number.isSafeInteger(r.nonce) &&
    (r.nonce ?? -1) >= 0 &&
    [r.value, r.gasLimit, r.maxFeePerGas, r.maxPriorityFeePerGas].every((v) => typeof v === 'string' && /^\d+$/.test(v)) &&
    typeof r.data === 'string' &&
    /^0x([0-9a-fA-F]{2})*$/.test(r.data);
  if (!ok) throw new WalletError('Not an EVM transaction of this wallet', WalletErrorCode.SIGNING_FAILED, networkId);
  if (r.chainId !== chainId) {
    throw new WalletError(`The transaction is for chain ${r.chainId}, not ${networkId} (${chainId})`, WalletErrorCode.SIGNING_FAILED, networkId);
  }
  return r as EvmRawTransaction;
}

function toEthersTx(raw: EvmRawTransaction): Transaction {
  return Transaction.from({
    type: 2,
    chainId: BigInt(raw.chainId),
    nonce: raw.nonce,
    to: raw.to,
    value: BigInt(raw.value),
    data: raw.data,
    gasLimit: BigInt(raw.gasLimit),
    maxFeePerGas: BigInt(raw.maxFeePerGas),
    maxPriorityFeePerGas: BigInt(raw.maxPriorityFeePerGas),
    accessList: [],
  });
}

export class EvmAdapter implements ChainAdapter {
  readonly networkId: string;
  readonly network: NetworkRecord;
  readonly mode: NetworkMode;
  readonly chainId: number;
  private readonly request: RequestOptions;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;

  constructor(networkId: string, deps: EvmAdapterDeps = {}) {
    this.networkId = networkId;
    this.contractDecimals = new ChainDecimalsReads(networkId);
    this.network = getNetworkById(networkId);
    this.mode = deps.mode ?? currentNetworkMode();
    this.chainId = evmChainId(networkId, this.mode);
    this.request = deps.fetchImpl ? { fetchImpl: deps.fetchImpl } : {};
    this.sleep = deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.now = deps.now ?? (() => Date.now());
  }

  private endpoints(): readonly Endpoint[] {
    return getEndpoints(this.networkId, this.mode).filter((e) => e.kind === 'evm-rpc');
  }

  /** One JSON-RPC call with failover across the network's providers. */
  rpc(method: string, params: unknown[]): Promise<unknown> {
    return withFailover(this.endpoints(), (ep) => jsonRpcCall(ep, method, params, this.request), {
      networkId: this.networkId,
      what: method,
    });
  }

  private get decimals(): number {
    return this.network.nativeCurrency.decimals;
  }

  // ---- addresses ----

  deriveAddress(publicKey: Uint8Array): string {
    const okForm = (publicKey.length === 33 && (publicKey[0] === 2 || publicKey[0] === 3)) || (publicKey.length === 65 && publicKey[0] === 4);
    if (!okForm) throw new WalletError(`Not a secp256k1 public key (${publicKey.length} bytes)`, WalletErrorCode.INVALID_KEY, this.networkId);
    try {
      return computeAddress(hexlify(publicKey));
    } catch (e) {
      throw new WalletError(`Not a secp256k1 public key: ${messageOf(e)}`, WalletErrorCode.INVALID_KEY, this.networkId, e);
    }
  }

  validateAddress(address: string): boolean {
    return isEvmAddress(address);
  }

  // ---- reads ----

  /** The pending native balance in wei. */
  async nativeBalanceWei(address: string): Promise<bigint> {
    if (!isEvmAddress(address)) throw new WalletError('Invalid address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
    return decodeQuantity(await this.rpc('eth_getBalance', [address, 'pending']), 'eth_getBalance');
  }

  private async ethCall(to: string, data: string): Promise<unknown> {
    return this.rpc('eth_call', [{ to, data }, 'latest']);
  }

  /** A read-only call at the latest block: the answer, or null when the contract reverts (an entry point it does not have). */
  async readContract(to: string, data: string): Promise<string | null> {
    try {
      const r = await this.ethCall(getAddress(to), data);
      return typeof r === 'string' ? r : null;
    } catch (e) {
      if (isRevert(e)) return null;
      throw e;
    }
  }

  async getErc20BalanceOf(token: string, owner: string): Promise<bigint> {
    return decodeUintWord(await this.ethCall(getAddress(token), balanceOfData(owner)), 'balanceOf');
  }

  async getErc20Allowance(token: string, owner: string, spender: string): Promise<bigint> {
    return decodeUintWord(await this.ethCall(getAddress(token), allowanceData(owner, spender)), 'allowance');
  }

  /** The same read under the name the swap pre-flight uses. */
  erc20Allowance(token: string, owner: string, spender: string): Promise<bigint> {
    return this.getErc20Allowance(token, owner, spender);
  }

  /** Decimals read from token contracts. */
  private readonly contractDecimals: ChainDecimalsReads;

  /**
   * A token's decimals: the registry's for a listed token on mainnet; an added or
   * discovered token's figure came from elsewhere (the relay), so its contract says.
   */
  private tokenDecimals(contract: string): Promise<number> {
    const listed = tokenRegistry.getListedByContract(this.networkId, contract);
    if (listed && this.mode === 'mainnet') return Promise.resolve(listed.decimals);
    return this.contractDecimals.of(contract.toLowerCase(), contract, this.mode, () =>
      this.ethCall(getAddress(contract), DECIMALS_SELECTOR).then((r) => {
        const d = decodeUintWord(r, 'decimals');
        if (d > 77n) throw new WalletError(`Token ${contract} reports ${d} decimals`, WalletErrorCode.BUILD_FAILED, this.networkId);
        return Number(d);
      }),
    );
  }

  /**
   * A shown token's balance and the decimals it is written in; null when the
   * contract does not answer as a token. Providers that could not be reached
   * fail the whole read, so that the network's last balances stay on screen as
   * not refreshed instead of the token vanishing as if its balance were zero.
   */
  private async tokenBalance(t: TokenRecord, owner: string): Promise<{ raw: bigint; decimals: number } | null> {
    const contract = t.contractAddress as string;
    try {
      const [raw, decimals] = await Promise.all([this.getErc20BalanceOf(contract, owner), t.origin !== undefined ? this.tokenDecimals(contract) : t.decimals]);
      return { raw, decimals };
    } catch (e) {
      if (e instanceof WalletError && e.code === WalletErrorCode.PROVIDER_UNAVAILABLE) throw e;
      console.warn(`[evm] ${this.networkId} ${t.symbol} balance unread:`, messageOf(e));
      return null;
    }
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!isEvmAddress(address)) throw new WalletError('Invalid address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
        const native = tokenRegistry.getNativeToken(this.networkId);
        // The listed token contracts are mainnet contracts; testnets show the native coin only.
        const tokens = this.mode === 'mainnet' ? tokenRegistry.getAll().filter((t) => t.networkId === this.networkId && !t.isNative) : [];
        const [wei, ...tokenReads] = await Promise.all([
          this.rpc('eth_getBalance', [address, 'latest']).then((r) => decodeQuantity(r, 'eth_getBalance')),
          ...tokens.map((t) => this.tokenBalance(t, address)),
        ]);
        const out: BalanceEntry[] = [
          {
            tokenId: native?.id ?? `${this.network.nativeCurrency.symbol.toLowerCase()}-${this.networkId}`,
            symbol: this.network.nativeCurrency.symbol,
            balance: formatRawAmount(wei as bigint, this.decimals),
            balanceRaw: (wei as bigint).toString(),
          },
        ];
        tokens.forEach((t, i) => {
          const v = tokenReads[i] as { raw: bigint; decimals: number } | null | undefined;
          if (!v || v.raw === 0n) return;
          out.push({
            tokenId: t.id,
            symbol: t.symbol,
            balance: formatRawAmount(v.raw, v.decimals),
            balanceRaw: v.raw.toString(),
            contractAddress: t.contractAddress as string,
          });
        });
        return out;
      },
      this.networkId,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /**
   * Fee levels: the latest block's base fee and the node's suggested tip.
   * slow: tip, at most 1.25 × base + tip; medium: 1.25 × tip, at most 2 × base
   * + tip; fast: 2 × tip, at most 2 × base + tip.
   */
  async feeData(): Promise<EvmFeeData> {
    const [block, tipAnswer] = await Promise.all([
      this.rpc('eth_getBlockByNumber', ['latest', false]),
      this.rpc('eth_maxPriorityFeePerGas', []).then(
        (r) => decodeQuantity(r, 'eth_maxPriorityFeePerGas'),
        () => null,
      ),
    ]);
    const latest = readObject(Block, block);
    if (!latest) throw new Error('eth_getBlockByNumber: no latest block');
    const base = quantityField(latest, 'baseFeePerGas') ?? 0n;
    let tip = tipAnswer;
    if (tip === null) {
      const price = decodeQuantity(await this.rpc('eth_gasPrice', []), 'eth_gasPrice');
      tip = price > base ? price - base : 0n;
    }
    const level = (tipNum: bigint, tipDen: bigint, baseNum: bigint, baseDen: bigint): FeeLevelData => {
      const p = (tip * tipNum) / tipDen;
      return { maxPriorityFeePerGas: p, maxFeePerGas: (base * baseNum) / baseDen + p };
    };
    return {
      baseFeePerGas: base,
      levels: { slow: level(1n, 1n, 5n, 4n), medium: level(5n, 4n, 2n, 1n), fast: level(2n, 1n, 2n, 1n) },
    };
  }

  /**
   * The base-layer data fee of a transaction of `bytes` bytes (OP-stack
   * networks; 0 elsewhere). In strict mode a failed read throws; otherwise
   * it counts as 0. The wallet's own transactions read it strictly: the
   * fee they show and check the balance against must not leave it out.
   */
  async l1DataFeeWei(bytes: bigint, { strictL1 = false }: { strictL1?: boolean } = {}): Promise<bigint> {
    if (!L1_DATA_FEE_NETWORKS.has(this.networkId)) return 0n;
    try {
      const data = L1_FEE_UPPER_BOUND_SELECTOR + bytes.toString(16).padStart(64, '0');
      return decodeUintWord(await this.ethCall(GAS_PRICE_ORACLE, data), 'getL1FeeUpperBound');
    } catch (e) {
      if (strictL1) throw new WalletError(L1_FEE_UNREAD, WalletErrorCode.PROVIDER_UNAVAILABLE, this.networkId, e);
      console.warn(`[evm] ${this.networkId} data fee unread, counted as 0:`, messageOf(e));
      return 0n;
    }
  }

  /** gas × the "medium" maximum fee per gas + the base-layer fee of `bytes` bytes. */
  async upfrontFeeWei(gas: bigint, bytes: bigint, { strictL1 = false }: { strictL1?: boolean } = {}): Promise<bigint> {
    const [fees, l1] = await Promise.all([this.feeData(), this.l1DataFeeWei(bytes, { strictL1 })]);
    return gas * fees.levels.medium.maxFeePerGas + l1;
  }

  private async estimateGas(call: { from: string; to: string | null; value: bigint; data: string }): Promise<bigint> {
    const r = await this.rpc('eth_estimateGas', [
      { from: call.from, ...(call.to === null ? {} : { to: call.to }), value: toQuantity(call.value), data: call.data },
    ]);
    return decodeQuantity(r, 'eth_estimateGas');
  }

  private async nonceOf(address: string): Promise<number> {
    const n = decodeQuantity(await this.rpc('eth_getTransactionCount', [address, 'pending']), 'eth_getTransactionCount');
    if (n > BigInt(Number.MAX_SAFE_INTEGER)) throw new Error('nonce out of range');
    return Number(n);
  }

  private unsigned(raw: EvmRawTransaction, fee: bigint): UnsignedTransaction {
    return { networkId: this.networkId, raw, estimatedFee: formatRawAmount(fee, this.decimals), estimatedFeeRaw: fee.toString() };
  }

  private rawOf(c: { from: string; to: string | null; value: bigint; data: string }, nonce: number, gasLimit: bigint, fee: FeeLevelData): EvmRawTransaction {
    return {
      type: 2,
      chainId: this.chainId,
      from: getAddress(c.from),
      to: c.to === null ? null : getAddress(c.to),
      nonce,
      value: c.value.toString(),
      data: c.data,
      gasLimit: gasLimit.toString(),
      maxFeePerGas: fee.maxFeePerGas.toString(),
      maxPriorityFeePerGas: fee.maxPriorityFeePerGas.toString(),
    };
  }

  /** Size of a transaction as the data-fee oracle counts it: its call data plus an envelope. */
  private static txBytes(data: string): bigint {
    return BigInt((data.length - 2) / 2) + 110n;
  }

  // ---- building ----

  private async transferCall(
    params: TransferParams,
  ): Promise<{ call: { from: string; to: string; value: bigint; data: string }; token: { contract: string; amount: bigint } | null }> {
    if (!isEvmAddress(params.from)) throw new WalletError('Invalid sender address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
    if (!isEvmAddress(params.to)) throw new WalletError('Invalid recipient address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
    const burn = evmBurnProblem(params.to);
    if (burn) throw new WalletError(burn, WalletErrorCode.INVALID_ADDRESS, this.networkId);
    let contract = (params.contractAddress ?? '').trim();
    if (contract === '' && params.tokenId) {
      const t = tokenRegistry.getById(params.tokenId);
      if (!t || t.networkId !== this.networkId) throw new WalletError(`Unknown token ${params.tokenId}`, WalletErrorCode.BUILD_FAILED, this.networkId);
      contract = t.contractAddress ?? '';
    }
    if (contract !== '' && !isEvmAddress(contract)) throw new WalletError('Invalid token contract address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
    const decimals = contract === '' ? this.decimals : await this.tokenDecimals(contract);
    const text = String(params.amount ?? '').trim();
    const fraction = text.includes('.') ? (text.split('.')[1] ?? '') : '';
    if (fraction.length > decimals) {
      throw new WalletError(`The amount has more than ${decimals} decimal places`, WalletErrorCode.INVALID_AMOUNT, this.networkId);
    }
    const amount = parseUnitsTruncating(text, decimals);
    if (amount === null || amount <= 0n) throw new WalletError('Enter an amount above zero', WalletErrorCode.INVALID_AMOUNT, this.networkId);
    if (contract === '') {
      const data = params.data && params.data !== '' ? params.data : '0x';
      if (!/^0x([0-9a-fA-F]{2})*$/.test(data)) throw new WalletError('Call data is not hex bytes', WalletErrorCode.BUILD_FAILED, this.networkId);
      return { call: { from: params.from, to: params.to, value: amount, data }, token: null };
    }
    return {
      call: { from: params.from, to: contract, value: 0n, data: transferData(params.to, amount) },
      token: { contract, amount },
    };
  }

  private async transferGas(call: { from: string; to: string; value: bigint; data: string }): Promise<bigint> {
    try {
      const estimate = await this.estimateGas(call);
      // A plain transfer costs exactly its intrinsic gas; anything else gets the buffer.
      return call.data === '0x' && estimate === NATIVE_TRANSFER_GAS ? estimate : bufferGas(estimate);
    } catch (e) {
      if (isRevert(e)) {
        throw new WalletError(`Transaction would fail on-chain: ${revertDetail(e)}`, WalletErrorCode.BUILD_FAILED, this.networkId, e);
      }
      if (e instanceof RpcError) throw new WalletError(e.message, WalletErrorCode.BUILD_FAILED, this.networkId, e);
      throw e;
    }
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const { call, token } = await this.transferCall(params);
      const [nonceR, feesR, gasR, nativeR, tokenR, answerR] = await Promise.allSettled([
        this.nonceOf(call.from),
        this.feeData(),
        this.transferGas(call),
        this.nativeBalanceWei(call.from),
        token ? this.getErc20BalanceOf(token.contract, call.from) : Promise.resolve(null),
        token ? this.rpc('eth_call', [{ from: call.from, to: call.to, data: call.data }, 'latest']) : Promise.resolve(null),
      ]);
      // A short token balance is the clearest answer (a short transfer's estimate reverts too).
      if (token && tokenR.status === 'fulfilled' && tokenR.value !== null && tokenR.value < token.amount) {
        throw new WalletError('The token balance is lower than the amount', WalletErrorCode.INSUFFICIENT_FUNDS, this.networkId);
      }
      for (const r of [tokenR, nonceR, feesR, nativeR, gasR, answerR]) if (r.status === 'rejected') throw r.reason;
      // Some tokens answer false instead of reverting: such a transfer would be mined as a success and move nothing.
      if (token && !transferAccepted((answerR as PromiseFulfilledResult<unknown>).value)) {
        throw new WalletError(TOKEN_REFUSES_TRANSFER, WalletErrorCode.BUILD_FAILED, this.networkId);
      }
      const [nonce, fees, gas, nativeWei] = [nonceR, feesR, gasR, nativeR].map((r) => (r as PromiseFulfilledResult<unknown>).value) as [
        number,
        EvmFeeData,
        bigint,
        bigint,
      ];
      const level = fees.levels[params.feeLevel ?? 'medium'];
      const l1 = await this.l1DataFeeWei(EvmAdapter.txBytes(call.data), STRICT_L1);
      const fee = gas * level.maxFeePerGas + l1;
      if (nativeWei < call.value + fee) {
        const coin = this.network.nativeCurrency.symbol;
        // A token send short only of the fee coin says so apart: a sponsor may pay that fee.
        if (token) {
          throw new WalletError(
            `The ${coin} balance does not cover the network fee of up to ${formatRawAmount(fee, this.decimals)} ${coin}`,
            WalletErrorCode.INSUFFICIENT_GAS,
            this.networkId,
            undefined,
            { required: fee.toString(), available: nativeWei.toString(), symbol: coin },
          );
        }
        // What the send needs and what the address holds, so that a Max built on an older fee drops by the difference.
        throw new WalletError(
          `The ${coin} balance does not cover the amount and the network fee`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
          this.networkId,
          undefined,
          { required: (call.value + fee).toString(), available: nativeWei.toString(), symbol: coin },
        );
      }
      return this.unsigned(this.rawOf(call, nonce, gas, level), fee);
    }, this.networkId);
  }

  /**
   * A contract call from the wallet (a swap): refuses a missing or zero target
   * with "Invalid swap target address"; the gas limit is the buffered
   * estimate (raised to the hint when the hint is larger), or the hint when
   * the providers cannot estimate; an estimate that reverts fails with a
   * message starting "Swap would fail on-chain".
   */
  buildRawTransaction(call: RawCall): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const to = typeof call.to === 'string' ? call.to.trim() : '';
      const deploy = call.deploy === true && to === '';
      if (!deploy && (!isEvmAddress(to) || to.toLowerCase() === ZERO_ADDRESS)) {
        throw new WalletError(INVALID_SWAP_TARGET, WalletErrorCode.BUILD_FAILED, this.networkId);
      }
      if (!isEvmAddress(call.from)) throw new WalletError('Invalid sender address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
      const data = call.data === undefined || call.data === '' ? '0x' : call.data;
      if (!/^0x([0-9a-fA-F]{2})*$/.test(data)) throw new WalletError('Call data is not hex bytes', WalletErrorCode.BUILD_FAILED, this.networkId);
      if (deploy && data === '0x') throw new WalletError('A contract deployment needs its init code', WalletErrorCode.BUILD_FAILED, this.networkId);
      const value = call.value === undefined || call.value === '' ? 0n : parseIntegerText(call.value);
      if (value === null) throw new WalletError('Invalid transaction value', WalletErrorCode.INVALID_AMOUNT, this.networkId);
      const hint = call.gasHint === undefined ? null : parseIntegerText(typeof call.gasHint === 'number' ? String(call.gasHint) : call.gasHint);
      const c = { from: call.from, to: deploy ? null : to, value, data };
      const [nonce, level, estimate] = await Promise.all([
        this.nonceOf(call.from),
        call.fee ?? this.feeData().then((f) => f.levels.medium),
        this.estimateGas(c).catch((e: unknown) => {
          if (isRevert(e)) {
            throw new WalletError(`${SWAP_WOULD_FAIL}: ${revertDetail(e)}`, WalletErrorCode.BUILD_FAILED, this.networkId, e);
          }
          if (e instanceof RpcError) throw new WalletError(e.message, WalletErrorCode.BUILD_FAILED, this.networkId, e);
          if (hint !== null && hint > 0n && call.hintCapFactor === undefined) return null;
          throw e;
        }),
      ]);
      const cap = call.hintCapFactor !== undefined && estimate !== null ? bufferGas(estimate) * call.hintCapFactor : null;
      const gas = chooseGasLimit(estimate, cap !== null && hint !== null && hint > cap ? cap : hint);
      if (gas === null) throw new WalletError('No gas figure for the transaction', WalletErrorCode.BUILD_FAILED, this.networkId);
      const fee = gas * level.maxFeePerGas + (await this.l1DataFeeWei(EvmAdapter.txBytes(data), STRICT_L1));
      return this.unsigned(this.rawOf(c, nonce, gas, level), fee);
    }, this.networkId);
  }

  /** An ERC-20 approval of exactly `amount` for `spender`. */
  buildApproveTransaction(call: ApproveCall): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      if (!isEvmAddress(call.from)) throw new WalletError('Invalid sender address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
      if (!isEvmAddress(call.tokenAddress) || call.tokenAddress.toLowerCase() === ZERO_ADDRESS) {
        throw new WalletError('Invalid token contract address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
      }
      if (!isEvmAddress(call.spender) || call.spender.toLowerCase() === ZERO_ADDRESS) {
        throw new WalletError('Invalid spender address', WalletErrorCode.INVALID_ADDRESS, this.networkId);
      }
      const amount = parseIntegerText(call.amount);
      if (amount === null) throw new WalletError('Invalid approval amount', WalletErrorCode.INVALID_AMOUNT, this.networkId);
      const c = { from: call.from, to: call.tokenAddress, value: 0n, data: approveData(call.spender, amount) };
      const [nonce, fees, gas] = await Promise.all([this.nonceOf(call.from), this.feeData(), this.transferGas(c)]);
      const level = fees.levels.medium;
      const fee = gas * level.maxFeePerGas + (await this.l1DataFeeWei(EvmAdapter.txBytes(c.data), STRICT_L1));
      return this.unsigned(this.rawOf(c, nonce, gas, level), fee);
    }, this.networkId);
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const { call } = await this.transferCall(params);
        const [fees, gas, l1] = await Promise.all([
          this.feeData(),
          this.transferGas(call).catch((e: unknown) => {
            if (e instanceof WalletError) throw e;
            return call.data === '0x' ? NATIVE_TRANSFER_GAS : bufferGas(65_000n);
          }),
          this.l1DataFeeWei(EvmAdapter.txBytes(call.data), STRICT_L1),
        ]);
        const block = this.network.avgBlockTime;
        const option = (level: FeeLevel, blocks: number) => {
          const fee = gas * fees.levels[level].maxFeePerGas + l1;
          return { fee: formatRawAmount(fee, this.decimals), feeRaw: fee.toString(), timeEstimate: `~${Math.max(1, Math.round(block * blocks))} sec` };
        };
        return { slow: option('slow', 6), medium: option('medium', 3), fast: option('fast', 1) };
      },
      this.networkId,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  // ---- signing and broadcast ----

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const raw = readRaw(tx.raw, this.chainId, this.networkId);
        const ethTx = toEthersTx(raw);
        const digest = getBytes(ethTx.unsignedHash);
        const sig = await signer.signDigest(this.networkId, accountIndex, digest);
        if (sig.scheme !== 'secp256k1_recoverable' || sig.bytes.length !== 65) {
          throw new WalletError(`The signer answered a ${sig.scheme} signature of ${sig.bytes.length} bytes`, WalletErrorCode.SIGNING_FAILED, this.networkId);
        }
        const v = sig.bytes[64] ?? 255;
        const yParity = v >= 27 ? v - 27 : v;
        if (yParity !== 0 && yParity !== 1) throw new WalletError('The signature has no usable recovery id', WalletErrorCode.SIGNING_FAILED, this.networkId);
        ethTx.signature = Signature.from({
          r: hexlify(sig.bytes.slice(0, 32)),
          s: hexlify(sig.bytes.slice(32, 64)),
          yParity: yParity as 0 | 1,
        });
        // The key that signed must be the sender's: a wallet switch or a wrong key stops here.
        if (ethTx.from?.toLowerCase() !== raw.from.toLowerCase()) {
          throw new WalletError('The signature does not belong to the sending address', WalletErrorCode.SIGNING_FAILED, this.networkId);
        }
        return { networkId: this.networkId, serialized: ethTx.serialized, txHash: keccak256(ethTx.serialized) };
      },
      this.networkId,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  private explorerUrl(hash: string): string {
    try {
      return getExplorerTxUrl(this.networkId, hash, this.mode);
    } catch {
      return '';
    }
  }

  async broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    const prior = options?.priorDeliveryPossible === true;
    let localHash: string | null = tx.txHash ?? null;
    try {
      const serialized = typeof tx.serialized === 'string' ? tx.serialized : hexlify(tx.serialized);
      localHash = keccak256(serialized);
      const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_sendRawTransaction', params: [serialized] });
      const providers = broadcastProviders(
        this.endpoints(),
        () => ({ method: 'POST', path: '', body }),
        (a) => classifyEvmAnswer(a),
        this.request,
      );
      const r = await runBroadcast({ providers, chain: this.networkId, localTxHash: localHash, priorDeliveryPossible: prior });
      if (!r.ok) return err(WalletError.fromBroadcastFailure(r.error, this.networkId));
      // A transaction's hash is the Keccak-256 of its signed bytes: a node naming
      // another has named some other transaction, which is not the one to follow.
      const hash = r.value.txHash.toLowerCase() === localHash.toLowerCase() ? r.value.txHash : localHash;
      return ok({ txHash: hash, explorerUrl: this.explorerUrl(hash) });
    } catch (e) {
      return err(broadcastThrowError({ error: e, priorDeliveryPossible: prior, chainLabel: this.network.name, chain: this.networkId, txHash: localHash }));
    }
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    if (!/^0x[0-9a-fA-F]{64}$/.test(txHash)) {
      return Promise.resolve(err(invalidTxIdFailure({ chain: this.networkId, what: 'an EVM transaction hash', txHash })));
    }
    return runStatusLookup(this.networkId, async (): Promise<TransactionStatus> => {
      const receipt = await this.rpc('eth_getTransactionReceipt', [txHash]);
      if (receipt === null) {
        const known = await this.rpc('eth_getTransactionByHash', [txHash]);
        return known === null ? { kind: 'not_found' } : { kind: 'pending' };
      }
      const read = readObject(Receipt, receipt);
      if (!read) throw new Error('eth_getTransactionReceipt: not a receipt');
      const status = quantityField(read, 'status');
      if (status === 1n) return { kind: 'confirmed' };
      if (status === 0n) return { kind: 'failed', reason: 'The transaction reverted on-chain' };
      throw new Error('eth_getTransactionReceipt: receipt without status');
    });
  }

  /**
   * True only for a receipt with status 1, read right away and then every
   * 3 s for at most 120 s; a receipt with another status, or none in time,
   * answers false. A failed read is retried at the next tick.
   */
  async waitForConfirmation(
    txHash: string,
    { timeoutMs = CONFIRMATION_TIMEOUT_MS, intervalMs = CONFIRMATION_POLL_MS }: { timeoutMs?: number; intervalMs?: number } = {},
  ): Promise<boolean> {
    const deadline = this.now() + timeoutMs;
    for (;;) {
      try {
        const receipt = await this.rpc('eth_getTransactionReceipt', [txHash]);
        const read = readObject(Receipt, receipt);
        if (read) return read.status === '0x1';
      } catch (e) {
        console.warn(`[evm] ${this.networkId} receipt read failed, trying again:`, messageOf(e));
      }
      if (this.now() + intervalMs > deadline) return false;
      await this.sleep(intervalMs);
    }
  }

  getTransactions(_address: string, _limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    // Public JSON-RPC nodes keep no per-address history; that needs an indexer.
    return Promise.resolve(
      err(
        new WalletError(
          `${this.network.name} history needs an indexer service, which this wallet does not use`,
          WalletErrorCode.PROVIDER_UNAVAILABLE,
          this.networkId,
        ),
      ),
    );
  }
}

/** An EVM JSON-RPC call on a network with failover; the answer must carry a result. */
export function rpcLookup(networkId: string, method: string, params: unknown[]): Promise<unknown> {
  return withFailover(
    getEndpoints(networkId).filter((e) => e.kind === 'evm-rpc'),
    (ep) => jsonRpcCall(ep, method, params),
    { networkId, what: method },
  );
}
