import type { StorageAdapter } from '../platform/adapters/storage';
import { errorJson } from '../platform/hostBridge';
import { addStorageFailure } from './storageHealth';

/*
 * UTXO state in the encrypted database: reads come from a memory copy loaded
 * at start-up, writes go to memory at once and to the database in order.
 *
 * A key that could not be read (the key listing failed, so no key is known to
 * be absent, or the key's own read failed) is not what the database holds: its
 * memory copy is empty. Its writes are held, so that they never replace the
 * stored record (the coins of sends still on their way) with what was written
 * over that empty copy, and `isUtxoKeyRead` tells the senders not to trust it.
 */

const PREFIXES = ['utxo-own-addresses:', 'utxo-pending:', 'utxo-released:'];
const memory = new Map<string, string>();
let backing: StorageAdapter | null = null;
let chain: Promise<void> = Promise.resolve();
/** The key listing of the load failed: only keys read one by one since then are known. */
let listingFailed = false;
/** Keys whose read failed. */
const unreadKeys = new Set<string>();
/** Keys read one by one after the listing failed. */
const readAgain = new Set<string>();
const heldLogged = new Set<string>();

function isRead(key: string): boolean {
  return !unreadKeys.has(key) && (!listingFailed || readAgain.has(key));
}

export async function initUtxoStorage(storage: StorageAdapter): Promise<void> {
  backing = storage;
  memory.clear();
  listingFailed = false;
  unreadKeys.clear();
  readAgain.clear();
  heldLogged.clear();
  let keys: string[];
  try {
    const r = await storage.getAllKeys();
    if (!r.ok) throw r.error;
    keys = r.value;
  } catch (e) {
    listingFailed = true;
    console.error('[utxo] could not list the UTXO records; their writes are held and UTXO sends wait until they are read:', errorJson(e));
    addStorageFailure({ reason: 'store_read_failed', detail: 'UTXO records' });
    return;
  }
  for (const key of keys.filter((k) => PREFIXES.some((p) => k.startsWith(p)))) {
    if (await readKey(storage, key)) continue;
    console.error(`[utxo] could not read ${key}; its writes are held and UTXO sends wait until it is read`);
    addStorageFailure({ reason: 'store_read_failed', detail: key });
  }
}

/** Reads one key into memory; answers whether it is now known (stored, or known to be absent). */
async function readKey(storage: StorageAdapter, key: string): Promise<boolean> {
  try {
    const r = await storage.get(key);
    if (!r.ok && r.error.kind !== 'not_found') throw r.error;
    if (r.ok) memory.set(key, r.value);
    else memory.delete(key);
  } catch (e) {
    unreadKeys.add(key);
    console.warn(`[utxo] ${key} could not be read:`, errorJson(e));
    return false;
  }
  unreadKeys.delete(key);
  readAgain.add(key);
  heldLogged.delete(key);
  return true;
}

/** Whether the memory copy of `key` is what the database holds (it was read, or is known to be absent). */
export function isUtxoKeyRead(key: string): boolean {
  return isRead(key);
}

/**
 * Makes sure `key` has been read, reading it once more when its load failed;
 * answers false when it still cannot be read. What was held in memory for the
 * key gives way to what the database holds.
 */
export async function ensureUtxoKeyRead(key: string): Promise<boolean> {
  if (isRead(key)) return true;
  if (!backing) return false;
  return readKey(backing, key);
}

export const utxoStorage = {
  get: (key: string): string | null => memory.get(key) ?? null,
  set(key: string, value: string): void {
    memory.set(key, value);
    if (backing && !isRead(key)) {
      if (!heldLogged.has(key)) {
        heldLogged.add(key);
        console.warn(`[utxo] holding writes of ${key} until it has been read`);
      }
      return;
    }
    chain = chain.then(async () => {
      const r = await backing?.set(key, value);
      if (r && !r.ok) console.warn('[utxo] write failed:', r.error.kind);
    });
  },
  clear(): void {
    memory.clear();
  },
  /** Forgets a key in memory and in the database (a removed wallet's records). */
  remove(key: string): Promise<void> {
    memory.delete(key);
    const done = chain.then(async () => {
      const r = await backing?.remove(key);
      if (r && !r.ok && r.error.kind !== 'not_found') throw new Error(`storage.remove failed: ${errorJson(r.error)}`);
      // Absent now, whatever the load found.
      unreadKeys.delete(key);
      readAgain.add(key);
    });
    chain = done.catch(() => {});
    return done;
  },
};

/** Resolves once every write made so far has reached the database. */
export function flushUtxoStorage(): Promise<void> {
  return chain;
}
