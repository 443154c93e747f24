import { useEffect } from 'react';
import { initTransactionDb } from '../../core/stores/transactionDb';
import {
  historyRefillNetworks,
  needsHistoryRefill,
  planHistoryRefill,
  refillPendingHistory,
  TransactionHistoryService,
} from '../../portfolio/transactionHistory';
import { useBalanceStore, type BalanceState } from '../../chains/balanceStore';
import { currentNetworkMode, type NetworkModeName } from '../../core/stores/networkMode';

/*
 * The one-time history refill per wallet and network mode: each network's
 * history is read once as soon as the wallet's address on it is known (from
 * the balance entries), so that history appears without the user asking.
 */

export type HistoryRefillOutcome = { kind: 'db_unavailable' } | { kind: 'ran'; refilled: string[]; waitFor: string[] };

export async function runHistoryRefill(
  mode: NetworkModeName,
  knownAddresses: Record<string, string>,
  alreadyRefilled: ReadonlySet<string>,
  service: Pick<TransactionHistoryService, 'syncChain'> = TransactionHistoryService.getInstance(),
): Promise<HistoryRefillOutcome> {
  const db = await initTransactionDb();
  if (!db.ok) return { kind: 'db_unavailable' };
  const pendingNetworks = historyRefillNetworks(mode).filter((n) => !alreadyRefilled.has(n));
  if (pendingNetworks.length === 0) return { kind: 'ran', refilled: [], waitFor: [] };
  const plan = await planHistoryRefill({
    pendingNetworks,
    knownAddresses,
    needsRefill: (n, a) => needsHistoryRefill(n, a, mode),
  });
  const { failed } = await refillPendingHistory({ addresses: plan.refill, needsRefill: (n, a) => needsHistoryRefill(n, a, mode), service });
  // A network read now, or one that needed no read, is done; a failed read is
  // tried again at the next start.
  const refilled = pendingNetworks.filter((n) => !plan.waitFor.includes(n) && !failed.includes(n));
  return { kind: 'ran', refilled, waitFor: plan.waitFor };
}

interface RefillKeyState {
  refilled: Set<string>;
  done: boolean;
  running: boolean;
}
const keys = new Map<string, RefillKeyState>();

/** Forgets every refill key; a page load starts with none. */
export function resetHistoryRefillForTests(): void {
  keys.clear();
}

function attemptRefill(walletId: string): void {
  const balances = useBalanceStore.getState();
  if (balances._activeWalletId !== walletId) return;
  // The balances come first: while a fetch runs (the one asked for at the
  // unlock, say) the refill's reads would hold its answers up on the page and
  // the proxy. The fetch's end tries again.
  if (balances._isFetching) return;
  const mode = currentNetworkMode();
  const key = `${walletId}:${mode}`;
  let state = keys.get(key);
  if (!state) keys.set(key, (state = { refilled: new Set(), done: false, running: false }));
  const s = state;
  // A key that is done or running is skipped; the next change of the balance
  // entries tries the waiting networks again.
  if (s.done || s.running) return;
  const known: Record<string, string> = {};
  for (const [networkId, entry] of Object.entries(balances.byChain)) if (entry.address) known[networkId] = entry.address;
  s.running = true;
  runHistoryRefill(mode, known, s.refilled)
    .then((outcome) => {
      if (outcome.kind !== 'ran') return;
      for (const n of outcome.refilled) s.refilled.add(n);
      if (outcome.waitFor.length === 0) s.done = true;
    })
    .catch((e: unknown) => {
      s.done = true;
      console.warn('[history-refill] not run (retried on the next start or Sync):', e instanceof Error ? e.message : e);
    })
    .finally(() => {
      s.running = false;
    });
}

/**
 * Runs the refill for the wallet once per mode, again whenever its balance
 * entries change or a balance fetch ends, until nothing waits. It follows the
 * balance store without rendering: the application frame that hosts it is not
 * redrawn at every network's landing.
 */
export function useHistoryRefill(walletId: string | null): void {
  useEffect(() => {
    if (!walletId) return;
    const attempt = (s: BalanceState) => {
      if (s._activeWalletId === walletId) attemptRefill(walletId);
    };
    attempt(useBalanceStore.getState());
    return useBalanceStore.subscribe((s, prev) => {
      if (s.byChain !== prev.byChain || s._activeWalletId !== prev._activeWalletId || (prev._isFetching && !s._isFetching)) attempt(s);
    });
  }, [walletId]);
}
