import type { TokenRecord } from '../chains/tokens';
import { z } from '../core/zod';
import { isProxyAvailable, proxyFetch } from '../relay/relayClient';
import { usePriceStore, type StoredPrice } from './priceStore';
import { getPriceState } from '../core/stores/transactionDb';

/*
 * Token prices in USD. Prices come from the relay's "coingecko" service (the
 * price API needs a key, which only the relay holds), in the API's simple
 * price form, and are shown only while fresh: a stale, missing or
 * future-dated price shows no fiat value rather than a wrong one.
 */

export const PRICE_SERVICE = 'coingecko';
/** How old a price may be and still be shown as a fiat value. */
export const DISPLAY_PRICE_MAX_AGE_MS = 10 * 60 * 1000;
export const PRICE_REFRESH_INTERVAL = 30_000;
/** Price ids asked for in one request. */
const IDS_PER_REQUEST = 50;

type PricedToken = Pick<TokenRecord, 'coingeckoId' | 'isStablecoin'>;

/** The answer of GET /simple/price?ids=...&vs_currencies=usd&include_last_updated_at=true. */
const SimplePriceSchema = z.record(z.string(), z.object({ usd: z.number().optional(), last_updated_at: z.number().optional() }));

export interface PriceFetchDeps {
  relayAvailable(): boolean;
  fetch(path: string): Promise<Response>;
}

const relayDeps: PriceFetchDeps = {
  relayAvailable: isProxyAvailable,
  fetch: (path) => proxyFetch(PRICE_SERVICE, path),
};

/** Reads the prices of these ids; entries without a finite positive price or a time are left out. */
export async function fetchPrices(ids: readonly string[], deps: PriceFetchDeps = relayDeps): Promise<Record<string, StoredPrice>> {
  const out: Record<string, StoredPrice> = {};
  const unique = [...new Set(ids)].sort();
  for (let i = 0; i < unique.length; i += IDS_PER_REQUEST) {
    const chunk = unique.slice(i, i + IDS_PER_REQUEST);
    const query = new URLSearchParams({ ids: chunk.join(','), vs_currencies: 'usd', include_last_updated_at: 'true' });
    const r = await deps.fetch(`/simple/price?${query.toString()}`);
    if (!r.ok) throw new Error(`price service answered ${r.status}`);
    const parsed = SimplePriceSchema.safeParse(await r.json());
    if (!parsed.success) throw new Error('price service answer is not a price list');
    for (const id of chunk) {
      const e = parsed.data[id];
      if (!e || e.usd === undefined || e.last_updated_at === undefined) continue;
      if (!Number.isFinite(e.usd) || e.usd <= 0 || !Number.isFinite(e.last_updated_at)) continue;
      out[id] = { usd: e.usd, updatedAt: e.last_updated_at * 1000 };
    }
  }
  return out;
}

/**
 * A token's USD price from a price lookup: 1 for a stablecoin; null for a
 * token without a price id, a missing, non-finite or non-positive stored
 * price, or a price whose age (now minus its update time) is negative or
 * above `maxAgeMs`.
 */
export function freshTokenPrice(
  token: PricedToken,
  lookup: (priceId: string) => StoredPrice | null | undefined,
  maxAgeMs: number,
  nowMs: number,
): number | null {
  if (token.isStablecoin === true) return 1;
  if (!token.coingeckoId) return null;
  const p = lookup(token.coingeckoId);
  if (!p || typeof p.usd !== 'number' || !Number.isFinite(p.usd) || p.usd <= 0) return null;
  const age = nowMs - p.updatedAt;
  if (!Number.isFinite(age) || age < 0 || age > maxAgeMs) return null;
  return p.usd;
}

export const priceService = {
  /** `freshTokenPrice` over the price store, through the accessor wired at start-up. */
  /**
   * A token's USD price: 1 for a stablecoin; null for a token without a price
   * id, a missing, non-finite or non-positive stored price, or a price whose
   * age (now minus its update time) is negative or above `maxAgeMs`.
   */
  getFreshTokenPrice(token: PricedToken, maxAgeMs: number, nowMs: number): number | null {
    return freshTokenPrice(token, (id) => getPriceState().getPrice(id), maxAgeMs, nowMs);
  },

  /**
   * Refreshes the prices of these tokens' ids into the price store. Without a
   * relay there is no price source, and nothing changes; a failure keeps the
   * held prices (they age out on their own) and is logged.
   */
  async refresh(tokens: readonly PricedToken[], deps: PriceFetchDeps = relayDeps): Promise<boolean> {
    const ids = tokens.filter((t) => t.isStablecoin !== true && t.coingeckoId).map((t) => t.coingeckoId as string);
    if (ids.length === 0 || !deps.relayAvailable()) return false;
    let state: ReturnType<typeof getPriceState> | null = null;
    try {
      state = getPriceState();
      state.setLoading(true);
      state.updatePrices(await fetchPrices(ids, deps));
      return true;
    } catch (e) {
      console.warn('[prices] refresh failed, keeping the held prices:', e instanceof Error ? e.message : e);
      return false;
    } finally {
      state?.setLoading(false);
    }
  },
};

/** The price accessor the start-up wires over the price store. */
export function priceStoreAccessor() {
  return {
    setLoading: (flag: boolean) => usePriceStore.getState().setLoading(flag),
    updatePrices: (prices: Record<string, StoredPrice>) => usePriceStore.getState().updatePrices(prices),
    getPrice: (id: string) => usePriceStore.getState().getPrice(id),
    getAllPrices: () => usePriceStore.getState().prices,
  };
}
