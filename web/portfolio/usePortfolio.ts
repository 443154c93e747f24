import { useEffect, useMemo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { tokenRegistry } from '../chains/tokens';
import { hasAdapterFor } from '../chains/chainAdapterFactory';
import { useBalanceStore } from '../chains/balanceStore';
import { enabledNetworkIds } from '../chains/registry';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore } from '../core/stores/walletStore';
import { buildPortfolio, type Portfolio } from './portfolioModel';
import { DISPLAY_PRICE_MAX_AGE_MS, freshTokenPrice, PRICE_REFRESH_INTERVAL, priceService } from './priceService';
import { usePriceStore } from './priceStore';
import { useExtraTokensStore } from './extraTokens';

/*
 * The portfolio pages' view of the wallet: the enabled networks' balances,
 * polled while a page shows them (every network fetched at once, each landing
 * on its own), the prices refreshed every 30 s, and the rows rebuilt when
 * either changes. A refresh never blanks what is on screen.
 */

export { enabledNetworkIds };

export function useEnabledNetworks(): string[] {
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  return useMemo(() => enabledNetworkIds(selected), [selected]);
}

/** The price ids the portfolio needs: the enabled networks' listed tokens. */
function pricedTokens(networkIds: readonly string[]) {
  const on = new Set(networkIds);
  return tokenRegistry.getAll().filter((t) => on.has(t.networkId));
}

/** Polls the enabled networks' balances and the prices while mounted. */
export function usePortfolioPolling(networkIds: readonly string[]): void {
  const walletId = useWalletStore((s) => s.activeWalletId);
  const key = networkIds.join(',');
  useEffect(() => {
    if (!walletId) return;
    const ids = key.split(',').filter(Boolean);
    useBalanceStore.getState().startPolling(ids);
    const tokens = pricedTokens(ids);
    void priceService.refresh(tokens);
    const t = setInterval(() => void priceService.refresh(tokens), PRICE_REFRESH_INTERVAL);
    return () => {
      clearInterval(t);
      useBalanceStore.getState().stopPolling();
    };
  }, [key, walletId]);
}

/** A clock that ticks every 30 s, so that prices age out on screen without a new fetch. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), PRICE_REFRESH_INTERVAL);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function usePortfolio(networkIds: readonly string[]): Portfolio {
  const balances = useBalanceStore(useShallow((s) => ({ byChain: s.byChain, pendingChains: s.pendingChains, chainErrors: s.chainErrors })));
  const prices = usePriceStore((s) => s.prices);
  const hideZeroBalances = useSettingsStore((s) => s.hideZeroBalances);
  const extras = useExtraTokensStore((s) => s.shown);
  const clock = useMinuteClock();
  return useMemo(() => {
    const now = Math.max(clock, Date.now());
    return buildPortfolio({
      networkIds,
      ...balances,
      hasAdapter: hasAdapterFor,
      price: (t) => freshTokenPrice(t, (id) => prices[id], DISPLAY_PRICE_MAX_AGE_MS, now),
      hideZeroBalances,
    });
  }, [networkIds, balances, prices, hideZeroBalances, clock, extras]);
}
