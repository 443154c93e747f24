import type { PersistStorage, StateStorage, StorageValue } from 'zustand/middleware';
import { isErasedRefusal } from '../platform/adapters/storage';
import { getContainer } from '../platform/container';
import { errorJson } from '../platform/hostBridge';
import { addStorageFailure } from './storageHealth';

/*
 * The bridge between persisted stores and the encrypted key-value database.
 * A store's key is "<bridge>:<store name>" and its value the JSON text of
 * {"state", "version"}.
 *
 * Writes are held back until the store has been read: a store that was never
 * loaded, or whose read failed for any reason other than "not found", must
 * not write its defaults over what the user has stored.
 *
 * A store writes on every change, and a burst of changes (each network's
 * balance landing, say) would queue one database write per change, each
 * waiting for the disk. So writes of one key go out one at a time: while one
 * is on its way, only the newest change waits behind it (an older waiting one
 * is superseded, its promise settling with the newer write), and a text equal
 * to the one last written is not written again. The database ends with the
 * newest state, as before, with a write or two instead of dozens.
 */

type ReadState = 'unread' | 'ready' | 'read_failed';
const readStates = new Map<string, ReadState>();
const heldLogged = new Set<string>();

/** A set's text, or the function that makes it when the write goes out (a superseded one is never made). */
type WriteOp = { kind: 'set'; value: string | (() => string) } | { kind: 'remove' };
interface Waiting {
  op: WriteOp;
  settle: Array<{ resolve(): void; reject(e: unknown): void }>;
}
/** One key's writes: the one on its way, the newest one waiting, and the text the database is known to hold. */
interface KeyWrites {
  running: boolean;
  waiting: Waiting | null;
  /** The text last written successfully; undefined when unknown (after a removal or a failure). */
  written: string | undefined;
}
const keyWrites = new Map<string, KeyWrites>();
/** The newest write queued of each key, so that a caller can learn whether it landed. */
const lastWrites = new Map<string, Promise<void>>();

function writesOf(key: string): KeyWrites {
  let w = keyWrites.get(key);
  if (!w) keyWrites.set(key, (w = { running: false, waiting: null, written: undefined }));
  return w;
}

async function perform(key: string, op: WriteOp): Promise<void> {
  if (op.kind === 'set') {
    const r = await getContainer().storage.set(key, typeof op.value === 'function' ? op.value() : op.value);
    // After an erase the page restarts: a store writing meanwhile has nothing to keep, and no failure to report.
    if (!r.ok && isErasedRefusal(r.error)) return;
    if (!r.ok) throw new Error(`storage.set failed: ${errorJson(r.error)}`);
  } else {
    const r = await getContainer().storage.remove(key);
    if (!r.ok && r.error.kind !== 'not_found') throw new Error(`storage.remove failed: ${errorJson(r.error)}`);
  }
}

async function drain(key: string, w: KeyWrites): Promise<void> {
  w.running = true;
  try {
    while (w.waiting) {
      const { op: queued, settle } = w.waiting;
      w.waiting = null;
      let op: WriteOp;
      try {
        op = queued.kind === 'set' && typeof queued.value === 'function' ? { kind: 'set', value: queued.value() } : queued;
      } catch (e) {
        // A state that cannot be written as text fails its own write, not the queue.
        for (const s of settle) s.reject(e);
        continue;
      }
      if (op.kind === 'set' && op.value === w.written) {
        for (const s of settle) s.resolve();
        continue;
      }
      w.written = undefined;
      try {
        await perform(key, op);
        if (op.kind === 'set' && typeof op.value === 'string') w.written = op.value;
        for (const s of settle) s.resolve();
      } catch (e) {
        for (const s of settle) s.reject(e);
      }
    }
  } finally {
    w.running = false;
  }
}

/** Queues a write of `key`; it replaces a write still waiting, and settles when a write at least as new has. */
function enqueue(key: string, op: WriteOp): Promise<void> {
  const w = writesOf(key);
  const p = new Promise<void>((resolve, reject) => {
    const settle = [...(w.waiting?.settle ?? []), { resolve, reject }];
    w.waiting = { op, settle };
    if (!w.running) void drain(key, w);
  });
  lastWrites.set(key, p);
  p.then(
    () => void (lastWrites.get(key) === p && lastWrites.delete(key)),
    () => void (lastWrites.get(key) === p && lastWrites.delete(key)),
  );
  return p;
}

/**
 * Whether the newest change of a store is in the database: true once its write
 * landed (or none is on its way), false when the database refused it (it is then
 * held and tried again, and the person must not be told it was saved).
 */
export async function storeSaved(bridge: string, name: string): Promise<boolean> {
  const p = lastWrites.get(storeKey(bridge, name));
  if (!p) return storeReadState(storeKey(bridge, name)) === 'ready';
  return p.then(
    () => true,
    () => false,
  );
}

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
  keyWrites.clear();
  lastWrites.clear();
}

export function createStorageBridge(bridge: string): StateStorage<Promise<void>> & {
  getItem(name: string): Promise<string | null>;
  /** As setItem, with the text made only when the write goes out. */
  setItemText(name: string, text: () => string): Promise<void>;
} {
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
    // Not async: the queued write's own promise goes back, already watched by the
    // bridge, so that a write the store does not wait for (a store writes on every
    // change) is no unhandled rejection when the disk refuses it.
    setItem(name, value) {
      return this.setItemText(name, () => value);
    },
    setItemText(name, text) {
      const key = storeKey(bridge, name);
      if (storeReadState(key) !== 'ready') {
        if (!heldLogged.has(key)) {
          heldLogged.add(key);
          console.warn(`[storage] holding writes of ${key} until it has been read`);
        }
        return Promise.resolve();
      }
      return enqueue(key, { kind: 'set', value: text });
    },
    removeItem(name) {
      return enqueue(storeKey(bridge, name), { kind: 'remove' });
    },
  };
}

/**
 * The zustand storage of one bridge, persisting {state, version} as JSON text.
 * The text is made when the write goes out: a store changing several times while
 * a write is on its way (every network's balance landing) serialises its state
 * once, not once a change.
 */
export function bridgeStorage<S>(bridge: string): PersistStorage<S> {
  const storage = createStorageBridge(bridge);
  return {
    async getItem(name) {
      const text = await storage.getItem(name);
      if (text === null) return null;
      try {
        return JSON.parse(text) as StorageValue<S>;
      } catch (e) {
        // Stored text that does not parse is kept as it is, as after a failed read:
        // the store starts from its defaults and holds its writes, so that they
        // never replace what the person had with those defaults.
        const key = storeKey(bridge, name);
        readStates.set(key, 'read_failed');
        console.error(`[storage] could not parse ${key}; its writes are held:`, e instanceof Error ? e.message : e);
        addStorageFailure({ reason: 'store_read_failed', detail: key });
        return null;
      }
    },
    setItem: (name, value) => storage.setItemText(name, () => JSON.stringify(value)),
    removeItem: (name) => storage.removeItem(name),
  };
}
