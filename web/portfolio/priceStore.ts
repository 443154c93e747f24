import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tokenRegistry } from '../chains/tokens';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';

/*
 * The last known USD price of each price id, with the time the price source
 * says it was set. The store keeps what it was told; whether a price is fresh
 * enough to show is the price service's question, asked at every use.
 */

import type { StoredPrice } from '../core/stores/transactionDb';

export type { StoredPrice };

interface PricePersisted {
  prices: Record<string, StoredPrice>;
}

export interface PriceState extends PricePersisted {
  loading: boolean;
  setLoading(flag: boolean): void;
  /**
   * Merges prices by price id; a price older than the one held is ignored,
   * unless the held one is dated after `now` (milliseconds, the clock by default).
   */
  updatePrices(prices: Record<string, StoredPrice>, now?: number): void;
  /** A token's price (by token id, or by price id when no token has that id). */
  getPrice(id: string): StoredPrice | null;
}

/** The price id a token id stands for; an id that is no token is taken as a price id. */
export function priceIdOf(id: string): string | null {
  const token = tokenRegistry.getById(id);
  if (token) return token.coingeckoId ?? null;
  return id;
}

export const usePriceStore = create<PriceState>()(
  persist(
    (set, get) => ({
      prices: {},
      loading: false,
      setLoading: (loading) => set({ loading }),
      updatePrices: (incoming, now = Date.now()) =>
        set((s) => {
          const next = { ...s.prices };
          for (const [id, p] of Object.entries(incoming)) {
            const held = next[id];
            // A held price dated in the future is never shown; kept as the newest, it would turn away
            // every honest price after it (and stay so on disk) until its date came.
            if (!held || p.updatedAt >= held.updatedAt || !(held.updatedAt <= now)) next[id] = { usd: p.usd, updatedAt: p.updatedAt };
          }
          return { prices: next };
        }),
      getPrice: (id) => {
        const priceId = priceIdOf(id);
        return priceId === null ? null : (get().prices[priceId] ?? null);
      },
    }),
    {
      name: 'price-store',
      storage: bridgeStorage<PricePersisted>('price'),
      skipHydration: true,
      partialize: (s) => ({ prices: s.prices }),
    },
  ),
);

registerPersistedStore('price', usePriceStore);
