import { Monitor, Moon, Sun, type LucideIcon } from 'lucide-react';
import type { Variants } from 'framer-motion';
import { duration, easing, stagger } from './motion';

export const THEME_OPTIONS: ReadonlyArray<{ value: 'light' | 'dark' | 'system'; label: string; icon: LucideIcon }> = [
  { value: 'light', label: 'Light', icon: Sun },
  { value: 'dark', label: 'Dark', icon: Moon },
  { value: 'system', label: 'System', icon: Monitor },
];

/** The list animation of the receive and buy pages. */
export const listVariants: Variants = {
  hidden: { opacity: 1 },
  visible: { opacity: 1, transition: { staggerChildren: stagger.list, delayChildren: 0.05 } },
};

export const itemVariants: Variants = {
  hidden: { opacity: 0, y: 6 },
  visible: { opacity: 1, y: 0, transition: { duration: duration.short, ease: easing.enter } },
};

export const ASSET_TO_COINGECKO: Readonly<Record<string, string>> = Object.freeze({
  BTC: 'bitcoin',
  ETH: 'ethereum',
  USDT: 'tether',
  USDC: 'usd-coin',
  XAUT: 'tether-gold',
  SOL: 'solana',
  TON: 'the-open-network',
  TRX: 'tron',
  POL: 'polygon',
  AVAX: 'avalanche-2',
  BNB: 'binancecoin',
});

export function coingeckoIdOf(symbol: string): string | undefined {
  return Object.hasOwn(ASSET_TO_COINGECKO, symbol) ? ASSET_TO_COINGECKO[symbol] : undefined;
}
