import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getContainer } from '../core/platform/container';
import { WalletError } from '../core/errors/walletError';
import { errorText } from '../core/shared/text';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { useSettingsStore } from '../core/stores/settingsStore';
import { networkStateAtStart, readyState, shownNetworks, walletAddressOn, type NetworkHistoryState } from './activity';
import { getAllTransactionsGlobal, TransactionHistoryService, type GlobalTransaction } from './transactionHistory';

/*
 * The activity of the session's wallet: each shown network is read on its
 * own, at the same time as the others, so one slow or failing network never
 * holds the list back; the list is what the history store holds for the
 * wallet's addresses and follows every change of it.
 */

export const ACTIVITY_LIST_LIMIT = 200;
/** Opening the page again within this time shows what was read instead of reading every network again (unless a transaction there is pending). */
export const ACTIVITY_RESYNC_MS = 30_000;

function failureText(e: unknown): string {
  return e instanceof WalletError ? e.details.userMessage : errorText(e);
}

export interface WalletHistory {
  networks: string[];
  states: Record<string, NetworkHistoryState>;
  addresses: Record<string, string>;
  transactions: GlobalTransaction[];
  /** Reads every network again (or one). */
  sync(networkId?: string): void;
  loaded: boolean;
}

export function useWalletHistory(): WalletHistory {
  const walletId = useOptionalWalletSession()?.wallet?.id ?? null;
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const mode = useSettingsStore((s) => (s.isTestnet ? 'testnet' : 'mainnet'));
  const networks = useMemo(() => shownNetworks(selected), [selected]);
  const [states, setStates] = useState<Record<string, NetworkHistoryState>>({});
  const [addresses, setAddresses] = useState<Record<string, string>>({});
  const [transactions, setTransactions] = useState<GlobalTransaction[]>([]);
  const [loaded, setLoaded] = useState(false);
  const epoch = useRef(0);
  const addressesRef = useRef<Record<string, string>>({});

  const reload = useCallback(
    async (my: number) => {
      const known = addressesRef.current;
      const list = await getAllTransactionsGlobal({ limit: ACTIVITY_LIST_LIMIT, networkMode: mode, walletAddresses: Object.values(known) }).catch(
        (e: unknown) => {
          console.warn('[activity] stored history could not be read:', errorText(e));
          return null;
        },
      );
      if (my !== epoch.current || list === null) return;
      const shown = new Set(networks);
      setTransactions(list.filter((t) => shown.has(t.networkId)));
      setLoaded(true);
    },
    [mode, networks],
  );

  const syncOne = useCallback(
    async (my: number, networkId: string, force: boolean) => {
      const set = (s: NetworkHistoryState) => {
        if (my === epoch.current) setStates((prev) => ({ ...prev, [networkId]: s }));
      };
      let address = addressesRef.current[networkId];
      try {
        if (!address) {
          address = await walletAddressOn(networkId, getContainer().signer);
          if (my !== epoch.current) return;
          addressesRef.current = { ...addressesRef.current, [networkId]: address };
          setAddresses(addressesRef.current);
          await reload(my);
        }
        const service = TransactionHistoryService.getInstance();
        if (!force) {
          const at = await service.lastSyncedAt(networkId, address);
          const recent = at !== null && service.now() - at < ACTIVITY_RESYNC_MS;
          // A pending transaction is always looked at again.
          const stored = recent ? await service.getHistory(networkId, address, { limit: ACTIVITY_LIST_LIMIT }) : null;
          if (recent && stored?.ok && !stored.value.some((t) => t.status === 'pending')) {
            set(readyState(networkId));
            return;
          }
        }
        const r = await service.syncChain(networkId, address);
        set(r.ok ? readyState(networkId) : { kind: 'error', message: failureText(r.error) });
      } catch (e) {
        set({ kind: 'error', message: failureText(e) });
      }
    },
    [reload],
  );

  const syncAll = useCallback(
    (my: number, force: boolean, only?: string) => {
      const list = only ? [only] : networks;
      setStates((prev) => {
        const next = { ...prev };
        for (const n of list) next[n] = networkStateAtStart(n);
        return next;
      });
      for (const n of list) if (networkStateAtStart(n).kind === 'loading') void syncOne(my, n, force);
    },
    [networks, syncOne],
  );

  useEffect(() => {
    const my = ++epoch.current;
    addressesRef.current = {};
    setAddresses({});
    setTransactions([]);
    setLoaded(false);
    if (!walletId) return;
    void reload(my);
    syncAll(my, false);
    const unsubscribe = TransactionHistoryService.getInstance().subscribe(() => void reload(my));
    return () => {
      unsubscribe();
      if (epoch.current === my) epoch.current++;
    };
  }, [walletId, mode, syncAll, reload]);

  const sync = useCallback((networkId?: string) => syncAll(epoch.current, true, networkId), [syncAll]);
  return { networks, states, addresses, transactions, sync, loaded };
}
