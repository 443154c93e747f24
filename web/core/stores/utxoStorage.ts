import type { StorageAdapter } from '../platform/adapters/storage';

/*
 * UTXO state in the encrypted database: reads come from a memory copy loaded
 * at start-up, writes go to memory at once and to the database in order.
 */

const PREFIXES = ['utxo-own-addresses:', 'utxo-pending:', 'utxo-released:'];
const memory = new Map<string, string>();
let backing: StorageAdapter | null = null;
let chain: Promise<void> = Promise.resolve();

export async function initUtxoStorage(storage: StorageAdapter): Promise<void> {
  backing = storage;
  memory.clear();
  try {
    const keys = await storage.getAllKeys();
    if (!keys.ok) throw new Error(keys.error.kind);
    for (const key of keys.value.filter((k) => PREFIXES.some((p) => k.startsWith(p)))) {
      const v = await storage.get(key);
      if (v.ok) memory.set(key, v.value);
    }
  } catch (e) {
    console.warn('[utxo] could not load the UTXO cache; starting empty:', e instanceof Error ? e.message : e);
  }
}

export const utxoStorage = {
  get: (key: string): string | null => memory.get(key) ?? null,
  set(key: string, value: string): void {
    memory.set(key, value);
    chain = chain.then(async () => {
      const r = await backing?.set(key, value);
      if (r && !r.ok) console.warn('[utxo] write failed:', r.error.kind);
    });
  },
  clear(): void {
    memory.clear();
  },
};

/** Resolves once every write made so far has reached the database. */
export function flushUtxoStorage(): Promise<void> {
  return chain;
}
