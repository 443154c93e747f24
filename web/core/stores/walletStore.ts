import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from './storageBridge';

export const MAX_WALLET_NAME_LENGTH = 30;

export interface WalletRecord {
  id: string;
  name: string;
  createdAt: number;
  isImported: boolean;
  avatarEmoji: string;
  avatarColor: string;
}

interface WalletPersisted {
  wallets: Record<string, WalletRecord>;
  activeWalletId: string | null;
}

export interface WalletState extends WalletPersisted {
  addWallet(record: WalletRecord): void;
  removeWallet(id: string): void;
  setActiveWallet(id: string): void;
  clearActiveWallet(): void;
  renameWallet(id: string, name: string): void;
  getActiveWallet(): WalletRecord | null;
}

/** A name of at most 30 code points (a character outside the basic plane counts once). */
export function capWalletName(name: string): string {
  const points = Array.from(name);
  return points.length <= MAX_WALLET_NAME_LENGTH ? name : points.slice(0, MAX_WALLET_NAME_LENGTH).join('');
}

export const useWalletStore = create<WalletState>()(
  persist(
    (set, get) => ({
      wallets: {},
      activeWalletId: null,
      addWallet(record) {
        set((s) => ({
          wallets: { ...s.wallets, [record.id]: { ...record, name: capWalletName(record.name) } },
          activeWalletId: s.activeWalletId ?? record.id,
        }));
      },
      removeWallet(id) {
        set((s) => {
          if (!Object.hasOwn(s.wallets, id)) return s;
          const wallets = { ...s.wallets };
          delete wallets[id];
          const activeWalletId = s.activeWalletId === id ? (Object.keys(wallets)[0] ?? null) : s.activeWalletId;
          return { wallets, activeWalletId };
        });
      },
      setActiveWallet(id) {
        if (Object.hasOwn(get().wallets, id)) set({ activeWalletId: id });
      },
      clearActiveWallet() {
        set({ activeWalletId: null });
      },
      renameWallet(id, name) {
        const w = get().wallets[id];
        if (!w) return;
        set((s) => ({ wallets: { ...s.wallets, [id]: { ...w, name: capWalletName(name) } } }));
      },
      getActiveWallet() {
        const { wallets, activeWalletId } = get();
        return activeWalletId ? (wallets[activeWalletId] ?? null) : null;
      },
    }),
    {
      name: 'wallet-store',
      storage: bridgeStorage<WalletPersisted>('wallet'),
      skipHydration: true,
      partialize: (s) => ({ wallets: s.wallets, activeWalletId: s.activeWalletId }),
    },
  ),
);
