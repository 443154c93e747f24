import { loadAdapter } from '../../chains/lazyAdapter';
import type { ChainAdapter, ChainSigner, TransferParams, UnsignedTransaction } from '../../chains/chainAdapter';
import { ONE_CLICK_QUOTE_KEY } from '../../core/config/build';
import { OneClickQuoteResponseSchema } from '../../relay/schemas';
import { checkNearIntentsQuote, submitNearIntentsDeposit } from '../providers/nearIntents';
import type { InboundState } from '../../chains/thorchain/inbound';
import { getContainer } from '../../core/platform/container';
import { isTestnetMode } from '../../core/stores/networkMode';
import type { WalletError } from '../../core/errors/walletError';
import { errorText, formatUnits, redactAddresses } from '../../core/shared/text';
import { evmSwapCallRefusal } from '../safety/evmCalldataGuard';
import { evmSwapCall, type SwapCall } from '../safety/evmSwapCall';
import { liFiCallRefusal, settlerFromAnswer, zeroXCallRefusal, zeroXSettlerReads, type EvmCallExpectation } from '../safety/evmSwapCalls';
import { LIFI_DESTINATION_ONLY_CHAINS, LIFI_SOURCE_CHAINS } from '../providers/lifi';
import { isEvmNetwork, networkName } from '../../chains/registry';
import { swapRuntime } from '../providers/providerCommon';
import { EVM_CHAIN_IDS, marketPriceNow, SWAP_MAINNET_ONLY_NOTICE } from '../providers/providerModel';
import type { SwapLegResult } from '../swapStore';
import { broadcastOrUnknown, localTxHashOf, settleSwapBroadcast, SwapBroadcastError, type SettledBroadcast, type TwoStepProgressRecord } from '../swapBroadcast';
import {
  buildSwapRecordInput,
  createSwapRecord,
  newSwapId,
  readSwapReceived,
  swapReceivedReadable,
  type ReceivedLookups,
  type SwapReceived,
  SWAP_RECORD_BUDGET_MS,
  type ExecutedResult,
  type HistoryResult,
  type SwapHistoryRecord,
} from '../swapHistory';
import { executeSolanaSwap, type SolanaSwapIo } from './solanaSwapExecution';
import {
  assertThorChainDepositSafe,
  buildMemoTransfer,
  memoTransferParams,
  routerDepositData,
  THORCHAIN_DEPOSIT_GAS_HINT,
  thorProviderData,
} from './thorchainDeposit';
import type { SwapProviderId, SwapQuote, SwapRecordInput, TwoStepOutcome } from '../types';
import type { TwoStepDeps } from './twoStepRun';

/*
 * The second half of the swap service: a claimed quote becomes signed,
 * broadcast transactions, after last checks against a tampered or stale
 * quote; an ERC-20 sell first approves exactly the amount sold (never more)
 * for an allow-listed spender; and the swap is written into the relay's swap
 * history without a slow history service ever holding up or undoing a swap
 * that was sent. Every signature is made for account 0.
 */

const ZEROX_ALLOWANCE_HOLDER = '0x0000000000001ff3684f28c67538d4d072c22734';
const LIFI_ROUTER = '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae';
/** Networks whose transfers spend coins (fewest inputs for a deposit). */
const BITCOIN_FAMILY: ReadonlySet<string> = new Set(['bitcoin', 'litecoin', 'dogecoin']);
export const QUOTE_EXPIRED_MESSAGE = 'Quote expired — please request a new quote';
export const APPROVAL_TIMEOUT_MESSAGE = 'Token approval did not confirm in time — please try the swap again.';
export const APPROVAL_CONFIRM_TIMEOUT_MS = 120_000;
export const APPROVAL_CONFIRM_POLL_MS = 3_000;
export const EXECUTABLE_ELSEWHERE_NOTE =
  'On-chain execution is currently supported on EVM networks (Ethereum, Polygon, BSC, Arbitrum, Avalanche, Optimism, Base), Solana and TON.';

type AdapterResult<T> = { ok: true; value: T } | { ok: false; error: WalletError };
interface Unsigned {
  networkId: string;
  raw: unknown;
}
interface Signed {
  networkId: string;
  serialized: string | Uint8Array;
  txHash?: string;
}

/** What execution needs of the EVM adapter. */
export interface EvmSwapAdapter {
  getErc20BalanceOf(token: string, owner: string): Promise<bigint>;
  getErc20Allowance(token: string, owner: string, spender: string): Promise<bigint>;
  buildApproveTransaction(call: { from: string; tokenAddress: string; spender: string; amount: bigint }): Promise<AdapterResult<Unsigned>>;
  buildRawTransaction(call: { from: string; to: string; data: string; value: string; gasHint?: string }): Promise<AdapterResult<Unsigned>>;
  signTransaction(tx: Unsigned, signer: ChainSigner, accountIndex: number): Promise<AdapterResult<Signed>>;
  broadcastTransaction(tx: Signed): Promise<AdapterResult<{ txHash: string }>>;
  waitForConfirmation(txHash: string, o?: { timeoutMs?: number; intervalMs?: number }): Promise<boolean>;
}

export interface SwapExecutionDeps {
  isTestnet(): boolean;
  now(): number;
  /** The network's EVM adapter, or null when it has none. */
  evmAdapter(networkId: string): Promise<EvmSwapAdapter | null>;
  /** The network's adapter (THORChain deposits from networks without a router). */
  chainAdapter(networkId: string): Promise<ChainAdapter>;
  /** The key NEAR Intents quotes must be signed with. */
  oneClickQuoteKey(): string;
  /** Tells NEAR Intents about a broadcast deposit; never awaited. */
  submitNearIntentsDeposit(txHash: string, depositAddress: string, memo: string | null): Promise<void>;
  /** THORChain's inbound state of a chain code. */
  inboundState(chainCode: string): Promise<InboundState>;
  /** The jetton wallet of `owner` for the jetton `master`, read from the TON network. */
  tonJettonWallet(master: string, owner: string): Promise<string>;
  /** A recent USD price of a token, or null (the STON.fi fair-value check). */
  marketPrice(token: SwapQuote['fromToken']): number | null;
  /** Solana's reads, simulation and broadcast for a Solana swap. */
  solanaIo(): Promise<SolanaSwapIo>;
  signer(): ChainSigner;
  /** The wallet's address on a network (account 0). */
  getUserAddress(networkId: string): Promise<string>;
  /** 0x's current Settler and its predecessor on a network, from 0x's deployer registry; empty when none is named. */
  zeroXSettlers(networkId: string): Promise<string[]>;
  /** The same provider's quote again, for a quote that expired during its approval. */
  providerQuote(
    provider: SwapProviderId,
    request: { fromToken: SwapQuote['fromToken']; toToken: SwapQuote['toToken']; fromAmountRaw: string; userAddress: string; slippageBps: number },
  ): Promise<SwapQuote>;
  createRecord(input: SwapRecordInput, signal: AbortSignal): Promise<HistoryResult<SwapHistoryRecord>>;
  newSwapId(): string;
  /** A timer; resolves after `ms`. */
  sleep(ms: number): Promise<void>;
  warn(line: string): void;
}

export interface ExecutedLeg {
  quote: SwapQuote;
  result: ExecutedResult & {
    fromToken: SwapQuote['fromToken'];
    toToken: SwapQuote['toToken'];
    provider: SwapProviderId;
  };
}

export type AddressBook = { ok: true; addresses: Record<string, string> } | { ok: false; reason: string };
export interface HistoryOutcome {
  recorded: boolean;
  input: SwapRecordInput;
}

function quoteExpired(quote: SwapQuote, now: number): boolean {
  return now > quote.expiry;
}

/** Slippage implied by a quote's expected and minimum amounts, 1..5000 bps (100 when unreadable). */
function impliedSlippageBps(quote: SwapQuote): number {
  const expected = BigInt(quote.toAmountRaw);
  if (expected <= 0n) return 100;
  const min = minimumRaw(quote);
  const bps = Number(((expected - min) * 10_000n) / expected);
  return Math.min(5000, Math.max(1, bps));
}

function minimumRaw(quote: SwapQuote): bigint {
  const [whole = '0', frac = ''] = quote.minimumReceived.split('.');
  const d = quote.toToken.decimals;
  return BigInt((whole || '0') + frac.slice(0, d).padEnd(d, '0'));
}

export class SwapExecutor {
  private readonly deps: SwapExecutionDeps;

  constructor(deps: Partial<SwapExecutionDeps> = {}) {
    this.deps = { ...defaultSwapExecutionDeps, ...deps };
  }

  /** The checks every quote passes before any network call. */
  assertQuoteExecutable(quote: SwapQuote): void {
    if (quoteExpired(quote, this.deps.now())) throw new Error(QUOTE_EXPIRED_MESSAGE);
    const d = quote.providerData;
    const network = quote.fromToken.networkId;
    if (d.type === 'lifi' && d.chain === 'evm') {
      const expected = EVM_CHAIN_IDS[network];
      const got = d.transactionRequest.chainId;
      if (expected !== undefined && typeof got === 'number' && got !== expected) {
        throw new Error(`ChainId mismatch in Li.Fi tx: expected ${expected} for ${network}, got ${got}. Possible replay attack.`);
      }
    }
    // Every 0x and LI.FI EVM call passes the calldata guard and the target allow-list, an empty one included.
    if (d.type === 'zerox' || (d.type === 'lifi' && d.chain === 'evm')) {
      const call = d.type === 'zerox' ? { to: d.to, data: d.data } : d.transactionRequest;
      const refusal = evmSwapCallRefusal(call.data, call.to);
      if (refusal !== null) throw new Error(refusal);
    }
    if (d.type === 'zerox' || d.type === 'lifi') {
      let min: bigint;
      try {
        min = minimumRaw(quote);
      } catch {
        throw new Error('Swap rejected: the quote carries an unreadable minimum (possible tampered quote).');
      }
      if (!/^[0-9]+$/.test(quote.toAmountRaw) || min > BigInt(quote.toAmountRaw)) {
        throw new Error('Swap rejected: the quote promises a minimum above the amount it quotes (possible tampered quote).');
      }
    }
  }

  /** Executes a direct quote; records it when `meta` is given. */
  async executeSwap(quote: SwapQuote, meta?: { app: string; appVersion: string }): Promise<SwapLegResult> {
    if (this.deps.isTestnet()) throw new Error(SWAP_MAINNET_ONLY_NOTICE);
    if (quote.provider === 'twostep' || quote.providerData.type === 'twostep') throw new Error('Two-step quotes run through executeTwoStepSwap');
    const swapId = this.deps.newSwapId();
    const book = meta ? await this.recordAddressBook([quote.fromToken.networkId, quote.toToken.networkId]) : null;
    const executed = await this.executeSwapInner(quote);
    const leg: SwapLegResult = { ...executed.result, swapId };
    if (!meta || !book) return leg;
    // The swap was sent: nothing from here on may turn it into a failure.
    let history: HistoryOutcome | null = null;
    try {
      history = await this.recordExecuted({ swapId, executed, book, meta });
    } catch (e) {
      this.deps.warn(redactAddresses(`[swap] ${swapId} broadcast; its history record failed: ${errorText(e)}`));
    }
    return history ? { ...leg, history } : leg;
  }

  /** Runs a composite quote: step 1, its hub amount read back, then a fresh step 2 (see runTwoStepSwap). */
  async executeTwoStepSwap(
    quote: SwapQuote,
    meta: { app: string; appVersion: string } | undefined,
    onProgress?: (p: TwoStepProgressRecord) => void | Promise<void>,
  ): Promise<TwoStepOutcome> {
    if (this.deps.isTestnet()) throw new Error(SWAP_MAINNET_ONLY_NOTICE);
    const { runTwoStepSwap } = await import('./twoStepRun');
    return runTwoStepSwap(await this.twoStepDeps(quote), quote, meta, onProgress);
  }

  /** What a two-step run needs of this executor, the swap service and the registry. */
  async twoStepDeps(quote: SwapQuote): Promise<TwoStepDeps> {
    const { swapService } = await import('../quoting/swapService');
    const { tokenRegistry } = await import('../../chains/tokens');
    let book: Promise<AddressBook> | null = null;
    const networks = [quote.fromToken.networkId, quote.toToken.networkId];
    return {
      executeLeg: (q) => this.executeSwapInner(q),
      readReceived: (o) => readSwapReceived({ fromToken: o.from, toToken: o.hub, txHash: o.txHash, wallet: o.wallet }, defaultReceivedLookups),
      quoteDirect: (o) => swapService.quoteDirect(o),
      sourceAddress: (n) => this.deps.getUserAddress(n),
      twoStepHubs: (a, b) => swapService.twoStepHubs(a, b),
      tokenById: (id) => tokenRegistry.getById(id),
      assertGasForBothSteps: (o) => swapService.assertGasForBothSteps(o),
      record: async ({ swapId, executed, extraDetails, meta }) => {
        book ??= this.recordAddressBook(networks);
        return this.recordExecuted({ swapId, executed: executed as ExecutedLeg, book: await book, meta, extraDetails });
      },
      newSwapId: () => this.deps.newSwapId(),
      now: () => this.deps.now(),
      sleep: (ms) => this.deps.sleep(ms),
      warn: (l) => this.deps.warn(l),
    };
  }

  /** The last checks and the provider family's execution. */
  async executeSwapInner(quote: SwapQuote): Promise<ExecutedLeg> {
    this.assertQuoteExecutable(quote);
    const d = quote.providerData;
    if (d.type === 'zerox' || (d.type === 'lifi' && d.chain === 'evm')) return this.executeEvmSwap(quote);
    if (d.type === 'jupiter' || (d.type === 'lifi' && d.chain === 'solana')) {
      const [walletAddress, io] = await Promise.all([this.deps.getUserAddress('solana'), this.deps.solanaIo()]);
      const settled = await executeSolanaSwap(quote, { walletAddress, io, signer: this.deps.signer(), warn: (l) => this.deps.warn(redactAddresses(l)) });
      return { quote, result: this.resultOf(quote, settled) };
    }
    if (d.type === 'thorchain') return this.executeThorChainDeposit(quote);
    if (d.type === 'nearintents') return this.executeNearIntentsDeposit(quote);
    if (d.type === 'stonfi') return this.executeStonFiSwap(quote);
    throw new Error(`In-app execution for ${quote.provider} swaps is not available yet. ${EXECUTABLE_ELSEWHERE_NOTE}`);
  }

  /** A THORChain swap: the deposit check, then the router deposit, the deposit message or a memo transfer. */
  private async executeThorChainDeposit(quote: SwapQuote): Promise<ExecutedLeg> {
    const d = thorProviderData(quote);
    const network = quote.fromToken.networkId;
    const { source } = await assertThorChainDepositSafe(quote, {
      address: (n) => this.deps.getUserAddress(n),
      inboundState: (c) => this.deps.inboundState(c),
    });
    const evm = await this.deps.evmAdapter(network);
    if (evm !== null) {
      if (d.router === undefined || d.router === '') throw new Error('THORChain EVM deposit needs a router');
      const token = quote.fromToken.contractAddress;
      const amount = BigInt(quote.fromAmountRaw);
      if (token) {
        const balance = await evm.getErc20BalanceOf(token, source);
        if (balance < amount) {
          const dec = quote.fromToken.decimals;
          throw new Error(
            `Swap rejected: not enough ${quote.fromToken.symbol} — this swap sells ${formatUnits(amount.toString(), dec)} and the wallet holds ${formatUnits(balance.toString(), dec)}. Nothing was sent.`,
          );
        }
        const allowance = await evm.getErc20Allowance(token, source, d.router);
        if (allowance < amount) {
          if (allowance > 0n) await this.sendApproval(evm, network, { from: source, tokenAddress: token, spender: d.router, amount: 0n });
          await this.sendApproval(evm, network, { from: source, tokenAddress: token, spender: d.router, amount });
        }
      }
      const built = await evm.buildRawTransaction({
        from: source,
        to: d.router,
        data: routerDepositData(quote, Math.floor(this.deps.now() / 1000)),
        value: token ? '0' : quote.fromAmountRaw,
        gasHint: THORCHAIN_DEPOSIT_GAS_HINT,
      });
      if (!built.ok) {
        const m = built.error.message;
        throw new Error(m.startsWith('Swap would fail on-chain') ? m : `Swap build failed: ${m}`);
      }
      return { quote, result: this.resultOf(quote, await this.signAndSend(evm, network, built.value)) };
    }
    const adapter = await this.deps.chainAdapter(network);
    let unsigned: UnsignedTransaction;
    if (network === 'thorchain') {
      const deposit = adapter as unknown as { buildDepositTransaction(r: { from: string; amount: string; memo: string }): ReturnType<ChainAdapter['buildTransaction']> };
      const built = await deposit.buildDepositTransaction({ from: source, amount: quote.fromAmount, memo: d.memo });
      if (!built.ok) throw new Error(`Swap build failed: ${built.error.message}`);
      unsigned = built.value;
    } else {
      unsigned = await buildMemoTransfer(adapter, memoTransferParams(quote, source));
    }
    return { quote, result: this.resultOf(quote, await this.signAndSend(adapter, network, unsigned)) };
  }

  /** A NEAR Intents swap: the quote checked again, then a plain transfer to its verified deposit address. */
  private async executeNearIntentsDeposit(quote: SwapQuote): Promise<ExecutedLeg> {
    const d = quote.providerData;
    const answer = d.type === 'nearintents' ? OneClickQuoteResponseSchema.safeParse(d.quote) : null;
    if (d.type !== 'nearintents' || answer === null || !answer.success) throw new Error('Unsupported provider data for NEAR Intents swap');
    const network = quote.fromToken.networkId;
    const [refundTo, recipient] = await Promise.all([this.deps.getUserAddress(network), this.deps.getUserAddress(quote.toToken.networkId)]);
    const check = checkNearIntentsQuote(
      answer.data,
      {
        originAsset: d.originAsset,
        destinationAsset: d.destinationAsset,
        amount: quote.fromAmountRaw,
        recipient,
        refundTo,
        slippageBps: d.slippageBps,
        memoRequired: d.memoRequired,
        now: this.deps.now(),
      },
      this.deps.oneClickQuoteKey(),
    );
    if (!check.ok) throw new Error(`Swap rejected: ${check.error.detail}`);
    const { depositAddress, depositMemo } = check.deposit;
    const adapter = await this.deps.chainAdapter(network);
    const params: TransferParams = { from: refundTo, to: depositAddress, amount: quote.fromAmount };
    if (quote.fromToken.contractAddress) params.contractAddress = quote.fromToken.contractAddress;
    if (depositMemo !== null) params.memo = depositMemo;
    if (BITCOIN_FAMILY.has(network)) params.minimalInputs = true;
    const unsigned = await buildMemoTransfer(adapter, params);
    const settled = await this.signAndSend(adapter, network, unsigned);
    void this.deps.submitNearIntentsDeposit(settled.txHash, depositAddress, depositMemo).catch(() => undefined);
    return { quote, result: this.resultOf(quote, settled) };
  }

  /** A STON.fi swap: the planned, read-back internal message, through the TON adapter's balance check. */
  private async executeStonFiSwap(quote: SwapQuote): Promise<ExecutedLeg> {
    if (this.deps.isTestnet()) throw new Error('STON.fi swaps run on TON mainnet only');
    const { planStonFiSwap, describeStonFiUnfairPrice } = await import('../providers/stonfi');
    const user = await this.deps.getUserAddress('ton');
    const nowMs = this.deps.now();
    const plan = await planStonFiSwap({
      quote,
      user,
      now: Math.floor(nowMs / 1000),
      queryId: BigInt(Math.floor(nowMs)),
      jettonWallet: (master, owner) => this.deps.tonJettonWallet(master, owner),
      marketPrice: (t) => this.deps.marketPrice(t),
    });
    if (!plan.ok) {
      const e = plan.error;
      if (e.kind === 'refused') throw new Error(`Swap rejected: ${e.detail}`);
      if (e.kind === 'unfair_price') throw new Error(`${describeStonFiUnfairPrice(e.price)} Nothing was sent; try a smaller amount.`);
      this.deps.warn(redactAddresses(`[swap] STON.fi: TON wallet lookup failed: ${e.detail}`));
      throw new Error("Couldn't read the TON network to prepare this swap. Nothing was sent; try again in a moment.");
    }
    const adapter = await this.deps.chainAdapter('ton');
    if (!isTonInternalMessageAdapter(adapter)) throw new Error('STON.fi swaps need the TON adapter');
    const { message, spends } = plan.value;
    const built = await adapter.buildInternalMessageTransaction({
      from: user,
      to: message.to.toRawString(),
      value: message.value,
      body: message.body,
      bounce: message.bounce,
      spends,
    });
    if (!built.ok) throw new Error(`Swap build failed: ${built.error.message}`);
    return { quote, result: this.resultOf(quote, await this.signAndSend(adapter, 'ton', built.value)) };
  }

  private async signAndSend(
    adapter: Pick<EvmSwapAdapter, 'signTransaction' | 'broadcastTransaction'>,
    network: string,
    unsigned: Unsigned,
  ): Promise<SettledBroadcast> {
    const signed = await adapter.signTransaction(unsigned, this.deps.signer(), 0);
    if (!signed.ok) throw new Error(`Swap signing failed: ${signed.error.message}`);
    return settleSwapBroadcast(
      await broadcastOrUnknown(network, () => adapter.broadcastTransaction(signed.value), localTxHashOf(signed.value)),
      (l) => this.deps.warn(redactAddresses(l)),
    );
  }

  private async executeEvmSwap(claimed: SwapQuote): Promise<ExecutedLeg> {
    const network = claimed.fromToken.networkId;
    const adapter = await this.deps.evmAdapter(network);
    if (adapter === null) throw new Error(`Expected an EVM adapter for ${network} swap execution`);
    const wallet = await this.deps.getUserAddress(network);
    let quote = claimed;
    let call = evmSwapCall(quote);
    await this.assertEvmCallReadsBack(quote, call, wallet);
    const token = quote.fromToken.contractAddress;
    if (token) {
      const amount = BigInt(quote.fromAmountRaw);
      const balance = await adapter.getErc20BalanceOf(token, wallet);
      if (balance < amount) {
        const dec = quote.fromToken.decimals;
        throw new Error(
          `Swap rejected: not enough ${quote.fromToken.symbol} — this swap sells ${formatUnits(amount.toString(), dec)} and the wallet holds ${formatUnits(balance.toString(), dec)}. Nothing was sent.`,
        );
      }
      const allowance = await adapter.getErc20Allowance(token, wallet, call.spender);
      if (allowance < amount) {
        if (allowance > 0n) await this.sendApproval(adapter, network, { from: wallet, tokenAddress: token, spender: call.spender, amount: 0n });
        await this.sendApproval(adapter, network, { from: wallet, tokenAddress: token, spender: call.spender, amount });
        const renewed = await this.requoteIfExpired(quote, wallet);
        if (renewed !== quote) {
          const next = evmSwapCall(renewed);
          if (next.spender.toLowerCase() !== call.spender.toLowerCase()) {
            throw new Error('Swap rejected: the new quote needs a different approval — review it and confirm again.');
          }
          await this.assertEvmCallReadsBack(renewed, next, wallet);
          quote = renewed;
          call = next;
        }
      }
    }
    const built = await adapter.buildRawTransaction({
      from: wallet,
      to: call.to,
      data: call.data,
      value: call.value,
      ...(call.gasHint !== undefined ? { gasHint: call.gasHint } : {}),
    });
    if (!built.ok) {
      const m = built.error.message;
      throw new Error(m.startsWith('Swap would fail on-chain') ? m : `Swap build failed: ${m}`);
    }
    const signed = await adapter.signTransaction(built.value, this.deps.signer(), 0);
    if (!signed.ok) throw new Error(`Swap signing failed: ${signed.error.message}`);
    const settled = settleSwapBroadcast(
      await broadcastOrUnknown(network, () => adapter.broadcastTransaction(signed.value), localTxHashOf(signed.value)),
      (l) => this.deps.warn(redactAddresses(l)),
    );
    return { quote, result: this.resultOf(quote, settled) };
  }

  /**
   * Decodes the 0x or LI.FI call and compares where it sends the money with
   * the quote and the wallet (see evmSwapCalls); throws the refusal before
   * any approval or signature.
   */
  private async assertEvmCallReadsBack(quote: SwapQuote, call: SwapCall, wallet: string): Promise<void> {
    const from = quote.fromToken;
    const to = quote.toToken;
    const crosses = to.networkId !== from.networkId;
    const e: EvmCallExpectation = {
      wallet,
      sellToken: from.isNative ? null : (from.contractAddress ?? null),
      sellAmount: BigInt(quote.fromAmountRaw),
      buyToken: to.isNative ? null : (to.contractAddress ?? null),
      minOut: minimumRaw(quote),
      destination: null,
    };
    const d = quote.providerData;
    let refusal: string | null;
    if (d.type === 'zerox') {
      if (crosses) throw new Error('Swap rejected: a 0x quote cannot leave its network (possible tampered quote).');
      if (call.to.toLowerCase() !== ZEROX_ALLOWANCE_HOLDER) throw new Error(`Swap rejected: 0x's transaction targets ${call.to}, not 0x's allowance holder (possible tampered quote).`);
      let settlers: string[];
      try {
        settlers = await this.deps.zeroXSettlers(from.networkId);
      } catch (err) {
        this.deps.warn(redactAddresses(`[swap] 0x Settler lookup failed on ${from.networkId}: ${errorText(err)}`));
        settlers = [];
      }
      if (settlers.length === 0) throw new Error(`Couldn't read 0x's current Settler on ${networkName(from.networkId)}. Nothing was sent; try again in a moment.`);
      refusal = zeroXCallRefusal(call.data, e, settlers);
    } else {
      if (call.to.toLowerCase() !== LIFI_ROUTER) throw new Error(`Swap rejected: the LI.FI transaction targets ${call.to}, not LI.FI's router (possible tampered quote).`);
      if (crosses) {
        const chainId = LIFI_SOURCE_CHAINS[to.networkId] ?? LIFI_DESTINATION_ONLY_CHAINS[to.networkId];
        if (chainId === undefined) throw new Error(`Li.Fi does not support ${to.networkId}`);
        const receiver = await this.deps.getUserAddress(to.networkId);
        e.destination = {
          networkId: to.networkId,
          networkName: networkName(to.networkId),
          chainId: BigInt(chainId),
          receiver,
          isEvm: isEvmNetwork(to.networkId),
          buyToken: to.isNative ? null : (to.contractAddress ?? null),
          buyDecimals: to.decimals,
        };
      }
      refusal = liFiCallRefusal(call.data, e);
    }
    if (refusal !== null) throw new Error(refusal);
  }

  private resultOf(quote: SwapQuote, settled: SettledBroadcast): ExecutedLeg['result'] {
    return {
      txHash: settled.txHash,
      broadcast: settled.broadcast,
      fromToken: quote.fromToken,
      toToken: quote.toToken,
      fromAmount: quote.fromAmount,
      toAmount: quote.toAmount,
      provider: quote.provider,
      timestamp: this.deps.now(),
    };
  }

  /** An approval of exactly `amount`, sent and waited for until its receipt shows status 1. */
  private async sendApproval(
    adapter: EvmSwapAdapter,
    network: string,
    call: { from: string; tokenAddress: string; spender: string; amount: bigint },
  ): Promise<void> {
    const built = await adapter.buildApproveTransaction(call);
    if (!built.ok) throw new Error(`Approval build failed: ${built.error.message}`);
    const signed = await adapter.signTransaction(built.value, this.deps.signer(), 0);
    if (!signed.ok) throw new Error(`Approval signing failed: ${signed.error.message}`);
    const sent = await broadcastOrUnknown(network, () => adapter.broadcastTransaction(signed.value), localTxHashOf(signed.value));
    if (!sent.ok) throw new SwapBroadcastError({ stage: 'approval', cause: sent.error });
    const confirmed = await adapter.waitForConfirmation(sent.value.txHash, {
      timeoutMs: APPROVAL_CONFIRM_TIMEOUT_MS,
      intervalMs: APPROVAL_CONFIRM_POLL_MS,
    });
    if (!confirmed) throw new Error(APPROVAL_TIMEOUT_MESSAGE);
  }

  /** The quote, or a renewal of it when it expired while its approval confirmed. */
  async requoteIfExpired(quote: SwapQuote, wallet: string): Promise<SwapQuote> {
    if (!quoteExpired(quote, this.deps.now())) return quote;
    const ask = async (slippageBps: number) => {
      const q = await this.deps.providerQuote(quote.provider, {
        fromToken: quote.fromToken,
        toToken: quote.toToken,
        fromAmountRaw: quote.fromAmountRaw,
        userAddress: wallet,
        slippageBps,
      });
      if (q.fromAmountRaw !== quote.fromAmountRaw) throw new Error('Swap rejected: the quote would spend a different amount than you entered');
      if (q.provider === 'twostep' || q.providerData.type === 'twostep') throw new Error(`Swap rejected: ${quote.provider} answered with a composite quote`);
      return q;
    };
    const moved = 'Swap rejected: the price moved past your slippage while the approval confirmed. The approval is done — review the new quote and confirm again.';
    const shownMin = minimumRaw(quote);
    let renewed = await ask(impliedSlippageBps(quote));
    if (minimumRaw(renewed) < shownMin) {
      const expected = BigInt(renewed.toAmountRaw);
      if (expected <= shownMin) throw new Error(moved);
      const bps = Number(((expected - shownMin) * 10_000n) / expected);
      if (bps < 1) throw new Error(moved);
      renewed = await ask(Math.min(5000, bps));
      if (minimumRaw(renewed) < shownMin) throw new Error(moved);
    }
    this.assertQuoteExecutable(renewed);
    return renewed;
  }

  // ---- history recording

  /** The wallet's address on each network, read at once within the record budget. */
  async recordAddressBook(networks: readonly string[]): Promise<AddressBook> {
    const distinct = [...new Set(networks)];
    const reads = Promise.all(distinct.map(async (n) => [n, (await this.deps.getUserAddress(n)) ?? ''] as const)).then(
      (pairs): AddressBook => ({ ok: true, addresses: Object.fromEntries(pairs) }),
      (e: unknown): AddressBook => ({ ok: false, reason: redactAddresses(errorText(e)) }),
    );
    const late = this.deps
      .sleep(SWAP_RECORD_BUDGET_MS)
      .then((): AddressBook => ({ ok: false, reason: `the wallet's addresses were not read within ${SWAP_RECORD_BUDGET_MS / 1000} s` }));
    return Promise.race([reads, late]);
  }

  /** Records an executed leg; never throws, and waits at most the record budget for the relay. */
  async recordExecuted(o: {
    swapId: string;
    executed: ExecutedLeg;
    book: AddressBook;
    meta: { app: string; appVersion: string };
    extraDetails?: Record<string, unknown>;
  }): Promise<HistoryOutcome | null> {
    let input: SwapRecordInput;
    try {
      if (!o.book.ok) throw new Error(o.book.reason);
      const from = o.book.addresses[o.executed.quote.fromToken.networkId];
      const to = o.book.addresses[o.executed.quote.toToken.networkId];
      if (from === undefined || to === undefined) throw new Error('no address read for its networks');
      input = buildSwapRecordInput({
        swapId: o.swapId,
        quote: o.executed.quote,
        result: { ...o.executed.result, swapId: o.swapId },
        fromAddress: from,
        toAddress: to,
        meta: o.meta,
        ...(o.extraDetails ? { extraDetails: o.extraDetails } : {}),
      });
    } catch (e) {
      this.deps.warn(redactAddresses(`[swap] ${o.swapId} broadcast; its history record could not be prepared: ${errorText(e)}`));
      return null;
    }
    const controller = new AbortController();
    const seconds = SWAP_RECORD_BUDGET_MS / 1000;
    const late = this.deps.sleep(SWAP_RECORD_BUDGET_MS).then(() => 'late' as const);
    const sent = this.sendRecord(input, controller.signal);
    const first = await Promise.race([sent, late]);
    if (first === 'late') {
      controller.abort();
      this.deps.warn(`[swap] ${o.swapId} broadcast; its history record got no answer within ${seconds} s and is kept to send later`);
      return { recorded: false, input };
    }
    return first;
  }

  /** At most two attempts; an HTTP status below 500 ends them. */
  async sendRecord(input: SwapRecordInput, signal: AbortSignal): Promise<HistoryOutcome> {
    let recorded = false;
    for (let attempt = 0; attempt < 2 && !recorded && !signal.aborted; attempt++) {
      let r: HistoryResult<SwapHistoryRecord>;
      try {
        r = await this.deps.createRecord(input, signal);
      } catch (e) {
        this.deps.warn(redactAddresses(`[swap] ${input.swapId} broadcast; its history record could not be sent: ${errorText(e)}`));
        continue;
      }
      if (r.ok) recorded = true;
      else if (r.error.kind === 'http' && r.error.status < 500) break;
    }
    return { recorded, input };
  }

  /** What arrived for a sent swap, for the success page. */
  async readReceived(o: { txHash: string; fromToken: SwapQuote['fromToken']; toToken: SwapQuote['toToken'] }, lookups: ReceivedLookups = defaultReceivedLookups): Promise<SwapReceived> {
    const wallet = swapReceivedReadable(o.fromToken, o.toToken) ? await this.deps.getUserAddress(o.toToken.networkId) : '';
    return readSwapReceived({ ...o, wallet }, lookups);
  }
}

/** The receipt and transaction lookups of the sell networks. */
export const defaultReceivedLookups: ReceivedLookups = {
  async evmReceipt(networkId, txHash) {
    const { rpcLookup } = await import('../../chains/evm/adapter');
    return rpcLookup(networkId, 'eth_getTransactionReceipt', [txHash]);
  },
  async solanaTransaction(signature) {
    const { getTransaction } = await import('../../chains/solana/rpc');
    return getTransaction(signature);
  },
};

function isEvmSwapAdapter(a: unknown): a is EvmSwapAdapter {
  const x = a as Partial<Record<keyof EvmSwapAdapter, unknown>>;
  return typeof x.getErc20Allowance === 'function' && typeof x.buildApproveTransaction === 'function' && typeof x.buildRawTransaction === 'function';
}

interface TonInternalMessageAdapter extends Pick<EvmSwapAdapter, 'signTransaction' | 'broadcastTransaction'> {
  buildInternalMessageTransaction(req: {
    from: string;
    to: string;
    value: bigint;
    body: import('@ton/core').Cell;
    bounce: boolean;
    spends: { kind: 'ton'; amount: bigint } | { kind: 'jetton'; contractAddress: string; amount: bigint };
  }): Promise<AdapterResult<Unsigned>>;
}

/** The TON adapter, known by its internal-message builder (the class itself stays in the TON chunk). */
function isTonInternalMessageAdapter(a: unknown): a is TonInternalMessageAdapter {
  const x = a as Partial<Record<keyof TonInternalMessageAdapter, unknown>>;
  return typeof x.buildInternalMessageTransaction === 'function' && typeof x.signTransaction === 'function';
}

const defaultSwapExecutionDeps: SwapExecutionDeps = {
  isTestnet: () => isTestnetMode(),
  now: () => swapRuntime().now(),
  async evmAdapter(networkId) {
    const a: unknown = await loadAdapter(networkId);
    return isEvmSwapAdapter(a) ? a : null;
  },
  chainAdapter: (networkId) => loadAdapter(networkId),
  oneClickQuoteKey: () => ONE_CLICK_QUOTE_KEY,
  submitNearIntentsDeposit,
  async inboundState(chainCode) {
    const { fetchInboundState } = await import('../../chains/thorchain/inbound');
    return fetchInboundState(chainCode);
  },
  async tonJettonWallet(master, owner) {
    const { fetchJettonWalletAddress } = await import('../../chains/ton/jetton');
    return fetchJettonWalletAddress(master, owner);
  },
  marketPrice: (token) => marketPriceNow(token),
  async solanaIo() {
    const rpc = await import('../../chains/solana/rpc');
    const adapter = await loadAdapter('solana');
    return {
      getLamports: (address) => rpc.getBalance(address, 'confirmed'),
      getTokenAccounts: (address) => rpc.getAllTokenAccounts(address, 'confirmed'),
      simulate: (txBase64, addresses) => rpc.simulateTransactionWithAccounts(txBase64, addresses),
      broadcast: (serialized) => adapter.broadcastTransaction({ networkId: 'solana', serialized }),
    };
  },
  signer: () => getContainer().signer,
  async getUserAddress(networkId) {
    const adapter = await loadAdapter(networkId);
    const { publicKey } = await getContainer().signer.getPublicKey(networkId, 0);
    return adapter.deriveAddress(publicKey);
  },
  async zeroXSettlers(networkId) {
    const { rpcLookup } = await import('../../chains/evm/adapter');
    const answers = await Promise.all(zeroXSettlerReads().map((c) => rpcLookup(networkId, 'eth_call', [c, 'latest']).catch(() => null)));
    return answers.map(settlerFromAnswer).filter((a): a is string => a !== null);
  },
  async providerQuote(provider, request) {
    const { swapService } = await import('../quoting/swapService');
    return swapService.providerQuote(provider, request);
  },
  createRecord: (input, signal) => createSwapRecord(input, signal),
  newSwapId,
  sleep: (ms) => swapRuntime().sleep(ms),
  warn: (line) => console.warn(line),
};

export const swapExecutor = new SwapExecutor();
