import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';

/*
 * What the incoming-transfer notifier keeps: which networks announce transfers
 * (a network not listed announces) and the newest transfer time seen per
 * network, in Unix seconds.
 */

interface NotificationPersisted {
  enabledChains: Record<string, boolean>;
  lastSeenTxTimestamps: Record<string, number>;
}

interface NotificationState extends NotificationPersisted {
  /** Records a newer time only; an older one changes nothing. */
  updateLastSeenTx(networkId: string, seconds: number): void;
}

export const useNotificationStore = create<NotificationState>()(
  persist(
    (set) => ({
      enabledChains: {},
      lastSeenTxTimestamps: {},
      updateLastSeenTx: (networkId, seconds) =>
        set((s) =>
          Number.isFinite(seconds) && seconds > (s.lastSeenTxTimestamps[networkId] ?? -Infinity)
            ? { lastSeenTxTimestamps: { ...s.lastSeenTxTimestamps, [networkId]: seconds } }
            : s,
        ),
    }),
    {
      name: 'notification-store',
      storage: bridgeStorage<NotificationPersisted>('notification'),
      skipHydration: true,
      partialize: (s) => ({ enabledChains: s.enabledChains, lastSeenTxTimestamps: s.lastSeenTxTimestamps }),
    },
  ),
);

export function isChainNotificationEnabled(networkId: string): boolean {
  return useNotificationStore.getState().enabledChains[networkId] !== false;
}

registerPersistedStore('notification', useNotificationStore);
