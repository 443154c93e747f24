import { isEvmNetwork, isUtxoNetwork } from '../../chains/registry';
import { errorTextForm } from '../../core/platform/hostBridge';
import { permitRefusalMessage, type PermitRefusal } from '../../signing/permitRefusalMessage';
import { withSigningPermit, type SigningPermitAsk } from '../../signing/withSigningPermit';
import { SWAP_MAINNET_ONLY_NOTICE } from '../providers/providerModel';
import { SWAP_QUOTE_REFRESHED_AT_CONFIRM, SWAP_RESULT_DISPLAY_FAILED, SwapBroadcastError, describeTwoStepOutcome, quoteProviderLabel } from '../swapBroadcast';
import { friendlySwapError } from '../quoting/quoteRefresher';
import type { SwapLegResult, TwoStepProgress } from '../swapStore';
import type { SwapQuote, SwapRecordInput, TwoStepOutcome } from '../types';
import { WALLET_CHANGE_IN_PROGRESS_MESSAGE } from '../../core/stores/walletChangeGate';

/*
 * The road from "Confirm Swap" to signed transactions: the claim of the quote
 * on screen, the one signing permit of the swap, the renewal of a quote that
 * runs out while the permit is open, and the filing of what was sent.
 */

export { SWAP_QUOTE_REFRESHED_AT_CONFIRM, SWAP_RESULT_DISPLAY_FAILED };
export const SWAP_QUOTE_EXPIRED_AT_CONFIRM = 'The quote expired while you were confirming. A new one is on its way: review it and confirm again.';
export const TWO_STEP_BOTH_SENT_TITLE = 'Both steps sent';
export const EXPIRED_WHILE_CONFIRMING = 'The quote expired while you were confirming';
export const REQUOTE_MARGIN_MS = 5_000;
export const REQUOTE_TIMEOUT_MS = 20_000;
/** One signature per spent coin, as the native permit caps a UTXO swap. */
export const UTXO_SIGNATURE_CAP = 1500;
export const GENERIC_SWAP_FAILURE = 'Swap failed. Please try again.';
export const TWO_STEP_UNAVAILABLE = 'Two-step swaps cannot be executed in this version';

export class SigningPermitRefusedError extends Error {
  override readonly name = 'SigningPermitRefusedError';
  constructor(readonly refusal: PermitRefusal) {
    super(permitRefusalMessage(refusal));
  }
}

export type QuoteMoved = { kind: 'unavailable' } | { kind: 'other_terms' } | { kind: 'less_received'; shown: string; fresh: string; symbol: string };

function movedMessage(m: QuoteMoved): string {
  switch (m.kind) {
    case 'unavailable':
      return `${EXPIRED_WHILE_CONFIRMING}, and Qarn could not get a new one. Nothing was signed: try again.`;
    case 'other_terms':
      return `${EXPIRED_WHILE_CONFIRMING}, and the new one has other terms. Nothing was signed: review it and confirm again.`;
    case 'less_received':
      return `${EXPIRED_WHILE_CONFIRMING}, and the new one guarantees less (at least ${m.fresh} ${m.symbol}, not ${m.shown}). Nothing was signed: review it and confirm again.`;
  }
}

export class SwapQuoteMovedError extends Error {
  override readonly name = 'SwapQuoteMovedError';
  constructor(readonly moved: QuoteMoved) {
    super(movedMessage(moved));
  }
}

export function quoteExpired(quote: SwapQuote, now: number): boolean {
  return now > quote.expiry;
}

function isTwoStep(quote: SwapQuote): boolean {
  return quote.provider === 'twostep' || quote.providerData.type === 'twostep';
}

// ---- the permit

export function swapSignatureCount(network: string, twoStep: boolean): number {
  if (twoStep) return isEvmNetwork(network) ? 6 : 2;
  if (isEvmNetwork(network)) return 3;
  if (isUtxoNetwork(network)) return UTXO_SIGNATURE_CAP;
  return 1;
}

export type SwapLabels = Readonly<Record<string, string>>;

export function swapPermitRequest(quote: SwapQuote, labels: SwapLabels, walletLabel: () => string): SigningPermitAsk {
  const twoStep = isTwoStep(quote);
  const from = quote.fromToken;
  const to = quote.toToken;
  const summary = [
    `Wallet: ${walletLabel()}`,
    `${quote.fromAmount} ${from.symbol} (${from.networkId}) → at least ${quote.minimumReceived} ${to.symbol} (${to.networkId})`,
    `Provider: ${quoteProviderLabel(quote, labels)}`,
  ];
  if (twoStep && quote.providerData.type === 'twostep') summary.push(`Two steps via ${quote.providerData.hub.symbol}`);
  return { kind: twoStep ? 'swap_two_step' : 'swap', network: from.networkId, signatures: swapSignatureCount(from.networkId, twoStep), summary };
}

/** A decimal text in base units at `decimals`, or null when it is not one exactly. */
export function decimalToRaw(text: string, decimals: number): bigint | null {
  const m = /^(\d+)(?:\.(\d+))?$/.exec(text.trim());
  if (!m) return null;
  const frac = m[2] ?? '';
  if (frac.length > decimals && /[1-9]/.test(frac.slice(decimals))) return null;
  return BigInt(m[1]! + frac.slice(0, decimals).padEnd(decimals, '0'));
}

function hubIdOf(q: SwapQuote): string | null {
  return q.providerData.type === 'twostep' ? q.providerData.hub.id : null;
}

export type FreshVerdict = { ok: true } | { ok: false; moved: QuoteMoved };

/** Whether a renewed quote may be signed under the permit the old one was granted. */
export function freshQuoteVerdict(old: SwapQuote, fresh: SwapQuote, labels: SwapLabels): FreshVerdict {
  const label = () => 'wallet';
  const a = swapPermitRequest(old, labels, label);
  const b = swapPermitRequest(fresh, labels, label);
  const same =
    old.fromToken.id === fresh.fromToken.id &&
    old.toToken.id === fresh.toToken.id &&
    old.fromAmountRaw === fresh.fromAmountRaw &&
    quoteProviderLabel(old, labels) === quoteProviderLabel(fresh, labels) &&
    hubIdOf(old) === hubIdOf(fresh) &&
    old.platformFee === fresh.platformFee &&
    a.kind === b.kind &&
    a.network === b.network &&
    a.signatures === b.signatures;
  if (!same) return { ok: false, moved: { kind: 'other_terms' } };
  const decimals = old.toToken.decimals;
  const shown = decimalToRaw(old.minimumReceived, decimals);
  const got = decimalToRaw(fresh.minimumReceived, decimals);
  if (shown === null || got === null) return { ok: false, moved: { kind: 'other_terms' } };
  if (got < shown) {
    return { ok: false, moved: { kind: 'less_received', shown: old.minimumReceived, fresh: fresh.minimumReceived, symbol: old.toToken.symbol } };
  }
  return { ok: true };
}

export type Requote = (old: SwapQuote, signal: AbortSignal) => Promise<SwapQuote>;

export interface RenewalDeps {
  requote: Requote;
  now: () => number;
  /** A timer for the renewal's time limit; resolves after `ms`. */
  sleep?: (ms: number) => Promise<void>;
}

const systemSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The quote to sign inside a granted permit: the one shown, or a renewal with the same terms. */
export async function quoteToSign(quote: SwapQuote, labels: SwapLabels, deps: RenewalDeps): Promise<SwapQuote> {
  if (quote.expiry - deps.now() > REQUOTE_MARGIN_MS) return quote;
  const controller = new AbortController();
  const sleep = deps.sleep ?? systemSleep;
  let fresh: SwapQuote | null;
  try {
    fresh = await Promise.race([
      deps.requote(quote, controller.signal),
      sleep(REQUOTE_TIMEOUT_MS).then(() => {
        controller.abort();
        return null;
      }),
    ]);
  } catch {
    fresh = null;
  }
  if (fresh === null) throw new SwapQuoteMovedError({ kind: 'unavailable' });
  const verdict = freshQuoteVerdict(quote, fresh, labels);
  if (!verdict.ok) throw new SwapQuoteMovedError(verdict.moved);
  return fresh;
}

export interface SwapMeta {
  app: string;
  appVersion: string;
}

/** The execution layer the permit executor wraps. */
export interface SwapRunner {
  executeSwap(quote: SwapQuote, meta: SwapMeta): Promise<SwapLegResult>;
  executeTwoStepSwap?(quote: SwapQuote, meta: SwapMeta, onProgress: (p: TwoStepProgress) => void): Promise<TwoStepOutcome>;
}

export interface PermitExecutorDeps extends RenewalDeps {
  isTestnet: () => boolean;
  walletLabel: () => string;
  /** Runs an action under a native permit; `withSigningPermit` outside tests. */
  permit?: typeof withSigningPermit;
}

export interface SwapExecutorApi {
  executeSwap(quote: SwapQuote, meta: SwapMeta): Promise<SwapLegResult>;
  executeTwoStepSwap(quote: SwapQuote, meta: SwapMeta, onProgress: (p: TwoStepProgress) => void): Promise<TwoStepOutcome>;
}

export function permitSwapExecutor(service: SwapRunner, labels: SwapLabels, deps: PermitExecutorDeps): SwapExecutorApi {
  const permit = deps.permit ?? withSigningPermit;
  async function underPermit<T>(quote: SwapQuote, run: (q: SwapQuote) => Promise<T>): Promise<T> {
    if (deps.isTestnet()) throw new Error(SWAP_MAINNET_ONLY_NOTICE);
    const r = await permit(swapPermitRequest(quote, labels, deps.walletLabel), async () => run(await quoteToSign(quote, labels, deps)), {
      now: deps.now,
    });
    if (!r.ok) throw new SigningPermitRefusedError(r.error);
    return r.value;
  }
  return {
    executeSwap: (quote, meta) => underPermit(quote, (q) => service.executeSwap(q, meta)),
    executeTwoStepSwap: async (quote, meta, onProgress) => {
      // No permit is asked for a route this version cannot run.
      const run = service.executeTwoStepSwap?.bind(service);
      if (!run) throw new Error(TWO_STEP_UNAVAILABLE);
      return underPermit(quote, (q) => run(q, meta, onProgress));
    },
  };
}

/** The renewal of a quote: the same provider for a direct quote, the same pair again for a two-step one. */
export function swapRequote(
  service: {
    getQuote(from: SwapQuote['fromToken'], to: SwapQuote['toToken'], amount: string, slippageBps: number, signal?: AbortSignal): Promise<SwapQuote>;
    quoteDirect(o: {
      from: SwapQuote['fromToken'];
      to: SwapQuote['toToken'];
      fromAmountRaw: string;
      slippageBps: number;
      rails: readonly SwapQuote['provider'][];
      signal?: AbortSignal;
    }): Promise<SwapQuote>;
  },
  currentSlippage: () => number,
): Requote {
  return async (old, signal) => {
    if (old.providerData.type === 'twostep') {
      return service.getQuote(old.fromToken, old.toToken, old.fromAmount, old.providerData.slippageBps, signal);
    }
    if (old.provider === 'twostep') throw new Error('not a direct rail');
    return service.quoteDirect({
      from: old.fromToken,
      to: old.toToken,
      fromAmountRaw: old.fromAmountRaw,
      slippageBps: currentSlippage(),
      rails: [old.provider],
      signal,
    });
  };
}

// ---- the confirm step of the page

export interface SwapSummary {
  fromSymbol: string;
  toSymbol: string;
  fromAmount: string;
  toAmount: string;
  txHash: string;
  provider: string;
  fromNetworkId: string;
  swapId: string;
  unconfirmed: boolean;
  fromTokenId: string;
  toTokenId: string;
  minimumReceived: string;
  twoStep?: { hubSymbol: string; hubAmount: string; firstTxHash: string; firstLabel: string; thorchain: boolean };
}

export type SwapNotification =
  | { kind: 'both_sent'; title: string }
  | { kind: 'two_step_outcome'; notice: ReturnType<typeof describeTwoStepOutcome> }
  | { kind: 'execution_failed'; message: string }
  | { kind: 'result_display_failed'; title: string; message: string };

/** What the confirm step needs of the swap store. */
export interface ConfirmStore {
  getState(): {
    quote: SwapQuote | null;
    executing: boolean;
    toToken: SwapQuote['toToken'] | null;
    beginExecution(quote: SwapQuote): boolean;
    endExecution(): void;
    setStatus(status: 'swapping'): void;
    setTwoStepProgress(p: TwoStepProgress | null): void;
    queueUnsyncedSwap(r: SwapRecordInput): void;
    addRecentSwap(leg: SwapLegResult): void;
    resetSwap(): void;
    setError(text: string | null): void;
    setFromToken(t: SwapQuote['fromToken']): void;
    setToToken(t: SwapQuote['toToken']): void;
    setFromAmount(text: string): void;
    showTwoStepOutcome(n: { outcome: TwoStepOutcome; target: SwapQuote['toToken']; sameWallet: boolean }): void;
  };
  setState(partial: Record<string, unknown>): void;
}

export interface ConfirmContext {
  store: ConfirmStore;
  swap: SwapExecutorApi;
  meta: SwapMeta;
  labels: SwapLabels;
  walletIdentity: () => number;
  walletChangeInProgress: () => boolean;
  now: () => number;
  friendlyExecutionError?: (e: unknown) => string;
  closeSheet: () => void;
  showSuccess: (summary: SwapSummary) => void;
  notify: (n: SwapNotification) => void;
  warn?: (line: string) => void;
}

export type ClaimRefusal = {
  kind: 'refused';
  reason: 'no_quote' | 'busy' | 'wallet_switching' | 'refreshed' | 'expired';
  message?: string;
};
export type ClaimResult = { kind: 'claimed'; quote: SwapQuote } | ClaimRefusal;
export type ConfirmResult = ClaimRefusal | { kind: 'finished'; ending: 'navigated' | 'outcome_notice' | 'execution_failed' | 'display_failed' };

export function claimQuoteToExecute(ctx: ConfirmContext, shown: SwapQuote): ClaimResult {
  const s = ctx.store.getState();
  if (!s.quote) return { kind: 'refused', reason: 'no_quote' };
  if (s.executing) return { kind: 'refused', reason: 'busy' };
  if (ctx.walletChangeInProgress()) return { kind: 'refused', reason: 'wallet_switching', message: WALLET_CHANGE_IN_PROGRESS_MESSAGE };
  if (s.quote !== shown) return { kind: 'refused', reason: 'refreshed', message: SWAP_QUOTE_REFRESHED_AT_CONFIRM };
  if (quoteExpired(s.quote, ctx.now())) return { kind: 'refused', reason: 'expired', message: SWAP_QUOTE_EXPIRED_AT_CONFIRM };
  return s.beginExecution(s.quote) ? { kind: 'claimed', quote: s.quote } : { kind: 'refused', reason: 'busy' };
}

export function confirmRefusalNote(result: ConfirmResult): string | null {
  if (result.kind === 'refused' && (result.reason === 'wallet_switching' || result.reason === 'refreshed' || result.reason === 'expired')) {
    return result.message ?? null;
  }
  return null;
}

/** An execution failure as the person reads it. */
export function friendlyExecutionError(e: unknown): string {
  if (e instanceof SigningPermitRefusedError || e instanceof SwapQuoteMovedError) return e.message;
  return friendlySwapError(e instanceof Error ? e.message : GENERIC_SWAP_FAILURE);
}

function warnOf(ctx: ConfirmContext): (line: string) => void {
  return ctx.warn ?? ((line) => console.warn(line));
}

function fileLegs(ctx: ConfirmContext, legs: readonly SwapLegResult[], sameWallet: boolean): void {
  const s = ctx.store.getState();
  for (const leg of legs) {
    if (leg.history && !leg.history.recorded) s.queueUnsyncedSwap(leg.history.input);
    if (sameWallet) s.addRecentSwap(leg);
  }
}

function asLeg(v: unknown): SwapLegResult | null {
  return typeof v === 'object' && v !== null && typeof (v as { txHash?: unknown }).txHash === 'string' ? (v as SwapLegResult) : null;
}

function executionFailed(ctx: ConfirmContext, e: unknown): void {
  ctx.closeSheet();
  const s = ctx.store.getState();
  let message: string;
  if (e instanceof SwapBroadcastError) {
    if (!e.retrySafe) s.resetSwap();
    message = e.message;
  } else {
    message = (ctx.friendlyExecutionError ?? friendlyExecutionError)(e);
  }
  ctx.store.getState().setError(message);
  ctx.notify({ kind: 'execution_failed', message });
}

function displayFailed(ctx: ConfirmContext, e: unknown): void {
  try {
    ctx.store.setState({ fromAmount: '', quote: null, status: 'error', error: SWAP_RESULT_DISPLAY_FAILED, errorOrigin: 'execution' });
  } catch {
    // The store could not take it; the notice below still tells the person.
  }
  try {
    ctx.closeSheet();
    warnOf(ctx)(`[swap] failed to record or display a completed swap outcome: ${errorTextForm(e)}`);
    ctx.notify({ kind: 'result_display_failed', title: 'Swap sent', message: SWAP_RESULT_DISPLAY_FAILED });
  } catch {
    // Nothing more can be shown.
  }
}

async function executeClaimed(ctx: ConfirmContext, quote: SwapQuote): Promise<ConfirmResult> {
  const identity = ctx.walletIdentity();
  const sameWallet = () => ctx.walletIdentity() === identity;
  const store = ctx.store;
  let returned = false;
  try {
    store.getState().setStatus('swapping');
    if (isTwoStep(quote) && quote.providerData.type === 'twostep') {
      const d = quote.providerData;
      const outcome = await ctx.swap.executeTwoStepSwap(quote, ctx.meta, (p) => store.getState().setTwoStepProgress(p));
      returned = true;
      ctx.closeSheet();
      const legs = (outcome.status === 'both_sent' ? [outcome.first, outcome.second] : [outcome.first]).map(asLeg).filter((l) => l !== null);
      fileLegs(ctx, legs, sameWallet());
      if (outcome.status === 'both_sent') {
        const first = asLeg(outcome.first);
        const second = asLeg(outcome.second);
        if (!first || !second) throw new Error('two-step outcome without its legs');
        store.getState().resetSwap();
        ctx.notify({ kind: 'both_sent', title: TWO_STEP_BOTH_SENT_TITLE });
        const firstLabel = ctx.labels[first.provider] ?? first.provider;
        ctx.showSuccess({
          fromSymbol: quote.fromToken.symbol,
          toSymbol: quote.toToken.symbol,
          fromAmount: quote.fromAmount,
          toAmount: second.toAmount,
          txHash: second.txHash,
          provider: `${firstLabel} + ${ctx.labels[second.provider] ?? second.provider}`,
          fromNetworkId: d.hub.networkId,
          swapId: second.swapId,
          unconfirmed: second.broadcast === 'unconfirmed',
          fromTokenId: d.hub.id,
          toTokenId: quote.toToken.id,
          minimumReceived: quote.minimumReceived,
          twoStep: {
            hubSymbol: d.hub.symbol,
            hubAmount: typeof outcome.hubAmount === 'string' ? outcome.hubAmount : '',
            firstTxHash: first.txHash,
            firstLabel,
            thorchain: second.provider === 'thorchain',
          },
        });
        return { kind: 'finished', ending: 'navigated' };
      }
      const same = sameWallet();
      const notice = describeTwoStepOutcome(outcome, { target: quote.toToken.symbol, sameWallet: same });
      if (notice.form === 'reset') store.getState().resetSwap();
      if (notice.form === 'prefill') {
        const s = store.getState();
        s.setFromToken(d.hub);
        s.setToToken(quote.toToken);
        s.setFromAmount(typeof outcome.hubAmount === 'string' ? outcome.hubAmount : '');
      }
      store.getState().showTwoStepOutcome({ outcome, target: quote.toToken, sameWallet: same });
      ctx.notify({ kind: 'two_step_outcome', notice });
      return { kind: 'finished', ending: 'outcome_notice' };
    }
    const leg = await ctx.swap.executeSwap(quote, ctx.meta);
    returned = true;
    fileLegs(ctx, [leg], sameWallet());
    ctx.closeSheet();
    store.getState().resetSwap();
    ctx.showSuccess({
      fromSymbol: leg.fromToken.symbol,
      toSymbol: leg.toToken.symbol,
      fromAmount: leg.fromAmount,
      toAmount: leg.toAmount,
      txHash: leg.txHash,
      provider: leg.provider,
      fromNetworkId: quote.fromToken.networkId,
      swapId: leg.swapId,
      unconfirmed: leg.broadcast === 'unconfirmed',
      fromTokenId: leg.fromToken.id,
      toTokenId: leg.toToken.id,
      minimumReceived: quote.minimumReceived,
    });
    return { kind: 'finished', ending: 'navigated' };
  } catch (e) {
    if (returned) {
      displayFailed(ctx, e);
      return { kind: 'finished', ending: 'display_failed' };
    }
    executionFailed(ctx, e);
    return { kind: 'finished', ending: 'execution_failed' };
  } finally {
    try {
      store.getState().endExecution();
    } catch (e) {
      warnOf(ctx)(`[swap] failed to clear execution state after a swap: ${errorTextForm(e)}`);
    }
  }
}

export async function confirmSwap(ctx: ConfirmContext, shown: SwapQuote): Promise<ConfirmResult> {
  let claim: ClaimResult;
  try {
    claim = claimQuoteToExecute(ctx, shown);
  } catch (e) {
    executionFailed(ctx, e);
    try {
      ctx.store.getState().endExecution();
    } catch {
      // Already reported as the failure above.
    }
    return { kind: 'finished', ending: 'execution_failed' };
  }
  if (claim.kind === 'refused') return claim;
  return executeClaimed(ctx, claim.quote);
}
