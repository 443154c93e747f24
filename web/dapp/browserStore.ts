import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';
import { registerWalletScopedStore } from '../core/stores/walletScope';

/*
 * The dApp browser's history and bookmarks, one set per wallet: switching
 * wallets shows that wallet's own sites and never another's.
 */

export const MAX_BROWSER_HISTORY = 50;

export interface BrowserEntry {
  url: string;
  title: string;
  at: number;
}

interface WalletBrowserData {
  history: BrowserEntry[];
  bookmarks: BrowserEntry[];
}

interface BrowserPersisted extends WalletBrowserData {
  _walletCache: Record<string, WalletBrowserData>;
  _activeWalletId: string | null;
}

export interface BrowserState extends BrowserPersisted {
  addVisit(url: string, title?: string, at?: number): void;
  setTitle(url: string, title: string): void;
  toggleBookmark(url: string, title?: string, at?: number): void;
  isBookmarked(url: string): boolean;
  clearHistory(): void;
  /** Drops everything kept for a wallet that no longer exists. */
  forgetWallet(walletId: string): void;
  setActiveWallet(walletId: string | null): void;
}

const empty = (): WalletBrowserData => ({ history: [], bookmarks: [] });

function isEntry(v: unknown): v is BrowserEntry {
  const e = v as BrowserEntry | null;
  return typeof e === 'object' && e !== null && typeof e.url === 'string' && typeof e.title === 'string' && typeof e.at === 'number';
}

const entries = (v: unknown): BrowserEntry[] => (Array.isArray(v) ? v.filter(isEntry) : []);

/** Writes the visible lists back into the active wallet's slot of the cache. */
function withCache(s: BrowserPersisted, next: WalletBrowserData): Partial<BrowserPersisted> {
  const id = s._activeWalletId;
  return id === null ? next : { ...next, _walletCache: { ...s._walletCache, [id]: next } };
}

export const useBrowserStore = create<BrowserState>()(
  persist(
    (set, get) => ({
      ...empty(),
      _walletCache: {},
      _activeWalletId: null,
      addVisit: (url, title = '', at = Date.now()) =>
        set((s) => {
          const history = [{ url, title, at }, ...s.history.filter((e) => e.url !== url)].slice(0, MAX_BROWSER_HISTORY);
          return withCache(s, { history, bookmarks: s.bookmarks });
        }),
      setTitle: (url, title) =>
        set((s) =>
          withCache(s, {
            history: s.history.map((e) => (e.url === url ? { ...e, title } : e)),
            bookmarks: s.bookmarks.map((e) => (e.url === url ? { ...e, title } : e)),
          }),
        ),
      toggleBookmark: (url, title = '', at = Date.now()) =>
        set((s) => {
          const bookmarks = s.bookmarks.some((e) => e.url === url) ? s.bookmarks.filter((e) => e.url !== url) : [...s.bookmarks, { url, title, at }];
          return withCache(s, { history: s.history, bookmarks });
        }),
      isBookmarked: (url) => get().bookmarks.some((e) => e.url === url),
      clearHistory: () => set((s) => withCache(s, { history: [], bookmarks: s.bookmarks })),
      forgetWallet: (walletId) =>
        set((s) => {
          const cache = { ...s._walletCache };
          delete cache[walletId];
          // The removed wallet's visible lists go too, so a later switch cannot file them under it again.
          if (s._activeWalletId === walletId) return { ...empty(), _walletCache: cache, _activeWalletId: null };
          return { _walletCache: cache };
        }),
      setActiveWallet: (walletId) =>
        set((s) => {
          const cache = { ...s._walletCache };
          if (s._activeWalletId !== null) cache[s._activeWalletId] = { history: s.history, bookmarks: s.bookmarks };
          const next = walletId !== null ? (cache[walletId] ?? empty()) : empty();
          return { ...next, _walletCache: cache, _activeWalletId: walletId };
        }),
    }),
    {
      name: 'browser-store',
      storage: bridgeStorage<BrowserPersisted>('browser'),
      version: 0,
      skipHydration: true,
      partialize: (s): BrowserPersisted => ({
        history: s.history,
        bookmarks: s.bookmarks,
        _walletCache: s._walletCache,
        _activeWalletId: s._activeWalletId,
      }),
      merge: (persisted, current) => {
        const p = persisted as Partial<BrowserPersisted> | null;
        if (typeof p !== 'object' || p === null) return current;
        const cache: Record<string, WalletBrowserData> = {};
        if (typeof p._walletCache === 'object' && p._walletCache !== null) {
          for (const [id, d] of Object.entries(p._walletCache)) cache[id] = { history: entries(d?.history), bookmarks: entries(d?.bookmarks) };
        }
        return {
          ...current,
          history: entries(p.history),
          bookmarks: entries(p.bookmarks),
          _walletCache: cache,
          _activeWalletId: typeof p._activeWalletId === 'string' ? p._activeWalletId : null,
        };
      },
    },
  ),
);

registerPersistedStore('browser', useBrowserStore);
registerWalletScopedStore({ name: 'browser', setActiveWallet: (id) => useBrowserStore.getState().setActiveWallet(id) });
