import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { z } from '../core/zod';
import { Err, Ok, type Result } from '../core/errors/result';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';

/*
 * The token blocklist: tokens known to be scams or impersonations, per network
 * and contract, as the relay publishes it. A list is stored only once it has
 * been validated, and the stored copy stays until a valid newer one arrives.
 */

export const MAX_BLOCKLIST_ENTRIES = 20_000;

const entrySchema = z.object({
  networkId: z.string().min(1).max(32),
  contractAddress: z.string().min(1).max(128),
  reason: z.string().max(200).optional(),
});

const blocklistSchema = z.object({
  version: z.number().int().nonnegative(),
  tokens: z.array(entrySchema).max(MAX_BLOCKLIST_ENTRIES),
});

export type TokenBlocklist = z.infer<typeof blocklistSchema>;
export type BlocklistIssue = { path: string; message: string };

/** Validates a blocklist as received; the issues name each field that failed. */
export function parseTokenBlocklist(value: unknown): Result<TokenBlocklist, { issues: BlocklistIssue[] }> {
  const parsed = blocklistSchema.safeParse(value);
  if (parsed.success) return Ok(parsed.data);
  return Err({ issues: parsed.error.issues.map((i) => ({ path: i.path.join('.'), message: i.message })) });
}

interface BlocklistPersisted {
  cache: { list: TokenBlocklist; fetchedAt: number } | null;
}

interface BlocklistState extends BlocklistPersisted {
  setCache(list: TokenBlocklist, fetchedAt: number): void;
}

export const useTokenBlocklistStore = create<BlocklistState>()(
  persist(
    (set) => ({
      cache: null,
      setCache: (list, fetchedAt) => set({ cache: { list, fetchedAt } }),
    }),
    {
      name: 'token-blocklist-store',
      storage: bridgeStorage<BlocklistPersisted>('token-blocklist'),
      skipHydration: true,
      partialize: (s) => ({ cache: s.cache }),
      // A stored copy that no longer validates is dropped rather than trusted.
      merge: (persisted, current) => {
        const cache = (persisted as Partial<BlocklistPersisted> | undefined)?.cache;
        if (!cache || typeof cache.fetchedAt !== 'number') return current;
        const list = parseTokenBlocklist(cache.list);
        return list.ok ? { ...current, cache: { list: list.value, fetchedAt: cache.fetchedAt } } : current;
      },
    },
  ),
);

registerPersistedStore('token-blocklist', useTokenBlocklistStore);
