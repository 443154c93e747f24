import { parseUnitsTruncating } from '../../core/amount/amounts';
import type { TokenRecord } from '../../chains/tokens';
import { errorText, redactAddresses } from '../../core/shared/text';
import { formatUnits } from '../../core/amount/amounts';
import { SwapBroadcastError, type TwoStepProgressRecord } from '../swapBroadcast';
import { SWAP_QUOTE_CLIENT_DEADLINE_MS, SWAP_QUOTE_TIMEOUT_MESSAGE } from '../swapErrors';
import type { SwapReceived } from '../swapHistory';
import type { SwapLegResult } from '../swapStore';
import { composeTwoStepQuote, enforcedMinimumRaw, STEP1_RAILS, STEP2_RAILS } from '../quoting/twoStep';
import type { SwapProviderId, SwapQuote, TwoStepOutcome } from '../types';

/*
 * Running a two-step route: step 1 is sent, its hub amount read back from the
 * chain, a fresh step-2 quote asked for exactly that amount and sent only when
 * it still guarantees the route minimum the user accepted and the same wallet
 * is active. Once step 1 is sent the run never throws: every stop is an
 * outcome saying what was sent and what the wallet now holds.
 */

export const POLL_INTERVAL_MS = 3_000;
export const POLL_BACKOFF_MAX_MS = 15_000;
export const CONFIRM_DEADLINE_MS = 180_000;
export const MAX_POLLS = 61;

export interface ExecutedTwoStepLeg {
  quote: SwapQuote;
  result: Omit<SwapLegResult, 'swapId' | 'history'>;
}

export interface TwoStepDeps {
  executeLeg(quote: SwapQuote): Promise<ExecutedTwoStepLeg>;
  readReceived(o: { txHash: string; from: TokenRecord; hub: TokenRecord; wallet: string }): Promise<SwapReceived>;
  quoteDirect(o: { from: TokenRecord; to: TokenRecord; fromAmountRaw: string; slippageBps: number; rails: readonly SwapProviderId[] }): Promise<SwapQuote>;
  sourceAddress(networkId: string): Promise<string>;
  twoStepHubs(sell: TokenRecord, buy: TokenRecord): TokenRecord[];
  tokenById(id: string): TokenRecord | undefined;
  assertGasForBothSteps(o: { first: SwapQuote; hub: TokenRecord; to: TokenRecord; wallet: string }): Promise<void>;
  record(o: {
    swapId: string;
    executed: ExecutedTwoStepLeg;
    extraDetails: Record<string, unknown>;
    meta: { app: string; appVersion: string };
  }): Promise<SwapLegResult['history'] | null>;
  newSwapId(): string;
  now(): number;
  sleep(ms: number): Promise<void>;
  warn(line: string): void;
}

export interface TwoStepSnapshot {
  from: TokenRecord;
  to: TokenRecord;
  hub: TokenRecord;
  first: SwapQuote;
  second: SwapQuote;
  routeMinRaw: bigint;
  slippageBps: number;
}

function sameToken(a: TokenRecord, b: TokenRecord): boolean {
  return a.id === b.id && a.networkId === b.networkId && a.decimals === b.decimals && (a.contractAddress ?? '') === (b.contractAddress ?? '');
}

/** The provider data type each rail answers with. */
function railMatches(q: SwapQuote): boolean {
  return q.providerData.type === q.provider;
}

/** Re-validates a composite quote against the registry and the hubs offered now. */
export function snapshotTwoStepQuote(quote: SwapQuote, deps: Pick<TwoStepDeps, 'twoStepHubs' | 'tokenById'>): TwoStepSnapshot {
  const bad = (what: string): never => {
    throw new Error(`Swap rejected: the two-step quote is inconsistent (${what}).`);
  };
  const d = quote.providerData;
  if (quote.provider !== 'twostep' || d.type !== 'twostep') return bad('not a two-step quote');
  const from = quote.fromToken;
  const to = quote.toToken;
  const hub = deps.tokenById(d.hub.id) ?? bad('unknown hub');
  if (!sameToken(hub, d.hub) || !deps.twoStepHubs(from, to).some((h) => sameToken(h, hub))) bad('hub not eligible');
  const { first, second } = d;
  if (!sameToken(first.fromToken, from) || !sameToken(first.toToken, hub) || first.fromToken.networkId !== from.networkId) bad('step 1 tokens');
  if (!STEP1_RAILS.includes(first.provider) || !railMatches(first) || (first.providerData.type === 'lifi' && first.providerData.chain !== 'evm'))
    bad('step 1 rail');
  if (!sameToken(second.fromToken, hub) || !sameToken(second.toToken, to) || !STEP2_RAILS.includes(second.provider) || !railMatches(second)) bad('step 2');
  if (first.fromAmountRaw !== quote.fromAmountRaw) bad('amount');
  if (!Number.isInteger(d.slippageBps) || d.slippageBps < 1 || d.slippageBps > 5_000) bad('slippage');
  const again = composeTwoStepQuote(hub, first, second, d.slippageBps);
  if (!again.ok || again.quote.providerData.type !== 'twostep' || again.quote.providerData.routeMinRaw !== d.routeMinRaw) bad('route minimum');
  const routeMinRaw = BigInt(d.routeMinRaw);
  if (parseUnitsTruncating(quote.minimumReceived, to.decimals) !== routeMinRaw) bad('minimum shown');
  return { from, to, hub, first, second, routeMinRaw, slippageBps: d.slippageBps };
}

type Confirmation = { kind: 'received'; amountRaw: bigint } | { kind: 'failed' } | { kind: 'landed' } | { kind: 'unconfirmed' };

/** Reads step 1 until it shows the hub amount, fails, or the deadline passes. */
export async function confirmStepOne(
  deps: Pick<TwoStepDeps, 'readReceived' | 'now' | 'sleep'>,
  o: { txHash: string; from: TokenRecord; hub: TokenRecord; wallet: string },
): Promise<Confirmation> {
  const deadline = deps.now() + CONFIRM_DEADLINE_MS;
  let wait = POLL_INTERVAL_MS;
  for (let read = 0; read < MAX_POLLS; read++) {
    if (read > 0) {
      try {
        const left = deadline - deps.now();
        if (left <= 0) return { kind: 'unconfirmed' };
        await deps.sleep(Math.min(wait, left));
      } catch {
        wait = Math.min(wait * 2, POLL_BACKOFF_MAX_MS);
      }
    }
    if (deps.now() >= deadline) return { kind: 'unconfirmed' };
    try {
      let r: SwapReceived | null;
      try {
        r = await deps.readReceived(o);
      } catch {
        r = null;
      }
      if (r !== null && r.kind === 'received') {
        const amountRaw = parseUnitsTruncating(r.amount, o.hub.decimals);
        if (amountRaw !== null && amountRaw > 0n) return { kind: 'received', amountRaw };
        wait = Math.min(wait * 2, POLL_BACKOFF_MAX_MS);
      } else if (r !== null && (r.kind === 'failed' || r.kind === 'landed')) {
        return { kind: r.kind };
      } else if (r !== null && r.kind === 'pending') {
        wait = POLL_INTERVAL_MS;
      } else {
        wait = Math.min(wait * 2, POLL_BACKOFF_MAX_MS);
      }
    } catch {
      wait = Math.min(wait * 2, POLL_BACKOFF_MAX_MS);
    }
  }
  return { kind: 'unconfirmed' };
}

function withDeadline<T>(p: Promise<T>, deps: Pick<TwoStepDeps, 'sleep'>): Promise<T> {
  return Promise.race([
    p,
    deps.sleep(SWAP_QUOTE_CLIENT_DEADLINE_MS).then(() => {
      throw new Error(SWAP_QUOTE_TIMEOUT_MESSAGE);
    }),
  ]);
}

/** Runs a composite quote; throws only before step 1 is sent or when step 1 itself fails. */
export async function runTwoStepSwap(
  deps: TwoStepDeps,
  quote: SwapQuote,
  meta?: { app: string; appVersion: string },
  onProgress?: (p: TwoStepProgressRecord) => void | Promise<void>,
): Promise<TwoStepOutcome> {
  const snap = snapshotTwoStepQuote(quote, deps);
  const wallet = await deps.sourceAddress(snap.from.networkId);
  await deps.assertGasForBothSteps({ first: snap.first, hub: snap.hub, to: snap.to, wallet });

  const progress = async (p: TwoStepProgressRecord) => {
    try {
      await onProgress?.(p);
    } catch (e) {
      deps.warn(`[swap] two-step progress callback failed: ${errorText(e)}`);
    }
  };
  const recordLeg = async (swapId: string, executed: ExecutedTwoStepLeg, extraDetails: Record<string, unknown>): Promise<SwapLegResult> => {
    const leg: SwapLegResult = { ...executed.result, swapId };
    if (!meta) return leg;
    try {
      const history = await deps.record({ swapId, executed, extraDetails, meta });
      return history ? { ...leg, history } : leg;
    } catch (e) {
      deps.warn(redactAddresses(`[swap] ${swapId}: the history record failed: ${errorText(e)}`));
      return leg;
    }
  };

  const firstId = deps.newSwapId();
  await progress({ step: 1, stage: 'swapping' });
  const executed1 = await deps.executeLeg(snap.first);

  // Step 1 is out: from here every path ends in an outcome.
  const firstRecording = recordLeg(firstId, executed1, { routeId: firstId, routeStep: 1, routeTo: snap.to.id });
  const hub = snap.hub;
  let phase: 'confirming' | 'preparing' | 'sent' = 'confirming';
  let hubAmount = '';
  const finish = async (o: Record<string, unknown> & { status: string }): Promise<TwoStepOutcome> => ({ ...o, first: await firstRecording });
  try {
    await progress({ step: 1, stage: 'confirming' });
    const c = await confirmStepOne(deps, { txHash: executed1.result.txHash, from: snap.from, hub, wallet });
    if (c.kind === 'failed') return await finish({ status: 'first_reverted' });
    if (c.kind === 'landed') return await finish({ status: 'first_unreadable', hub });
    if (c.kind === 'unconfirmed') return await finish({ status: 'first_unconfirmed', hub });
    phase = 'preparing';
    const received = c.amountRaw;
    hubAmount = formatUnits(received.toString(), hub.decimals);
    const notSent = (reason: string, message: string) => finish({ status: 'second_not_sent', hub, hubAmount, reason, message });

    const walletCheck = async (): Promise<TwoStepOutcome | null> => {
      let now: string;
      try {
        now = await deps.sourceAddress(snap.from.networkId);
      } catch (e) {
        return notSent('failed', errorText(e));
      }
      return now === wallet ? null : notSent('wallet_changed', 'the active wallet changed before step 2');
    };
    const changed = await walletCheck();
    if (changed) return changed;

    await progress({ step: 2, stage: 'quoting' });
    let fresh: SwapQuote;
    try {
      fresh = await withDeadline(
        deps.quoteDirect({ from: hub, to: snap.to, fromAmountRaw: received.toString(), slippageBps: snap.slippageBps, rails: STEP2_RAILS }),
        deps,
      );
    } catch (e) {
      return await notSent('no_quote', errorText(e));
    }
    if (
      fresh.fromAmountRaw !== received.toString() ||
      !sameToken(fresh.fromToken, hub) ||
      !sameToken(fresh.toToken, snap.to) ||
      !STEP2_RAILS.includes(fresh.provider) ||
      !railMatches(fresh)
    ) {
      return await notSent('no_quote', 'Swap rejected: the fresh step-2 quote does not match what arrived');
    }
    const accepted = `${formatUnits(snap.routeMinRaw.toString(), snap.to.decimals)} ${snap.to.symbol}`;
    const g2 = enforcedMinimumRaw(fresh);
    if (g2 === null)
      return await notSent(
        'below_route_minimum',
        `a fresh quote's guaranteed amount could not be read, so it cannot be checked against the ${accepted} you accepted`,
      );
    if (g2 < snap.routeMinRaw) {
      return await notSent(
        'below_route_minimum',
        `a fresh quote guarantees ${formatUnits(g2.toString(), snap.to.decimals)} ${snap.to.symbol}, less than the ${accepted} you accepted`,
      );
    }

    const changedAgain = await walletCheck();
    if (changedAgain) return changedAgain;
    await progress({ step: 2, stage: 'swapping' });
    const secondId = deps.newSwapId();
    let executed2: ExecutedTwoStepLeg;
    try {
      executed2 = await deps.executeLeg(fresh);
    } catch (e) {
      if (e instanceof SwapBroadcastError && !e.retrySafe) return await finish({ status: 'second_unknown', hub, hubAmount, message: e.message });
      return await notSent('failed', errorText(e));
    }
    phase = 'sent';
    const second = await recordLeg(secondId, executed2, { routeId: firstId, routeStep: 2, routeFrom: snap.from.id });
    return await finish({ status: 'both_sent', second, hub, hubAmount });
  } catch (e) {
    deps.warn(redactAddresses(`[swap] two-step: unexpected error after step 1: ${errorText(e)}`));
    const message = errorText(e);
    if (phase === 'confirming') return { status: 'first_unconfirmed', hub, first: await firstRecording };
    if (phase === 'preparing') return { status: 'second_not_sent', hub, hubAmount, reason: 'failed', message, first: await firstRecording };
    return { status: 'second_unknown', hub, hubAmount, message, first: await firstRecording };
  }
}
