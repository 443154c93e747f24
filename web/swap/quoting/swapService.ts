import { loadAdapter } from '../../chains/lazyAdapter';
import { findNetwork, getNetworkById, isEvmNetwork } from '../../chains/registry';
import { tokenRegistry, type TokenRecord } from '../../chains/tokens';
import { getContainer } from '../../core/platform/container';
import { errorText, redactAddresses } from '../../core/shared/text';
import { isTestnetMode } from '../../core/stores/networkMode';
import { getBoltzQuote } from '../providers/boltz';
import { getJupiterQuote } from '../providers/jupiter';
import { getLiFiQuote } from '../providers/lifi';
import { getNearIntentsQuote } from '../providers/nearIntents';
import { maskCredentials, providerErrorText, swapRuntime } from '../providers/providerCommon';
import { isSwappable, marketPriceNow, SWAP_MAINNET_ONLY_NOTICE } from '../providers/providerModel';
import { SWAP_QUOTE_TIMEOUT_MESSAGE, isTamperSignal } from '../swapErrors';
import { getSunSwapQuote } from '../providers/sunswap';
import * as routing from './swapRouting';
import { getThorChainQuote } from '../providers/thorchainSwap';
import { composeTwoStepQuote, MIN_COMPOSITE_TTL_MS, Q1_REFRESH_BELOW_MS, STEP1_RAILS, STEP2_RAILS, TWO_STEP_QUOTE_BUDGET_MS } from './twoStep';
import {
  checkEvmGasForBothSteps,
  checkSolanaGasForBothSteps,
  SOLANA_STEP2_LAMPORTS,
  step2GasNote,
  step2ReserveWei,
  type EvmGasReads,
  type Step2FeeReads,
} from './twoStepGas';
import type { SwapProviderId, SwapQuote } from '../types';
import { getZeroXQuote } from '../providers/zerox';

/*
 * The swap service, first half: route choice (see swapRouting) and quoting,
 * from one provider after another or as a two-step route through a hub.
 * A refusal that begins "Swap rejected:" or "SECURITY:" says an answer may
 * not be relied on: it ends the provider loop and the hub loop at once and is
 * passed on unchanged, never hidden by a fallback. Amounts are decimal text
 * turned into base units without floating point.
 */

export const STEP2_FEE_NOTE_TIMEOUT_MS = 2_500;
export const NO_ROUTE_RE = /no available quotes|no route|not available|no liquidity|not responding|busy/i;
export const NAMES_A_MINIMUM_RE = /minimum|at least/i;
export const SWAP_AMOUNT_ZERO = 'Amount must be greater than 0';
export const SWAP_ABORTED = 'Aborted';

export interface QuoteRequest {
  fromToken: TokenRecord;
  toToken: TokenRecord;
  /** Base units as decimal digits. */
  fromAmountRaw: string;
  /** The wallet's address on the sell token's network. */
  userAddress: string;
  slippageBps: number;
}

/**
 * Base units of a decimal text, the fraction cut (never raised) to `decimals`
 * digits. Empty text, "0" and "." give "0".
 */
export function toRawAmount(text: string, decimals: number): string {
  if (!Number.isInteger(decimals) || decimals < 0 || decimals > 77) throw new Error(`Invalid decimals: ${decimals}`);
  if (text === '' || text === '0' || text === '.') return '0';
  const dot = text.indexOf('.');
  const whole = (dot < 0 ? text : text.slice(0, dot)) || '0';
  const fraction = dot < 0 ? '' : text.slice(dot + 1);
  if (!/^[0-9]+$/.test(whole)) throw new Error(`Invalid amount integer part: ${whole}`);
  if (fraction !== '' && !/^[0-9]+$/.test(fraction)) throw new Error(`Invalid amount fraction: ${fraction}`);
  return BigInt(whole + fraction.slice(0, decimals).padEnd(decimals, '0')).toString();
}

/** The refusal of a pair with a token outside the registry whose decimals its chain has not given in this session. */
function swapDecimalsUnreadText(t: TokenRecord): string {
  const network = findNetwork(t.networkId)?.name ?? t.networkId;
  return `Swap rejected: Qarn has not yet read how many decimals ${t.symbol} has on ${network}. Refresh your balances and try again.`;
}

/**
 * The pair in the decimals its chains gave: a token outside the registry
 * came with the relay's figure, which would make the amount sold and the
 * minimum received wrong by a power of ten. Until its adapter has read the
 * chain, the pair is refused before any provider is asked.
 */
function countedPair(from: TokenRecord, to: TokenRecord): { from: TokenRecord; to: TokenRecord } {
  const sell = tokenRegistry.withChainDecimals(from);
  if (!sell) throw new Error(swapDecimalsUnreadText(from));
  const buy = tokenRegistry.withChainDecimals(to);
  if (!buy) throw new Error(swapDecimalsUnreadText(to));
  return { from: sell, to: buy };
}

/**
 * The error to show when every provider failed (see the no-route and minimum
 * rule), with any credential an upstream text echoed masked.
 */
export function reportedQuoteError(errors: readonly unknown[]): Error {
  const asError = (e: unknown) => (e instanceof Error ? e : new Error(errorText(e)));
  if (errors.length === 0) return new Error(SWAP_QUOTE_TIMEOUT_MESSAGE);
  const first = asError(errors[0]);
  let chosen = first;
  if (NO_ROUTE_RE.test(first.message)) {
    chosen =
      errors
        .slice(1)
        .map(asError)
        .find((e) => NAMES_A_MINIMUM_RE.test(e.message)) ?? first;
  }
  const masked = maskCredentials(chosen.message);
  return masked === chosen.message ? chosen : new Error(masked);
}

/** A message fit for a log line: credentials masked, length capped, addresses shortened. */
function logText(message: string): string {
  return redactAddresses(providerErrorText(message));
}

export interface SwapServiceDeps {
  /** The wallet's address on a network (account 0). */
  getUserAddress: (networkId: string) => Promise<string>;
  /** One provider's quote, without checks. */
  providerQuote: (provider: SwapProviderId, request: QuoteRequest, buyAddress: () => Promise<string>) => Promise<SwapQuote>;
  /** The second leg's fee note, or null. */
  step2FeeNote: (hub: TokenRecord, to: TokenRecord) => Promise<string | null>;
  isTestnet: () => boolean;
  now: () => number;
  /** A timer (the fee note's time limit). */
  sleep: (ms: number) => Promise<void>;
  warn: (line: string) => void;
}

async function defaultUserAddress(networkId: string): Promise<string> {
  const adapter = await loadAdapter(networkId);
  const { publicKey } = await getContainer().signer.getPublicKey(networkId, 0);
  return adapter.deriveAddress(publicKey);
}

/** The request each provider is sent (the quote modules of the providers not yet in the app refuse). */
async function defaultProviderQuote(provider: SwapProviderId, q: QuoteRequest, buyAddress: () => Promise<string>): Promise<SwapQuote> {
  const { fromToken: from, toToken: to, fromAmountRaw: amount, userAddress, slippageBps } = q;
  switch (provider) {
    case 'zerox':
      return getZeroXQuote(from, to, amount, userAddress, slippageBps);
    case 'jupiter':
      return getJupiterQuote(from, to, amount, userAddress, slippageBps);
    case 'lifi':
      return getLiFiQuote(from, to, amount, userAddress, slippageBps, from.networkId !== to.networkId ? await buyAddress() : undefined);
    case 'sunswap':
      return getSunSwapQuote(from, to, amount, userAddress, slippageBps);
    case 'boltz':
      return getBoltzQuote(from, to, amount);
    case 'thorchain':
      return getThorChainQuote(from, to, amount, await buyAddress(), slippageBps);
    case 'nearintents':
      return getNearIntentsQuote({ fromToken: from, toToken: to, fromAmountRaw: amount, refundTo: userAddress, recipient: await buyAddress(), slippageBps });
    case 'stonfi': {
      const { describeStonFiUnfairPrice, getStonFiQuote, stonFiFairValueProblem } = await import('../providers/stonfi');
      const quote = await getStonFiQuote(from, to, amount, userAddress, slippageBps);
      const problem = stonFiFairValueProblem(quote, marketPriceNow);
      if (problem !== null) throw new Error(`${describeStonFiUnfairPrice(problem)} Try a smaller amount.`);
      return quote;
    }
    case 'twostep':
      // A composite route is quoted by quoteTwoStep, never by one provider.
      throw new Error(`Unexpected value: ${JSON.stringify(provider)}`);
    default: {
      const never: never = provider;
      throw new Error(`Unexpected value: ${JSON.stringify(never)}`);
    }
  }
}

async function defaultStep2FeeNote(hub: TokenRecord, to: TokenRecord): Promise<string | null> {
  const network = getNetworkById(hub.networkId);
  if (hub.networkId === 'solana') return step2GasNote(SOLANA_STEP2_LAMPORTS, network.nativeCurrency);
  if (!isEvmNetwork(hub.networkId)) return null;
  const rails = STEP2_RAILS.filter((r) => routing.directExecutes(r, hub, to));
  const adapter = (await loadAdapter(hub.networkId)) as unknown as {
    upfrontFeeWei(gas: bigint, bytes: bigint, o: { strictL1: boolean }): Promise<bigint>;
  };
  const reads: Step2FeeReads = { upfrontFeeWei: (gas, bytes) => adapter.upfrontFeeWei(gas, bytes, { strictL1: true }) };
  return step2GasNote(await step2ReserveWei(reads, hub.networkId, rails), network.nativeCurrency);
}

const defaultDeps: SwapServiceDeps = {
  getUserAddress: defaultUserAddress,
  providerQuote: defaultProviderQuote,
  step2FeeNote: defaultStep2FeeNote,
  isTestnet: () => isTestnetMode(),
  now: () => swapRuntime().now(),
  sleep: (ms) => swapRuntime().sleep(ms),
  warn: (line) => console.warn(line),
};

function aborted(signal: AbortSignal | undefined): boolean {
  return signal?.aborted === true;
}

function stopsEverything(e: unknown, signal: AbortSignal | undefined): boolean {
  return aborted(signal) || isTamperSignal(errorText(e));
}

export class SwapService {
  private deps: SwapServiceDeps;

  constructor(deps: Partial<SwapServiceDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  /** Replaces parts of the dependencies (tests); null restores them. */
  setDeps(deps: Partial<SwapServiceDeps> | null): void {
    this.deps = deps === null ? { ...defaultDeps } : { ...defaultDeps, ...deps };
  }

  // ---- route choice (see swapRouting)
  readonly sameChainProvider = routing.sameChainProvider;
  readonly crossChainProvider = routing.crossChainProvider;
  readonly crossChainTokenRoute = routing.crossChainTokenRoute;
  readonly directExecutes = routing.directExecutes;
  readonly directRouteFor = routing.directRouteFor;
  readonly directCandidates = routing.directCandidates;
  readonly twoStepHubs = routing.twoStepHubs;
  readonly routeFor = routing.routeFor;
  readonly executes = routing.executes;
  readonly quoteCandidates = routing.quoteCandidates;
  readonly resolveProvider = routing.resolveProvider;
  readonly canSwap = routing.canSwap;
  readonly swappableTokens = routing.swappableTokens;
  readonly buyableWith = routing.buyableWith;

  getUserAddress(networkId: string): Promise<string> {
    return this.deps.getUserAddress(networkId);
  }

  providerQuote(provider: SwapProviderId, request: QuoteRequest): Promise<SwapQuote> {
    return this.deps.providerQuote(provider, request, () => this.deps.getUserAddress(request.toToken.networkId));
  }

  /** The best available quote for the pair and amount. */
  async getQuote(asFrom: TokenRecord, asTo: TokenRecord, amount: string, slippageBps = 100, signal?: AbortSignal): Promise<SwapQuote> {
    if (this.deps.isTestnet()) throw new Error(SWAP_MAINNET_ONLY_NOTICE);
    const { from, to } = countedPair(asFrom, asTo);
    const fromAmountRaw = toRawAmount(amount, from.decimals);
    if (fromAmountRaw === '0') throw new Error(SWAP_AMOUNT_ZERO);
    if (!isSwappable(from) || !isSwappable(to)) {
      const t = isSwappable(from) ? to : from;
      throw new Error(`Swapping ${t.symbol} on ${findNetwork(t.networkId)?.name ?? t.networkId} isn't available in the app yet`);
    }
    const candidates = routing.quoteCandidates(from, to);
    if (candidates.includes('twostep')) return this.quoteTwoStep({ from, to, fromAmountRaw, slippageBps, signal });
    const providers: SwapProviderId[] = candidates.length > 0 ? candidates : [routing.directRouteFor(from, to) ?? 'lifi'];
    const userAddress = await this.deps.getUserAddress(from.networkId);
    return this.quoteInOrder(providers, { fromToken: from, toToken: to, fromAmountRaw, userAddress, slippageBps }, signal);
  }

  /** A quote from the direct candidates that are among `rails`, in candidate order. */
  async quoteDirect(o: {
    from: TokenRecord;
    to: TokenRecord;
    fromAmountRaw: string;
    slippageBps: number;
    rails: readonly SwapProviderId[];
    signal?: AbortSignal;
  }): Promise<SwapQuote> {
    if (this.deps.isTestnet()) throw new Error(SWAP_MAINNET_ONLY_NOTICE);
    const providers = routing.directCandidates(o.from, o.to).filter((p) => o.rails.includes(p));
    if (providers.length === 0) throw new Error(`No direct route for ${o.from.symbol} → ${o.to.symbol}`);
    const userAddress = await this.deps.getUserAddress(o.from.networkId);
    return this.quoteInOrder(
      providers,
      { fromToken: o.from, toToken: o.to, fromAmountRaw: o.fromAmountRaw, userAddress, slippageBps: o.slippageBps },
      o.signal,
    );
  }

  /** The first provider's quote that passes the checks. */
  async quoteInOrder(providers: readonly SwapProviderId[], request: QuoteRequest, signal?: AbortSignal): Promise<SwapQuote> {
    const errors: unknown[] = [];
    for (let i = 0; i < providers.length; i++) {
      const provider = providers[i]!;
      if (aborted(signal)) throw new Error(SWAP_ABORTED);
      try {
        const quote = await this.providerQuote(provider, request);
        if (quote.fromAmountRaw !== request.fromAmountRaw) {
          throw new Error('Swap rejected: the quote would spend a different amount than you entered');
        }
        if (quote.provider === 'twostep' || quote.providerData.type === 'twostep') {
          throw new Error(`Swap rejected: ${provider} answered with a composite quote`);
        }
        return quote;
      } catch (e) {
        if (stopsEverything(e, signal)) throw e;
        errors.push(e);
        const next = providers[i + 1];
        if (next !== undefined) {
          this.deps.warn(`[swap] ${provider} could not quote ${request.fromToken.id} → ${request.toToken.id}: ${logText(errorText(e))} — trying ${next}`);
        }
      }
    }
    throw reportedQuoteError(errors);
  }

  /** Throws, before step 1 is sent, when the wallet cannot pay both steps' network fees. */
  async assertGasForBothSteps(o: { first: SwapQuote; hub: TokenRecord; to: TokenRecord; wallet: string }): Promise<void> {
    const networkId = o.first.fromToken.networkId;
    const network = getNetworkById(networkId);
    const warn = (l: string) => this.deps.warn(l);
    let check;
    if (networkId === 'solana') {
      const { getBalance } = await import('../../chains/solana/rpc');
      check = await checkSolanaGasForBothSteps(
        { balanceLamports: (a) => getBalance(a, 'confirmed') },
        { networkName: network.name, native: network.nativeCurrency, first: o.first, wallet: o.wallet },
        warn,
      );
    } else {
      if (!isEvmNetwork(networkId)) throw new Error(`Two-step swaps cannot start on ${networkId}`);
      const adapter = (await loadAdapter(networkId)) as unknown as Partial<{
        upfrontFeeWei(gas: bigint, bytes: bigint, opts: { strictL1: boolean }): Promise<bigint>;
        nativeBalanceWei(address: string): Promise<bigint>;
        getErc20Allowance(token: string, owner: string, spender: string): Promise<bigint>;
      }>;
      const { upfrontFeeWei, nativeBalanceWei, getErc20Allowance } = adapter;
      if (!upfrontFeeWei || !nativeBalanceWei || !getErc20Allowance) throw new Error(`Two-step swaps cannot start on ${networkId}`);
      const rails = STEP2_RAILS.filter((r) => routing.directExecutes(r, o.hub, o.to));
      const reads: EvmGasReads = {
        upfrontFeeWei: (gas, bytes) => upfrontFeeWei.call(adapter, gas, bytes, { strictL1: true }),
        nativeBalanceWei: (a) => nativeBalanceWei.call(adapter, a),
        erc20Allowance: (t, owner, spender) => getErc20Allowance.call(adapter, t, owner, spender),
      };
      check = await checkEvmGasForBothSteps(
        reads,
        { networkId, networkName: network.name, native: network.nativeCurrency, first: o.first, wallet: o.wallet, step2Rails: rails },
        warn,
      );
    }
    if (!check.ok) throw new Error(check.message);
  }

  /** A composed quote through the first hub that answers within the budget. */
  async quoteTwoStep(o: { from: TokenRecord; to: TokenRecord; fromAmountRaw: string; slippageBps: number; signal?: AbortSignal }): Promise<SwapQuote> {
    const start = this.deps.now();
    const withinBudget = () => this.deps.now() - start < TWO_STEP_QUOTE_BUDGET_MS;
    const errors: unknown[] = [];
    for (const hub of routing.twoStepHubs(o.from, o.to)) {
      if (aborted(o.signal)) throw new Error(SWAP_ABORTED);
      if (!withinBudget()) break;
      try {
        return await this.quoteViaHub(hub, o, withinBudget);
      } catch (e) {
        if (stopsEverything(e, o.signal)) throw e;
        errors.push(e);
        this.deps.warn(`[swap] two-step via ${hub.id} could not quote ${o.from.id} → ${o.to.id}: ${logText(errorText(e))}`);
      }
    }
    throw reportedQuoteError(errors);
  }

  async quoteViaHub(
    hub: TokenRecord,
    o: { from: TokenRecord; to: TokenRecord; fromAmountRaw: string; slippageBps: number; signal?: AbortSignal },
    withinBudget: () => boolean,
  ): Promise<SwapQuote> {
    const leg1 = () =>
      this.quoteDirect({ from: o.from, to: hub, fromAmountRaw: o.fromAmountRaw, slippageBps: o.slippageBps, rails: STEP1_RAILS, signal: o.signal });
    let first = await leg1();
    const note = this.boundedFeeNote(hub, o.to);
    if (!withinBudget()) throw new Error(SWAP_QUOTE_TIMEOUT_MESSAGE);
    let second: SwapQuote;
    try {
      second = await this.quoteDirect({
        from: hub,
        to: o.to,
        fromAmountRaw: first.toAmountRaw,
        slippageBps: o.slippageBps,
        rails: STEP2_RAILS,
        signal: o.signal,
      });
    } catch (e) {
      if (aborted(o.signal)) throw e;
      const message = errorText(e);
      throw isTamperSignal(message) ? e : new Error(`Step 2 (${hub.symbol} → ${o.to.symbol}): ${message}`);
    }
    if (first.expiry - this.deps.now() < Q1_REFRESH_BELOW_MS && withinBudget()) {
      try {
        first = await leg1();
      } catch (e) {
        if (stopsEverything(e, o.signal)) throw e;
        this.deps.warn(`[swap] step 1 re-ask via ${hub.id} failed, keeping the first quote: ${logText(errorText(e))}`);
      }
    }
    const feeNote = await note;
    if (aborted(o.signal)) throw new Error(SWAP_ABORTED);
    if (Math.min(first.expiry, second.expiry) - this.deps.now() < MIN_COMPOSITE_TTL_MS) throw new Error(SWAP_QUOTE_TIMEOUT_MESSAGE);
    const composed = composeTwoStepQuote(hub, first, second, o.slippageBps);
    if (!composed.ok) throw new Error(`No two-step route via ${hub.symbol}: ${composed.error.detail}`);
    return feeNote === null ? composed.quote : { ...composed.quote, networkFee: composed.quote.networkFee + feeNote };
  }

  /** The second leg's fee note; none after `STEP2_FEE_NOTE_TIMEOUT_MS` or on failure. */
  step2FeeNote(hub: TokenRecord, to: TokenRecord): Promise<string | null> {
    return this.boundedFeeNote(hub, to);
  }

  private boundedFeeNote(hub: TokenRecord, to: TokenRecord): Promise<string | null> {
    const note = this.deps.step2FeeNote(hub, to).catch((e: unknown) => {
      this.deps.warn(`[swap] step-2 fee estimate unavailable: ${logText(errorText(e))}`);
      return null;
    });
    const late = this.deps.sleep(STEP2_FEE_NOTE_TIMEOUT_MS).then(() => null);
    return Promise.race([note, late]);
  }
}

export const swapService = new SwapService();
