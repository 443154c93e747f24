import { enabledNetworkIds } from '../chains/registry';
import { LazyChainAdapter, loadAdapter } from '../chains/lazyAdapter';
import { getAdapter, isSupported } from '../chains/chainAdapterFactory';
import type { ChainAdapter } from '../chains/chainAdapter';
import { hexToBytes, SCHEME_BY_NETWORK } from '../core/platform/adapters/signer';
import { readShownBalancesEarly, useBalanceStore } from '../chains/balanceStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import { loadAddressCode } from '../core/stores/activeWallet';
import { warmLookalikeTable } from '../safety/tokenSafety';

/*
 * What makes the balances show right after the PIN: while the lock screen
 * waits for it, the chain families of the networks the user has on are
 * loaded (their chunks fetched and compiled, their address code run once),
 * and so is the dashboard's page. While the vault checks the PIN, the balances
 * of the addresses they showed last time are read; the moment the vault opens
 * the fetch takes those reads for the addresses the signer derives again,
 * before the wallet frame has even rendered. The dashboard's own polling then
 * finds the fetch running and folds into it.
 */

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

// Public keys that are nobody's wallet: the generators of secp256k1 and Ed25519
// (Cardano takes a payment and a stake key).
const SAMPLE_SECP256K1 = hexToBytes('0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798');
const SAMPLE_ED25519 = hexToBytes('5866666666666666666666666666666666666666666666666666666666666666');

function sampleKey(id: string): Uint8Array {
  if (id === 'cardano') return new Uint8Array([...SAMPLE_ED25519, ...SAMPLE_ED25519]);
  return SCHEME_BY_NETWORK[id]?.startsWith('secp256k1') ? SAMPLE_SECP256K1 : SAMPLE_ED25519;
}

const warmed = new Set<string>();

/**
 * Runs a family's address derivation once on a sample key, in a task of its
 * own, and forgets the result: the first run of that code (its functions
 * compiled, its hash tables built) then happens while the PIN is typed, not
 * in the burst of address checks right after it.
 */
function warmAddressCode(id: string, adapter: ChainAdapter, schedule: (fn: () => void) => void): void {
  if (warmed.has(id)) return;
  warmed.add(id);
  schedule(() => {
    try {
      adapter.deriveAddress(sampleKey(id));
    } catch {
      // only a warm-up
    }
  });
}

function loadShown(schedule: (fn: () => void) => void): Promise<void> {
  return Promise.all(
    shownNetworks().map((id) =>
      loadAdapter(id).then(
        (a) => warmAddressCode(id, a, schedule),
        () => undefined,
      ),
    ),
  ).then(() => undefined);
}

let prefetching: Promise<void> | null = null;
let dashboardLoader: () => Promise<unknown> = () => import('./pages/DashboardPage');

/**
 * Sets how the dashboard's page is loaded ahead of the unlock: the route that
 * shows it loads it, so that its first render after the PIN finds it in.
 */
export function setDashboardLoader(load: () => Promise<unknown>): void {
  dashboardLoader = load;
}
let stopFollowing: (() => void) | null = null;

/**
 * Loads the adapters of the networks the user has on, and the dashboard's
 * page, once, after the lock screen has had its first frame; networks turned
 * on while the lock screen waits are loaded as they come. Failures are left
 * for the fetch and the route to report.
 */
export function prefetchForUnlock(
  schedule: (fn: () => void) => void = (fn) => setTimeout(fn, 0),
  loadDashboard: () => Promise<unknown> = () => dashboardLoader(),
): Promise<void> {
  prefetching ??= new Promise<void>((resolve) => {
    schedule(() => {
      stopFollowing = useSettingsStore.subscribe((s, prev) => {
        if (s.selectedNetworkIds !== prev.selectedNetworkIds) void loadShown(schedule);
      });
      void loadDashboard().catch(() => undefined);
      void loadAddressCode().catch(() => undefined);
      schedule(warmLookalikeTable);
      void loadShown(schedule).then(() => resolve());
    });
  });
  return prefetching;
}

/**
 * Reads the balances of the shown networks whose adapters are in, at the
 * addresses they showed last time; called when the PIN goes to the vault, so
 * that the reads run while the vault checks it. A refused PIN drops them
 * (`dropEarlyReads`).
 */
export function readBalancesWhilePinChecked(): void {
  readShownBalancesEarly(shownNetworks().filter(adapterIn));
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
  warmed.clear();
}
