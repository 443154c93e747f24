import { getEnabledNetworks } from '../../chains/registry';
import { loadAdapter } from '../../chains/lazyAdapter';
import { isSupported } from '../chains/chainAdapterFactory';
import { useBalanceStore } from '../stores/balanceStore';
import { useSettingsStore } from '../stores/settingsStore';

/*
 * What makes the balances show right after the PIN: while the lock screen
 * waits for it, the chain families of the networks the user has on are
 * loaded (their chunks fetched and compiled), and the moment the vault opens
 * their balances are asked for, before the wallet frame has even rendered.
 * The dashboard's own polling then finds the fetch running and folds into it.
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

let prefetching: Promise<void> | null = null;
let prefetched = false;

/**
 * Loads the adapters of the networks the user has on, once, after the lock
 * screen has had its first frame. Failures are left for the fetch to report.
 */
export function prefetchForUnlock(schedule: (fn: () => void) => void = (fn) => setTimeout(fn, 0)): Promise<void> {
  prefetching ??= new Promise<void>((resolve) => {
    schedule(() => {
      void Promise.all(shownNetworks().map((id) => loadAdapter(id).catch(() => undefined))).then(() => {
        prefetched = true;
        resolve();
      });
    });
  });
  return prefetching;
}

/**
 * Asks for the shown networks' balances at once; called when the vault has
 * just opened. Only once their adapters are in: a PIN typed before they
 * loaded leaves the loading, and the fetch, to the dashboard as it renders,
 * so that the frame is not held back by the chunks.
 */
export function fetchBalancesAfterUnlock(): void {
  if (!prefetched) return;
  const ids = shownNetworks();
  if (ids.length > 0) void useBalanceStore.getState().fetchChains(ids);
}

/** Tests only: forgets that the adapters were prefetched. */
export function resetUnlockWarmupForTests(): void {
  prefetching = null;
  prefetched = false;
}
