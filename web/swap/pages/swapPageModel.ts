import type { SwapProviderId, SwapQuote } from '../types';
import { SWAP_PROVIDER_LABELS } from '../providers/providerModel';

/* What the swap page shows of a quote, kept apart from the components. */

export const PROVIDER_COLORS: Readonly<Partial<Record<SwapProviderId, string>>> = { zerox: '#3B82F6', jupiter: '#17B26A', lifi: '#8B5CF6' };
export const OTHER_PROVIDER_COLOR = '#6B7280';

export function providerColor(id: string): string {
  return PROVIDER_COLORS[id as SwapProviderId] ?? OTHER_PROVIDER_COLOR;
}

export function swapProviderLabel(id: string): string {
  return (SWAP_PROVIDER_LABELS as Record<string, string>)[id] ?? id;
}

export function priceImpactView(impact: number): { text: string; tone: 'error' | 'warning' | 'normal' } {
  const text = impact > 0 ? `${impact.toFixed(2)}%` : '<0.01%';
  return { text, tone: impact > 5 ? 'error' : impact > 2 ? 'warning' : 'normal' };
}

export function estimatedTimeText(seconds: number): string {
  return seconds < 60 ? `~${seconds}s` : `~${Math.ceil(seconds / 60)}min`;
}

export function rateText(q: Pick<SwapQuote, 'fromToken' | 'toToken' | 'exchangeRate'>): string {
  return `1 ${q.fromToken.symbol} = ${q.exchangeRate} ${q.toToken.symbol}`;
}

/** While a swap executes the sheet stays open and both of its buttons are off. */
export function confirmSheetInteraction(executing: boolean): { dismissible: boolean; buttonsDisabled: boolean; spinner: boolean } {
  return { dismissible: !executing, buttonsDisabled: executing, spinner: executing };
}
