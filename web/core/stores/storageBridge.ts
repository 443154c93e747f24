import { createJSONStorage, type PersistStorage, type StateStorage } from 'zustand/middleware';
import { getContainer } from '../platform/container';
import { errorJson } from '../platform/hostBridge';
import { addStorageFailure } from '../../portfolio/storageHealth';

/*
 * The bridge between persisted stores and the encrypted key-value database.
 * A store's key is "<bridge>:<store name>" and its value the JSON text of
 * {"state", "version"}.
 *
 * Writes are held back until the store has been read: a store that was never
 * loaded, or whose read failed for any reason other than "not found", must
 * not write its defaults over what the user has stored.
 */

type ReadState = 'unread' | 'ready' | 'read_failed';
const readStates = new Map<string, ReadState>();
const heldLogged = new Set<string>();

export function storeKey(bridge: string, name: string): string {
  return `${bridge}:${name}`;
}

/** Whether writes of a key are let through (the key has been read successfully). */
export function storeReadState(key: string): ReadState {
  return readStates.get(key) ?? 'unread';
}

/** Forgets every read state; only tests start a second page life in one process. */
export function resetStorageBridgeForTests(): void {
  readStates.clear();
  heldLogged.clear();
}

export function createStorageBridge(bridge: string): StateStorage<Promise<void>> & { getItem(name: string): Promise<string | null> } {
  return {
    async getItem(name) {
      const key = storeKey(bridge, name);
      let r;
      try {
        r = await getContainer().storage.get(key);
      } catch (e) {
        // No container yet: a load before start-up; it is simply repeated later.
        readStates.set(key, readStates.get(key) === 'ready' ? 'ready' : 'unread');
        console.warn(`[storage] ${key} read before the database was ready:`, e instanceof Error ? e.message : e);
        return null;
      }
      if (r.ok) {
        readStates.set(key, 'ready');
        heldLogged.delete(key);
        return r.value;
      }
      if (r.error.kind === 'not_found') {
        readStates.set(key, 'ready');
        heldLogged.delete(key);
        return null;
      }
      readStates.set(key, 'read_failed');
      console.error(`[storage] could not read ${key}; its writes are held until a read succeeds:`, errorJson(r.error));
      addStorageFailure({ reason: 'store_read_failed', detail: key });
      return null;
    },
    async setItem(name, value) {
      const key = storeKey(bridge, name);
      if (storeReadState(key) !== 'ready') {
        if (!heldLogged.has(key)) {
          heldLogged.add(key);
          console.warn(`[storage] holding writes of ${key} until it has been read`);
        }
        return;
      }
      const r = await getContainer().storage.set(key, value);
      if (!r.ok) throw new Error(`storage.set failed: ${errorJson(r.error)}`);
    },
    async removeItem(name) {
      const key = storeKey(bridge, name);
      const r = await getContainer().storage.remove(key);
      if (!r.ok && r.error.kind !== 'not_found') throw new Error(`storage.remove failed: ${errorJson(r.error)}`);
    },
  };
}

/** The zustand storage of one bridge, persisting {state, version} as JSON text. */
export function bridgeStorage<S>(bridge: string): PersistStorage<S> {
  const storage = createJSONStorage<S>(() => createStorageBridge(bridge));
  if (!storage) throw new Error(`storage bridge ${bridge} unavailable`);
  return storage;
}
