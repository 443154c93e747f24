import { create } from 'zustand';

/*
 * Storage health: failures of the encrypted database and of the browser's
 * IndexedDB that the interface warns about. One failure is kept per reason.
 */

export interface StorageFailure {
  reason: string;
  detail: string;
  /** This installation's own database did not open: damaged, or written without encryption. */
  cause?: 'damaged' | 'unencrypted';
  /** A damaged database replaced by a new one: entries copied, of the keys it still listed. */
  entries?: number;
  keys?: number;
}

/** Writes of the encrypted database fail (a full disk): shown until they are saved again. */
export const WRITES_FAILING = 'writes_failing';

interface StorageHealthState {
  degraded: boolean;
  failures: StorageFailure[];
}

export const useStorageHealthStore = create<StorageHealthState>(() => ({ degraded: false, failures: [] }));

/** Marks storage degraded and records the failure; a second failure of the same reason is dropped. */
export function addStorageFailure(failure: StorageFailure): void {
  const { failures } = useStorageHealthStore.getState();
  if (failures.some((f) => f.reason === failure.reason)) return;
  console.warn('[storage-health] degraded:', failure.reason);
  useStorageHealthStore.setState({ degraded: true, failures: [...failures, failure] });
}

/** Drops the failure of a reason that no longer holds (writes that are saved again). */
export function removeStorageFailure(reason: string): void {
  const { failures } = useStorageHealthStore.getState();
  if (!failures.some((f) => f.reason === reason)) return;
  const left = failures.filter((f) => f.reason !== reason);
  console.info('[storage-health] recovered:', reason);
  useStorageHealthStore.setState({ degraded: left.length > 0, failures: left });
}

export type Settled<T> = { status: 'settled'; value: T } | { status: 'rejected'; error: unknown } | { status: 'timeout' };

/** Whichever comes first of the promise and the time limit; never rejects. */
export function settleWithin<T>(promise: Promise<T>, ms: number): Promise<Settled<T>> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ status: 'timeout' }), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve({ status: 'settled', value });
      },
      (error: unknown) => {
        clearTimeout(timer);
        resolve({ status: 'rejected', error });
      },
    );
  });
}

const PROBE_DB = '__qarn_storage_probe';

async function probeIndexedDb(): Promise<boolean> {
  if (typeof indexedDB === 'undefined') return false;
  const opened = new Promise<boolean>((resolve) => {
    try {
      const req = indexedDB.open(PROBE_DB);
      req.onsuccess = () => {
        req.result.close();
        indexedDB.deleteDatabase(PROBE_DB);
        resolve(true);
      };
      req.onerror = () => resolve(false);
    } catch {
      resolve(false);
    }
  });
  const r = await settleWithin(opened, 3000);
  return r.status === 'settled' && r.value;
}

/** Records a browser-storage failure: "incompatible" when a fresh database opens, else "unavailable". */
export async function reportStorageFailure(detail: string): Promise<StorageFailure> {
  const existing = useStorageHealthStore.getState().failures.find((f) => f.reason === 'incompatible' || f.reason === 'unavailable');
  if (existing) return existing;
  const failure = { reason: (await probeIndexedDb()) ? 'incompatible' : 'unavailable', detail };
  addStorageFailure(failure);
  return failure;
}

const QUARANTINE_RE = /\.unreadable-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})(?:-(\d+))?$/;

/** The stamp of a set-aside copy (UTC milliseconds) and its number within that second (1 without a suffix). */
function stampOf(name: string): { t: number; n: number } | null {
  const m = QUARANTINE_RE.exec(name);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return null;
  const t = Date.UTC(y, mo - 1, d, h, mi, s);
  return Number.isFinite(t) ? { t, n: m[7] === undefined ? 1 : Number(m[7]) } : null;
}

export const QUARANTINE_WINDOW_MS = 24 * 60 * 60 * 1000;

/** The first set-aside copy stamped within the window before now, or null. */
export function recentQuarantinedCopy(names: readonly string[], now: number, windowMs = QUARANTINE_WINDOW_MS): string | null {
  for (const name of names) {
    const st = stampOf(name);
    if (st !== null && st.t <= now && now - st.t <= windowMs) return name;
  }
  return null;
}

/** The set-aside copy with the latest stamp (within one second, the later-numbered copy), or null. */
export function newestQuarantinedCopy(names: readonly string[]): string | null {
  let best: string | null = null;
  let bestT = -Infinity;
  let bestN = 0;
  for (const name of names) {
    const st = stampOf(name);
    if (st !== null && (st.t > bestT || (st.t === bestT && st.n > bestN))) {
      best = name;
      bestT = st.t;
      bestN = st.n;
    }
  }
  return best;
}
