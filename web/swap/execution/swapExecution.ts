import { loadAdapter } from '../../chains/lazyAdapter';
import { ONE_CLICK_QUOTE_KEY } from '../../core/config/build';
import { submitNearIntentsDeposit } from '../providers/nearIntents';
import { getContainer } from '../../core/platform/container';
import { isTestnetMode } from '../../core/stores/networkMode';
import { errorText, redactAddresses } from '../../core/shared/text';
import { settlerFromAnswer, zeroXSettlerReads } from '../safety/evmSwapCalls';
import { swapRuntime } from '../providers/providerCommon';
import { marketPriceNow, SWAP_MAINNET_ONLY_NOTICE } from '../providers/providerModel';
import type { SwapLegResult } from '../swapStore';
import type { TwoStepProgressRecord } from '../swapBroadcast';
import {
  buildSwapRecordInput,
  createSwapRecord,
  newSwapId,
  readSwapReceived,
  swapReceivedReadable,
  type ReceivedLookups,
  type SwapReceived,
  SWAP_RECORD_BUDGET_MS,
  type HistoryResult,
  type SwapHistoryRecord,
} from '../swapHistory';
import type { SwapQuote, SwapRecordInput, TwoStepOutcome } from '../types';
import { minimumRaw, type EvmSwapAdapter, type ExecutedLeg, type ExecutionContext, type SwapExecutionDeps } from './routeExecutor';
import { routeExecutorOf } from './routes';
import type { TwoStepDeps } from './twoStepRun';

export type { EvmSwapAdapter, ExecutedLeg, SwapExecutionDeps } from './routeExecutor';
export { APPROVAL_CONFIRM_POLL_MS, APPROVAL_CONFIRM_TIMEOUT_MS, APPROVAL_TIMEOUT_MESSAGE } from './routeExecutor';

/*
 * The second half of the swap service: a claimed quote becomes signed,
 * broadcast transactions, after last checks against a tampered or stale
 * quote, through the executor of its route (see routes); and the swap is
 * written into the relay's swap history without a slow history service ever
 * holding up or undoing a swap that was sent. Every signature is made for
 * account 0.
 */

export const QUOTE_EXPIRED_MESSAGE = 'Quote expired — please request a new quote';
export const EXECUTABLE_ELSEWHERE_NOTE =
  'On-chain execution is currently supported on EVM networks (Ethereum, Polygon, BSC, Arbitrum, Avalanche, Optimism, Base), Solana and TON.';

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

export class SwapExecutor {
  private readonly deps: SwapExecutionDeps;
  /** What the route executors run against. */
  private readonly context: ExecutionContext;

  constructor(deps: Partial<SwapExecutionDeps> = {}) {
    this.deps = { ...defaultSwapExecutionDeps, ...deps };
    this.context = { deps: this.deps, requoteIfExpired: (q, wallet) => this.requoteIfExpired(q, wallet) };
  }

  /** The checks every quote passes before any network call: its expiry, then its route's own. */
  assertQuoteExecutable(quote: SwapQuote): void {
    if (quoteExpired(quote, this.deps.now())) throw new Error(QUOTE_EXPIRED_MESSAGE);
    routeExecutorOf(quote.providerData)?.check?.(quote);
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

  /** The last checks and the execution of the quote's route. */
  async executeSwapInner(quote: SwapQuote): Promise<ExecutedLeg> {
    this.assertQuoteExecutable(quote);
    const executor = routeExecutorOf(quote.providerData);
    if (executor === null) throw new Error(`In-app execution for ${quote.provider} swaps is not available yet. ${EXECUTABLE_ELSEWHERE_NOTE}`);
    return executor.execute(quote, this.context);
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
    const moved =
      'Swap rejected: the price moved past your slippage while the approval confirmed. The approval is done — review the new quote and confirm again.';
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
  async readReceived(
    o: { txHash: string; fromToken: SwapQuote['fromToken']; toToken: SwapQuote['toToken'] },
    lookups: ReceivedLookups = defaultReceivedLookups,
  ): Promise<SwapReceived> {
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
