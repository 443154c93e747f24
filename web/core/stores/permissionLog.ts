import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from './storageBridge';
import { registerPersistedStore } from './persistedStores';

/*
 * A record of every signing permit the user granted: what kind, for which
 * wallet and network, what the confirmation said, and when. Erasing all
 * wallets clears it; removing a wallet drops that wallet's records.
 */

export const MAX_PERMISSION_LOG_ENTRIES = 200;

export interface PermissionLogEntry {
  kind: string;
  walletId: string;
  network: string;
  signatures: number;
  summary: string[];
  grantedAt: number;
  expiresAt: number;
}

interface PermissionLogState {
  entries: PermissionLogEntry[];
  record(entry: PermissionLogEntry): void;
  clear(): void;
  /** Drops the records of a removed wallet. */
  forgetWallet(walletId: string): void;
}

export const usePermissionLogStore = create<PermissionLogState>()(
  persist(
    (set) => ({
      entries: [],
      record: (entry) => set((s) => ({ entries: [entry, ...s.entries].slice(0, MAX_PERMISSION_LOG_ENTRIES) })),
      clear: () => set({ entries: [] }),
      forgetWallet: (walletId) => set((s) => ({ entries: s.entries.filter((e) => e.walletId !== walletId) })),
    }),
    {
      name: 'qarn-permission-log',
      storage: bridgeStorage<{ entries: PermissionLogEntry[] }>('permission-log'),
      skipHydration: true,
      partialize: (s) => ({ entries: s.entries }),
      merge: (persisted, current) => {
        const entries = (persisted as { entries?: unknown } | undefined)?.entries;
        return Array.isArray(entries) ? { ...current, entries: entries as PermissionLogEntry[] } : current;
      },
    },
  ),
);

registerPersistedStore('permission-log', usePermissionLogStore);
