import { useEffect } from 'react';
import { useConnectivityStore } from '../../relay/connectivity';
import { isProxyAvailable, proxyFetch } from '../../relay/relayClient';
import { parseTokenBlocklist, useTokenBlocklistStore } from '../../safety/tokenBlocklist';
import { isChainNotificationEnabled, useNotificationStore } from '../../core/stores/notificationStore';
import { resolveAllAddresses } from '../../portfolio/addresses';
import { getAllTransactionsGlobal, TransactionHistoryService } from '../../portfolio/transactionHistory';
import { getContainer } from '../../core/platform/container';
import { signerWalletId } from '../../core/session/signingStore';
import { useBalanceStore } from '../../chains/balanceStore';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { useSettingsStore } from '../../core/stores/settingsStore';
import type { Rehydratable } from '../../core/stores/persistedStores';
import { balanceChangedChains } from './balanceChanges';
import { getInstance as getAutoRefresh, resetInstance as resetAutoRefresh } from './historyAutoRefresh';
import { startTokenBlocklistSync } from './tokenBlocklist';
import { TransactionNotifier } from './transactionNotifier';

/*
 * The background services behind the application frame, as React hooks that
 * `App` runs: the token blocklist refresh, the incoming-transfer notifier and
 * the history auto-refresh. Their timers go through one clock that tests
 * replace.
 */

export interface BackgroundClock {
  now(): number;
  after(ms: number, callback: () => void): () => void;
  every(ms: number, callback: () => void): () => void;
}

const systemClock: BackgroundClock = {
  now: () => Date.now(),
  after(ms, callback) {
    const t = setTimeout(callback, ms);
    return () => clearTimeout(t);
  },
  every(ms, callback) {
    const t = setInterval(callback, ms);
    return () => clearInterval(t);
  },
};

let clock: BackgroundClock = systemClock;
/** Replaces the services' clock (null restores the system's); takes effect for services started afterwards. */
export function setBackgroundClock(c: BackgroundClock | null): void {
  clock = c ?? systemClock;
}

/** Loads a persisted store before its first write, so that the load cannot undo the write. */
async function ensureHydrated(store: Rehydratable): Promise<void> {
  if (store.persist.hasHydrated()) return;
  try {
    await store.persist.rehydrate();
  } catch (e) {
    console.warn('[services] a store could not be loaded:', e instanceof Error ? e.message : e);
  }
}

/** The token blocklist refresh, at start and every six hours while `App` is mounted. */
export function useTokenBlocklistSync(): void {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let cancelled = false;
    const c = clock;
    void ensureHydrated(useTokenBlocklistStore).then(() => {
      if (cancelled) return;
      stop = startTokenBlocklistSync(
        {
          isRelayAvailable: isProxyAvailable,
          fetchBlocklist: () => proxyFetch('token-blocklist', ''),
          parse: (body) => {
            const r = parseTokenBlocklist(body);
            return r.ok ? { success: true, data: r.value } : { success: false, issues: r.error.issues };
          },
          setCache: (list, at) => useTokenBlocklistStore.getState().setCache(list, at),
          now: () => c.now(),
          onRelayUsable: (fn) =>
            useConnectivityStore.subscribe((st, prev) => {
              if (prev.relayUnavailable !== null && st.relayUnavailable === null) fn();
            }),
        },
        (ms, fn) => c.every(ms, fn),
      );
    });
    return () => {
      cancelled = true;
      stop?.();
    };
  }, []);
}

let notifier: TransactionNotifier | null = null;
/** Forgets the notifier and what it saw; a page load starts with none. */
export function resetTransactionNotifierForTests(): void {
  notifier?.stop();
  notifier = null;
}

/** The incoming-transfer notifier for the session's wallet, while notifications are on. */
export function useTransactionNotifier(walletId: string | null): void {
  const enabled = useSettingsStore((s) => s.notificationsEnabled);
  const isTestnet = useSettingsStore((s) => s.isTestnet);
  useEffect(() => {
    if (!enabled || !walletId) return;
    let cancelled = false;
    const c = clock;
    notifier ??= new TransactionNotifier({
      async resolveAddresses(id) {
        // The signer answers for the wallet it holds; another wallet's keys are never mixed in.
        if (signerWalletId() !== id) throw new Error('the signer holds another wallet');
        return Object.values(await resolveAllAddresses(getContainer().signer));
      },
      recentTransactions: (addresses, mode, limit) => getAllTransactionsGlobal({ limit, networkMode: mode, walletAddresses: addresses }),
      notify: (title, body, extra) => getContainer().notification.show(title, body, extra),
      isNetworkEnabled: isChainNotificationEnabled,
      onSeen: (networkId, ts) => useNotificationStore.getState().updateLastSeenTx(networkId, ts),
      clock: { after: (ms, cb) => c.after(ms, cb) },
    });
    const n = notifier;
    void ensureHydrated(useNotificationStore).then(() => {
      if (!cancelled) n.start(walletId, isTestnet ? 'testnet' : 'mainnet');
    });
    return () => {
      cancelled = true;
      n.stop();
    };
  }, [enabled, walletId, isTestnet]);
}

/** The history auto-refresh while `App` is mounted, fed with the balance changes of an unchanged wallet. */
export function useHistoryAutoRefresh(): void {
  useEffect(() => {
    const c = clock;
    const service = TransactionHistoryService.getInstance();
    const refresh = getAutoRefresh({
      history: {
        syncChain: async (chain) => {
          const r = await service.syncChain(chain.networkId, chain.address);
          if (!r.ok) throw r.error;
        },
        isPending: (chain, hash) => service.hasPendingTransaction(chain.networkId, chain.address, hash),
        subscribe: (listener) => service.subscribe(listener),
      },
      clock: { now: () => c.now(), after: (ms, cb) => c.after(ms, cb) },
      currentMode: () => {
        try {
          return currentNetworkMode();
        } catch {
          return 'mainnet';
        }
      },
      log: (label, e) => console.warn(`${label}:`, e instanceof Error ? `${e.name}: ${e.message}` : e),
    });
    refresh.start();
    const stopOwnSends = service.onOwnSend((send) => refresh.ownSend(send));
    const unsubscribe = useBalanceStore.subscribe((next, prev) => {
      if (next.byChain === prev.byChain || next._activeWalletId === null || next._activeWalletId !== prev._activeWalletId) return;
      const changed = balanceChangedChains(prev.byChain, next.byChain);
      if (changed.length > 0) refresh.balancesChanged(changed);
    });
    return () => {
      unsubscribe();
      stopOwnSends();
      resetAutoRefresh();
    };
  }, []);
}
