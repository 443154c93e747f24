import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';
import { tokenContractKey } from '../chains/tokens';

/*
 * Tokens the user turned away (a discovered token they do not want listed),
 * kept per wallet: rejecting a token in one wallet leaves the others alone.
 * A token is named by its network and contract address, compared in lower
 * case where the address is hex.
 */

export function rejectedTokenKey(networkId: string, contractAddress: string): string {
  return tokenContractKey(networkId, contractAddress);
}

interface RejectedTokensPersisted {
  byWallet: Record<string, string[]>;
  activeWalletId: string | null;
}

interface RejectedTokensState extends RejectedTokensPersisted {
  setActiveWallet(walletId: string | null): void;
  /** Rejects the token in the active wallet; without an active wallet nothing is kept. */
  rejectToken(networkId: string, contractAddress: string): void;
  unrejectToken(networkId: string, contractAddress: string): void;
  isRejected(networkId: string, contractAddress: string): boolean;
  forgetWallet(walletId: string): void;
}

export const useRejectedTokensStore = create<RejectedTokensState>()(
  persist(
    (set, get) => ({
      byWallet: {},
      activeWalletId: null,
      setActiveWallet: (walletId) => set({ activeWalletId: walletId }),
      rejectToken: (networkId, contractAddress) =>
        set((s) => {
          const w = s.activeWalletId;
          if (!w) return s;
          const key = rejectedTokenKey(networkId, contractAddress);
          const list = s.byWallet[w] ?? [];
          return list.includes(key) ? s : { byWallet: { ...s.byWallet, [w]: [...list, key] } };
        }),
      unrejectToken: (networkId, contractAddress) =>
        set((s) => {
          const w = s.activeWalletId;
          if (!w || !s.byWallet[w]) return s;
          const key = rejectedTokenKey(networkId, contractAddress);
          return { byWallet: { ...s.byWallet, [w]: s.byWallet[w].filter((k) => k !== key) } };
        }),
      isRejected: (networkId, contractAddress) => {
        const { activeWalletId, byWallet } = get();
        return activeWalletId !== null && (byWallet[activeWalletId] ?? []).includes(rejectedTokenKey(networkId, contractAddress));
      },
      forgetWallet: (walletId) =>
        set((s) => {
          const next = { ...s.byWallet };
          delete next[walletId];
          return { byWallet: next };
        }),
    }),
    {
      name: 'rejected-tokens-store',
      storage: bridgeStorage<RejectedTokensPersisted>('rejected-tokens'),
      skipHydration: true,
      partialize: (s) => ({ byWallet: s.byWallet, activeWalletId: s.activeWalletId }),
      merge: (persisted, current) => {
        const p = (typeof persisted === 'object' && persisted !== null ? persisted : {}) as Partial<RejectedTokensPersisted>;
        const byWallet: Record<string, string[]> = {};
        if (typeof p.byWallet === 'object' && p.byWallet !== null) {
          for (const [w, list] of Object.entries(p.byWallet)) if (Array.isArray(list)) byWallet[w] = list.filter((k) => typeof k === 'string');
        }
        // The wallet switch keeps the active wallet current from here on.
        return { ...current, byWallet, activeWalletId: typeof p.activeWalletId === 'string' ? p.activeWalletId : current.activeWalletId };
      },
    },
  ),
);

registerPersistedStore('rejected-tokens', useRejectedTokensStore);
