import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from './storageBridge';
import { registerPersistedStore } from './persistedStores';

/*
 * Tokens a user added by hand and tokens a user hid, kept per wallet: hiding a
 * token in one wallet leaves it visible in the others.
 */

export interface UserToken {
  tokenId: string;
  networkId: string;
  contractAddress: string;
  symbol: string;
  name: string;
  decimals: number;
}

interface UserTokensPersisted {
  added: Record<string, UserToken[]>;
  hidden: Record<string, string[]>;
  /** Per wallet, "<network>:<contract>" keys of blocklisted tokens the person chose to see anyway. */
  allowed: Record<string, string[]>;
}

interface UserTokensState extends UserTokensPersisted {
  addToken(walletId: string, token: UserToken): void;
  removeToken(walletId: string, tokenId: string): void;
  hideToken(walletId: string, tokenId: string): void;
  unhideToken(walletId: string, tokenId: string): void;
  isHidden(walletId: string, tokenId: string): boolean;
  allowBlocklisted(walletId: string, key: string): void;
  isAllowed(walletId: string, key: string): boolean;
  forgetWallet(walletId: string): void;
}

const without = <T>(map: Record<string, T>, key: string): Record<string, T> => {
  const next = { ...map };
  delete next[key];
  return next;
};

export const useUserTokensStore = create<UserTokensState>()(
  persist(
    (set, get) => ({
      added: {},
      hidden: {},
      allowed: {},
      addToken: (walletId, token) =>
        set((s) => {
          const list = (s.added[walletId] ?? []).filter((t) => t.tokenId !== token.tokenId);
          return { added: { ...s.added, [walletId]: [...list, token] } };
        }),
      removeToken: (walletId, tokenId) => set((s) => ({ added: { ...s.added, [walletId]: (s.added[walletId] ?? []).filter((t) => t.tokenId !== tokenId) } })),
      hideToken: (walletId, tokenId) =>
        set((s) => {
          const list = s.hidden[walletId] ?? [];
          return list.includes(tokenId) ? s : { hidden: { ...s.hidden, [walletId]: [...list, tokenId] } };
        }),
      unhideToken: (walletId, tokenId) => set((s) => ({ hidden: { ...s.hidden, [walletId]: (s.hidden[walletId] ?? []).filter((t) => t !== tokenId) } })),
      isHidden: (walletId, tokenId) => (get().hidden[walletId] ?? []).includes(tokenId),
      allowBlocklisted: (walletId, key) =>
        set((s) => {
          const list = s.allowed[walletId] ?? [];
          return list.includes(key) ? s : { allowed: { ...s.allowed, [walletId]: [...list, key] } };
        }),
      isAllowed: (walletId, key) => (get().allowed[walletId] ?? []).includes(key),
      forgetWallet: (walletId) =>
        set((s) => ({ added: without(s.added, walletId), hidden: without(s.hidden, walletId), allowed: without(s.allowed, walletId) })),
    }),
    {
      name: 'user-tokens-store',
      storage: bridgeStorage<UserTokensPersisted>('user-tokens'),
      skipHydration: true,
      partialize: (s) => ({ added: s.added, hidden: s.hidden, allowed: s.allowed }),
      merge: (persisted, current) => {
        const p = (typeof persisted === 'object' && persisted !== null ? persisted : {}) as Partial<UserTokensPersisted>;
        const isMap = (v: unknown) => typeof v === 'object' && v !== null && !Array.isArray(v);
        return {
          ...current,
          added: isMap(p.added) ? (p.added as UserTokensPersisted['added']) : current.added,
          hidden: isMap(p.hidden) ? (p.hidden as UserTokensPersisted['hidden']) : current.hidden,
          allowed: isMap(p.allowed) ? (p.allowed as UserTokensPersisted['allowed']) : current.allowed,
        };
      },
    },
  ),
);

registerPersistedStore('user-tokens', useUserTokensStore);
