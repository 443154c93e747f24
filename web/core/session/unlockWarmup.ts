import { getEnabledNetworks } from '../../chains/registry';
import { LazyChainAdapter, loadAdapter } from '../../chains/lazyAdapter';
import { getAdapter, isSupported } from '../chains/chainAdapterFactory';
import { useBalanceStore } from '../stores/balanceStore';
import { useSettingsStore } from '../stores/settingsStore';

/*
 * What makes the balances show right after the PIN: while the lock screen
 * waits for it, the chain families of the networks the user has on are
 * loaded (their chunks fetched and compiled), and so is the dashboard's page;
 * the moment the vault opens their balances are asked for, before the wallet
 * frame has even rendered. The dashboard's own polling then finds the fetch
 * running and folds into it.
 */

/** The networks the user has on: the chosen ones, or every listed network when none is chosen. */
export function enabledNetworkIds(selected: readonly string[]): string[] {
  const listed = getEnabledNetworks().map((n) => n.id);
  if (selected.length === 0) return listed;
  const on = listed.filter((id) => selected.includes(id));
  return on.length > 0 ? on : listed;
}

function shownNetworks(): string[] {
  return enabledNetworkIds(useSettingsStore.getState().selectedNetworkIds).filter((id) => isSupported(id));
}

/** Whether a network's adapter can answer without a chunk still to load (a family missing from the build counts as in). */
function adapterIn(id: string): boolean {
  try {
    const a = getAdapter(id);
    return !(a instanceof LazyChainAdapter) || a.loaded !== null;
  } catch {
    return true;
  }
}

function loadShown(): Promise<void> {
  return Promise.all(shownNetworks().map((id) => loadAdapter(id).catch(() => undefined))).then(() => undefined);
}

let prefetching: Promise<void> | null = null;
let stopFollowing: (() => void) | null = null;

/**
 * Loads the adapters of the networks the user has on, and the dashboard's
 * page, once, after the lock screen has had its first frame; networks turned
 * on while the lock screen waits are loaded as they come. Failures are left
 * for the fetch and the route to report.
 */
export function prefetchForUnlock(
  schedule: (fn: () => void) => void = (fn) => setTimeout(fn, 0),
  loadDashboard: () => Promise<unknown> = () => import('../../portfolio/pages/DashboardPage'),
): Promise<void> {
  prefetching ??= new Promise<void>((resolve) => {
    schedule(() => {
      stopFollowing = useSettingsStore.subscribe((s, prev) => {
        if (s.selectedNetworkIds !== prev.selectedNetworkIds) void loadShown();
      });
      void loadDashboard().catch(() => undefined);
      void loadShown().then(() => resolve());
    });
  });
  return prefetching;
}

/**
 * Asks for the shown networks' balances at once; called when the vault has
 * just opened. Only when every one of their adapters is in: a PIN typed
 * before they loaded leaves the loading, and the fetch, to the dashboard as
 * it renders, so that the frame is not held back by the chunks.
 */
export function fetchBalancesAfterUnlock(): void {
  stopFollowing?.();
  stopFollowing = null;
  const ids = shownNetworks();
  if (ids.length > 0 && ids.every(adapterIn)) void useBalanceStore.getState().fetchChains(ids);
}

/** Tests only: forgets the warm-up. */
export function resetUnlockWarmupForTests(): void {
  stopFollowing?.();
  stopFollowing = null;
  prefetching = null;
}
