import { getContainer } from '../platform/container';

/*
 * The session record: whether the session is locked and when it was last
 * active, mirrored in memory and written to the encrypted database.
 */

export const SESSION_LOCK_KEY = 'session_locked_v1';
export const LAST_ACTIVE_KEY = 'session_last_active_v1';
export const SESSION_IDLE_LIMIT_MS = 5 * 60 * 1000;

let lockedMem: boolean | null = null;
let lastActiveMem: number | null = null;

async function write(key: string, value: string): Promise<void> {
  try {
    const r = await getContainer().storage.set(key, value);
    if (!r.ok) console.warn(`[session] could not write ${key}:`, r.error.kind);
  } catch (e) {
    console.warn(`[session] could not write ${key}:`, e instanceof Error ? e.message : e);
  }
}

async function read(key: string): Promise<string | null> {
  try {
    const r = await getContainer().storage.get(key);
    return r.ok ? r.value : null;
  } catch {
    return null;
  }
}

/** Marks the session unlocked and active now. Only the lock guard and transaction approval may call it. */
export async function unlock(now: number = Date.now()): Promise<void> {
  lockedMem = false;
  lastActiveMem = now;
  await Promise.all([write(SESSION_LOCK_KEY, 'false'), write(LAST_ACTIVE_KEY, String(now))]);
}

export async function lock(): Promise<void> {
  lockedMem = true;
  await write(SESSION_LOCK_KEY, 'true');
}

export async function touchSession(now: number = Date.now()): Promise<void> {
  lastActiveMem = now;
  await write(LAST_ACTIVE_KEY, String(now));
}

/** True when unlocked and active within the limit; locks the session once the limit has passed. */
export async function isSessionActive(limitMs: number = SESSION_IDLE_LIMIT_MS, now: number = Date.now()): Promise<boolean> {
  if (lockedMem === null) lockedMem = (await read(SESSION_LOCK_KEY)) === 'true';
  if (lockedMem) return false;
  if (lastActiveMem === null) {
    const text = await read(LAST_ACTIVE_KEY);
    const n = text !== null && /^\d+$/.test(text.trim()) ? Number(text.trim()) : NaN;
    lastActiveMem = Number.isFinite(n) ? n : now;
  }
  if (lastActiveMem > 0 && now < lastActiveMem) {
    // The clock ran backwards: trust nothing, lock without writing.
    lockedMem = true;
    return false;
  }
  if (now - lastActiveMem > limitMs) {
    await lock();
    return false;
  }
  return true;
}

/** The same test from memory only; false while the record is unknown. */
export function isSessionValid(limitMs: number = SESSION_IDLE_LIMIT_MS, now: number = Date.now()): boolean {
  if (lockedMem === null || lastActiveMem === null || lockedMem) return false;
  if (lastActiveMem > 0 && now < lastActiveMem) return false;
  return now - lastActiveMem <= limitMs;
}

export function resetSessionRecordForTests(): void {
  lockedMem = null;
  lastActiveMem = null;
}
