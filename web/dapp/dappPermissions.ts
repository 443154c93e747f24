import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from '../core/stores/storageBridge';

/*
 * Per-site grants of the dApp browser: which origin may see which wallet's
 * addresses. A grant names the origin exactly as the native core committed it
 * and the wallet it was given for; another wallet is never revealed to it.
 * The store is loaded by its first user, not at start-up.
 */

export interface DappGrant {
  origin: string;
  walletId: string;
  grantedAt: number;
}

interface DappPermissionState {
  grants: DappGrant[];
  isGranted(walletId: string | null, origin: string | null): boolean;
  grant(walletId: string, origin: string, now?: number): void;
  revoke(walletId: string, origin: string): void;
  /** Drops every grant of a wallet that no longer exists. */
  forgetWallet(walletId: string): void;
}

function isGrant(v: unknown): v is DappGrant {
  if (typeof v !== 'object' || v === null) return false;
  const g = v as Record<string, unknown>;
  return typeof g.origin === 'string' && typeof g.walletId === 'string' && typeof g.grantedAt === 'number';
}

export const useDappPermissionStore = create<DappPermissionState>()(
  persist(
    (set, get) => ({
      grants: [],
      isGranted: (walletId, origin) => walletId !== null && origin !== null && get().grants.some((g) => g.walletId === walletId && g.origin === origin),
      grant: (walletId, origin, now = Date.now()) => {
        if (get().isGranted(walletId, origin)) return;
        set((s) => ({ grants: [...s.grants, { origin, walletId, grantedAt: now }] }));
      },
      revoke: (walletId, origin) => set((s) => ({ grants: s.grants.filter((g) => !(g.walletId === walletId && g.origin === origin)) })),
      forgetWallet: (walletId) => set((s) => ({ grants: s.grants.filter((g) => g.walletId !== walletId) })),
    }),
    {
      name: 'dapp-permissions',
      storage: bridgeStorage<{ grants: DappGrant[] }>('dapp-permissions'),
      version: 0,
      skipHydration: true,
      partialize: (s) => ({ grants: s.grants }),
      merge: (persisted, current) => {
        const list = (persisted as { grants?: unknown } | null)?.grants;
        return Array.isArray(list) ? { ...current, grants: list.filter(isGrant) } : current;
      },
    },
  ),
);

let loading: Promise<void> | null = null;

/** Loads the grants once; later calls share the first load. */
export function loadDappPermissions(): Promise<void> {
  if (useDappPermissionStore.persist.hasHydrated()) return Promise.resolve();
  loading ??= Promise.resolve(useDappPermissionStore.persist.rehydrate()).catch((e: unknown) => {
    loading = null;
    console.warn('[dapp] grants could not be loaded:', e instanceof Error ? e.message : e);
  });
  return loading;
}
