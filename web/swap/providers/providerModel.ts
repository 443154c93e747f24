import { parseUnitsTruncating } from '../../core/amount/amounts';
import { isEvmNetwork } from '../../chains/registry';
import type { TokenRecord } from '../../chains/tokens';
import { isLiFiDestination, isLiFiSource } from './lifi';
import { isNearIntentsBuyable, isNearIntentsSellable } from './nearIntents';
import { swapRuntime } from './providerCommon';
import { isStonFiSupportedNetwork as isStonFiSupported } from './stonfiSupport';
import { isThorChainSellable, isThorChainToken } from './thorchainSwap';
import type { SwapProviderId, SwapQuote } from '../types';
import type { SwapStatus } from '../swapStore';

/*
 * The swap provider model: the provider ids and their labels, which tokens
 * the swap screen offers on each side, the swap form's view model and its
 * texts, and the market price the STON.fi fair-value check compares with.
 */

/** Provider ids with their labels, in the order the interface lists them. */
export const SWAP_PROVIDER_LABELS: Readonly<Record<SwapProviderId, string>> = {
  zerox: '0x',
  jupiter: 'Jupiter',
  lifi: 'Li.Fi',
  stonfi: 'STON.fi',
  sunswap: 'SunSwap',
  boltz: 'Boltz',
  thorchain: 'THORChain',
  nearintents: 'NEAR Intents',
  twostep: '2 steps',
};

export const SWAP_PROVIDER_IDS = Object.keys(SWAP_PROVIDER_LABELS) as SwapProviderId[];

export const SWAP_MAINNET_ONLY_NOTICE = 'Swaps run on mainnet only. Turn off Testnet Mode in Settings to swap.';
export const SWAP_AMOUNT_HINT = 'Enter an amount to get a quote';
export const SWAP_BALANCE_RECHECK_MS = 10_000;
/** Networks other than EVM on which the wallet holds tokens besides the native coin. */
export const TOKEN_NETWORKS: ReadonlySet<string> = new Set(['solana', 'tron', 'ton', 'polkadot', 'aptos', 'sui']);
export const SWAP_PRICE_MAX_AGE_MS = 3_600_000;

export function isDirectProvider(id: SwapProviderId): boolean {
  return id !== 'twostep';
}

export function isDirectSwapQuote(quote: SwapQuote): boolean {
  return quote.provider !== 'twostep' && quote.providerData.type !== 'twostep';
}

export function walletHoldsToken(token: TokenRecord): boolean {
  return token.isNative || isEvmNetwork(token.networkId) || TOKEN_NETWORKS.has(token.networkId);
}

export function isSwappable(token: TokenRecord): boolean {
  return walletHoldsToken(token) && token.swappable !== false;
}

export function canSell(token: TokenRecord): boolean {
  return isLiFiSource(token.networkId) || isStonFiSupported(token.networkId) || isThorChainSellable(token) || isNearIntentsSellable(token);
}

export function canBuy(token: TokenRecord): boolean {
  return isLiFiDestination(token.networkId) || isStonFiSupported(token.networkId) || isThorChainToken(token) || isNearIntentsBuyable(token);
}

/** Whether the amount is above a known spendable balance (a null balance is never exceeded). */
export function exceedsSpendable(amount: string, spendable: string | null, decimals: number): boolean {
  if (spendable === null) return false;
  const a = parseUnitsTruncating(amount, decimals);
  const s = parseUnitsTruncating(spendable, decimals);
  return a !== null && s !== null && a > s;
}

export function crossChainNotice(fromNetworkName: string, toNetworkName: string): string {
  return `Cross-chain swap: funds move between ${fromNetworkName} and ${toNetworkName}. It may take a few minutes to settle.`;
}

export interface SwapFormInput {
  fromToken: TokenRecord | null;
  toToken: TokenRecord | null;
  fromAmount: string;
  spendable: string | null;
  quote: SwapQuote | null;
  status: SwapStatus;
  executing: boolean;
  testnet: boolean;
}

export interface SwapFormView {
  /** The confirm button may be pressed (not the route test of the swap service). */
  canSwap: boolean;
  confirmLabel: string;
  needsAmount: boolean;
  crossChain: boolean;
  mainnetOnly: boolean;
  insufficient: boolean;
}

export function swapFormView(f: SwapFormInput): SwapFormView {
  if (f.testnet) {
    return { canSwap: false, confirmLabel: 'Mainnet Only', needsAmount: false, crossChain: false, mainnetOnly: true, insufficient: false };
  }
  const chosen = f.fromToken !== null && f.toToken !== null;
  // Display decision only: whether the typed text is a positive number.
  const n = Number(f.fromAmount);
  const positive = f.fromAmount.trim() !== '' && Number.isFinite(n) && n > 0;
  const needsAmount = chosen && !positive;
  const insufficient = chosen && positive && f.fromToken !== null && exceedsSpendable(f.fromAmount, f.spendable, f.fromToken.decimals);
  const canSwap = chosen && positive && !insufficient && f.quote !== null && f.status === 'quoted' && !f.executing;
  const confirmLabel = !chosen
    ? 'Select Tokens'
    : needsAmount
      ? 'Enter Amount'
      : insufficient
        ? 'Insufficient Balance'
        : f.status === 'quoting'
          ? 'Getting Quote...'
          : 'Swap';
  const crossChain = f.fromToken !== null && f.toToken !== null && f.fromToken.networkId !== f.toToken.networkId;
  return { canSwap, confirmLabel, needsAmount, crossChain, mainnetOnly: false, insufficient };
}

/** The price service's fresh-price lookup (1 for a stablecoin, null when there is no recent price). */
export type FreshPriceLookup = (token: TokenRecord, maxAgeMs: number, now: number) => number | null;

let freshPrice: FreshPriceLookup | null = null;

/** Wires the price service's lookup (start-up); null removes it. */
export function setSwapPriceLookup(lookup: FreshPriceLookup | null): void {
  freshPrice = lookup;
}

/** The token's USD price when at most an hour old, else null (and the fair-value check is skipped). */
export function marketPriceNow(token: TokenRecord): number | null {
  const p = freshPrice === null ? null : freshPrice(token, SWAP_PRICE_MAX_AGE_MS, swapRuntime().now());
  if (p === null || !Number.isFinite(p) || p <= 0) {
    console.warn(`[swap] no recent ${token.symbol} price: the STON.fi fair-value check is skipped`);
    return null;
  }
  return p;
}
