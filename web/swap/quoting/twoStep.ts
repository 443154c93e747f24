import { parseUnitsTruncating } from '../../core/amount/amounts';
import type { TokenRecord } from '../../chains/tokens';
import { formatUnits } from '../../core/amount/amounts';
import { exchangeRateText } from '../providers/providerCommon';
import { parseSwapMemo } from '../providers/thorchainSwap';
import type { SwapProviderId, SwapQuote } from '../types';

/*
 * Two-step routes: a token sold for a hub token on its own network (step 1,
 * through an aggregator), then the hub sent across networks (step 2, through
 * NEAR Intents or THORChain). This module chooses the hubs and composes the
 * two quotes into one whose guaranteed minimum follows from both legs.
 */

/** Hubs by sell network, in order of preference. */
export const TWO_STEP_HUB_IDS: Readonly<Record<string, readonly string[]>> = {
  ethereum: ['usdc-ethereum', 'usdt-ethereum'],
  polygon: ['usdc-polygon', 'usdt-polygon'],
  bsc: ['usdc-bsc', 'usdt-bsc', 'eth-bsc', 'btcb-bsc'],
  arbitrum: ['usdc-arbitrum', 'usdt-arbitrum'],
  avalanche: ['usdc-avalanche', 'usdt-avalanche'],
  optimism: ['usdc-optimism', 'usdt-optimism'],
  base: ['usdc-base', 'usdt-base'],
  solana: ['usdc-solana', 'usdt-solana'],
};

/** Providers of step 1 (on the sell network, into the hub) and of step 2 (from the hub to the bought token). */
export const STEP1_RAILS: readonly SwapProviderId[] = ['zerox', 'lifi', 'jupiter'];
export const STEP2_RAILS: readonly SwapProviderId[] = ['nearintents', 'thorchain'];

export const MAX_TWO_STEP_HUBS = 3;
/** Time within which a two-step quote may start a new hub or a new step. */
export const TWO_STEP_QUOTE_BUDGET_MS = 45_000;
/** A step-1 quote with less life left than this is asked again once step 2 is quoted. */
export const Q1_REFRESH_BELOW_MS = 10_000;
/** A composed quote must have at least this much life left. */
export const MIN_COMPOSITE_TTL_MS = 5_000;
export const THOR_DECIMALS = 8;

export interface TwoStepHubDeps {
  tokenById: (id: string) => TokenRecord | undefined;
  isSwappable: (token: TokenRecord) => boolean;
  directRouteFor: (from: TokenRecord, to: TokenRecord) => SwapProviderId | null;
  directExecutes: (provider: SwapProviderId | null, from: TokenRecord, to: TokenRecord) => boolean;
}

/** The eligible hubs for a pair, at most three. */
export function twoStepHubs(sell: TokenRecord, buy: TokenRecord, deps: TwoStepHubDeps): TokenRecord[] {
  const out: TokenRecord[] = [];
  for (const id of TWO_STEP_HUB_IDS[sell.networkId] ?? []) {
    if (out.length >= MAX_TWO_STEP_HUBS) break;
    const hub = deps.tokenById(id);
    if (!hub || hub.id === sell.id || hub.id === buy.id || hub.networkId !== sell.networkId || !deps.isSwappable(hub)) continue;
    const r1 = deps.directRouteFor(sell, hub);
    const r2 = deps.directRouteFor(hub, buy);
    if (r1 === null || !STEP1_RAILS.includes(r1) || !deps.directExecutes(r1, sell, hub)) continue;
    if (r2 === null || !STEP2_RAILS.includes(r2) || !deps.directExecutes(r2, hub, buy)) continue;
    out.push(hub);
  }
  return out;
}

/** THORChain's 8-decimal units in a token's base units, rounding down. */
export function fromThorUnits(units: bigint, decimals: number): bigint {
  return decimals >= THOR_DECIMALS ? units * 10n ** BigInt(decimals - THOR_DECIMALS) : units / 10n ** BigInt(THOR_DECIMALS - decimals);
}

/** The least amount the provider itself enforces, in base units of the bought token, or null. */
export function enforcedMinimumRaw(quote: SwapQuote): bigint | null {
  const d = quote.providerData;
  if (d.type === 'thorchain') {
    const memo = parseSwapMemo(d.memo);
    return memo === null ? null : fromThorUnits(memo.limit, quote.toToken.decimals);
  }
  if (d.type === 'nearintents') {
    const min = (d.quote as { quote?: { minAmountOut?: unknown } } | null)?.quote?.minAmountOut;
    return typeof min === 'string' && /^[0-9]+$/.test(min) ? BigInt(min) : null;
  }
  return parseUnitsTruncating(quote.minimumReceived, quote.toToken.decimals);
}

export type ComposeResult = { ok: true; quote: SwapQuote } | { ok: false; error: { kind: 'mismatch' | 'bad_amounts'; detail: string } };

function digits(text: string): bigint | null {
  return /^[0-9]+$/.test(text) ? BigInt(text) : null;
}

/** Joins a step-1 and a step-2 quote at the hub. */
export function composeTwoStepQuote(hub: TokenRecord, first: SwapQuote, second: SwapQuote, slippageBps: number): ComposeResult {
  if (first.toToken.id !== hub.id || second.fromToken.id !== hub.id) {
    return { ok: false, error: { kind: 'mismatch', detail: 'the steps do not meet at the hub' } };
  }
  const e1 = digits(first.toAmountRaw);
  const g1 = parseUnitsTruncating(first.minimumReceived, hub.decimals);
  const s2 = digits(second.fromAmountRaw);
  const e2 = digits(second.toAmountRaw);
  const g2 = enforcedMinimumRaw(second);
  if (e1 === null || g1 === null || s2 === null || e2 === null || g2 === null) {
    return { ok: false, error: { kind: 'bad_amounts', detail: 'an amount is unreadable' } };
  }
  if (e1 <= 0n || g1 <= 0n || s2 <= 0n || e2 <= 0n || g2 <= 0n || g1 > e1 || g2 > e2) {
    return { ok: false, error: { kind: 'bad_amounts', detail: 'an amount is zero or above its expected figure' } };
  }
  const routeMin = (g2 * g1) / s2;
  if (routeMin === 0n) return { ok: false, error: { kind: 'bad_amounts', detail: 'the route guarantees nothing' } };
  const expected = (e2 * e1) / s2;
  const to = second.toToken;
  const toAmount = formatUnits(expected.toString(), to.decimals);
  return {
    ok: true,
    quote: {
      provider: 'twostep',
      fromToken: first.fromToken,
      toToken: to,
      fromAmount: first.fromAmount,
      toAmount,
      fromAmountRaw: first.fromAmountRaw,
      toAmountRaw: expected.toString(),
      exchangeRate: exchangeRateText(first.fromAmount, toAmount),
      priceImpact: first.priceImpact + second.priceImpact,
      networkFee: `${first.networkFee} + ${second.networkFee}`,
      platformFee: `${first.platformFee} + ${second.platformFee}`,
      minimumReceived: formatUnits(routeMin.toString(), to.decimals),
      estimatedTimeSeconds: first.estimatedTimeSeconds + second.estimatedTimeSeconds,
      route: `${first.route} · ${second.route}`,
      providerData: { type: 'twostep', hub, first, second, routeMinRaw: routeMin.toString(), slippageBps },
      expiry: Math.min(first.expiry, second.expiry),
    },
  };
}
