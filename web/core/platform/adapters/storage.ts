import { Err, Ok, type Result } from '../../errors/result';
import { callCommand } from '../commands';
import { errorTextForm } from '../hostBridge';

export type StorageError =
  | { kind: 'not_found'; key: string }
  | { kind: 'encrypted_corrupt'; key: string }
  | { kind: 'permission_denied'; reason: string }
  | { kind: 'backend_unavailable'; reason: string };

export interface StorageCredentials {
  passphrase: string;
  saltHex: string;
  dbName: string;
}

export interface StorageAdapter {
  readonly initialized: boolean;
  init(creds: StorageCredentials): Promise<Result<void, StorageError>>;
  get(key: string): Promise<Result<string, StorageError>>;
  set(key: string, value: string): Promise<Result<void, StorageError>>;
  remove(key: string): Promise<Result<void, StorageError>>;
  getAllKeys(): Promise<Result<string[], StorageError>>;
  close(): Promise<Result<void, StorageError>>;
  /**
   * Removes every key. It ends the page life's writes: writes still on their
   * way finish first, and from then on a write is refused, so that nothing
   * running in the background puts data back after an erase. The page
   * restarts after a clear.
   */
  clear(): Promise<Result<void, StorageError>>;
}

function kindOf(e: unknown): string | null {
  if (typeof e === 'object' && e !== null && typeof (e as { kind?: unknown }).kind === 'string') return (e as { kind: string }).kind;
  return null;
}

function messageField(e: unknown): string | null {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === 'string' && m !== '' ? m : null;
}

/** Maps a native storage error value to the adapter's error record. */
export function mapStorageError(e: unknown, key = ''): StorageError {
  const kind = kindOf(e);
  if (kind !== null) {
    switch (kind) {
      case 'invalid_key_or_corrupt':
        return { kind: 'encrypted_corrupt', key };
      case 'invalid_path':
        return { kind: 'permission_denied', reason: 'invalid path' };
      case 'forbidden':
        return { kind: 'permission_denied', reason: 'not allowed from this webview' };
      case 'not_initialized':
        return { kind: 'backend_unavailable', reason: 'storage not initialized' };
      case 'already_initialized':
        return { kind: 'backend_unavailable', reason: 'storage already initialized' };
      case 'sqlite':
      case 'kdf':
      case 'migration': {
        const m = messageField(e);
        return { kind: 'backend_unavailable', reason: m ? `${kind}: ${m}` : kind };
      }
      default:
        return { kind: 'backend_unavailable', reason: errorTextForm(e) };
    }
  }
  const text = errorTextForm(e);
  const lower = text.toLowerCase();
  if (lower.includes('not initialized')) return { kind: 'backend_unavailable', reason: text };
  if (lower.includes('invalid passphrase') || lower.includes('corrupt')) return { kind: 'encrypted_corrupt', key };
  if (lower.includes('invalid path') || lower.includes('permission')) return { kind: 'permission_denied', reason: text };
  return { kind: 'backend_unavailable', reason: text };
}

const NOT_INITIALIZED: StorageError = { kind: 'backend_unavailable', reason: 'storage not initialized' };
const ERASED: StorageError = { kind: 'backend_unavailable', reason: 'storage was erased; the page restarts' };

/** The refusal of a write after "Erase all wallets": nothing is to be kept, the page restarts. */
export function isErasedRefusal(e: StorageError): boolean {
  return e === ERASED;
}

/** A damaged database that the native side set aside and replaced (from storage_db_status). */
export interface DamageReport {
  copy: string;
  entries: number;
  keys: number;
}

/** Reads the `recovered` member of a storage_db_status answer; null when absent or malformed. */
export function readDamageReport(status: unknown): DamageReport | null {
  const r = (status as { recovered?: unknown } | null)?.recovered;
  if (typeof r !== 'object' || r === null) return null;
  const { copy, entries, keys } = r as Record<string, unknown>;
  if (typeof copy !== 'string' || copy === '' || !Number.isSafeInteger(entries) || !Number.isSafeInteger(keys)) return null;
  return { copy, entries: entries as number, keys: keys as number };
}

/** What the storage tells the interface about its own health. */
export interface StorageHealthSink {
  /** The database was found damaged while open and replaced by one holding what still read. */
  damageReplaced(report: DamageReport): void;
  /** Writes fail (a full disk, a file that cannot be written); they are kept and retried. */
  writesFailing(reason: string): void;
  /** Every held-back write is saved again. */
  writesSaved(): void;
}

/** How often held-back writes are tried again while writes fail. */
export const WRITE_RETRY_MS = 15_000;

export interface StorageAdapterOptions {
  /** Runs `fn` after `ms`; answers a function that cancels it. */
  schedule?: (fn: () => void, ms: number) => () => void;
}

function isDamage(e: StorageError): boolean {
  return e.kind === 'backend_unavailable' && /malformed|not a database/i.test(e.reason);
}

/** A write that the database refused for a reason of its own (a full disk, an I/O or read-only failure). */
function isWriteFailure(e: StorageError): boolean {
  return e.kind === 'backend_unavailable' && e.reason.startsWith('sqlite:');
}

const defaultSchedule = (fn: () => void, ms: number) => {
  const t = setTimeout(fn, ms);
  return () => clearTimeout(t);
};

/**
 * The encrypted key-value database behind the storage_* commands.
 *
 * A write the database refuses (a full disk, a file that cannot be written) is
 * kept, the latest value a key, and tried again every WRITE_RETRY_MS and after
 * the next write that works, until all are saved; reads of such a key answer the
 * kept value, so the page reads what it wrote. Nothing already stored is touched.
 * A call that finds the file damaged (the native side then replaces it with a new
 * database holding what still read) is repeated once on the new one. Before it
 * is, and before any other call goes out, every entry the page holds (each value
 * it read or wrote, and did not remove since) is written into the new database,
 * so that the stores carry on as they are; the native side's background check
 * reports a repair the same way (`damageFound`).
 */
export class SQLCipherStorageAdapter implements StorageAdapter {
  readonly #schedule: NonNullable<StorageAdapterOptions['schedule']>;
  #health: StorageHealthSink | null = null;
  #dbName: string | null = null;
  /** Writes the database refused: key to value, or null for a removal. */
  readonly #held = new Map<string, string | null>();
  #cancelRetry: (() => void) | null = null;
  #failing = false;
  #flushing = false;
  #seenCopy: string | null = null;
  /** Every entry the page holds: the value last read or written of each key. */
  readonly #known = new Map<string, string>();
  /** The write-back after a repair; every call waits for it. */
  #restoring: Promise<void> | null = null;

  constructor(options: StorageAdapterOptions = {}) {
    this.#schedule = options.schedule ?? defaultSchedule;
  }

  setHealthSink(sink: StorageHealthSink | null): void {
    this.#health = sink;
  }

  /** How many writes are held back until the database takes them. */
  get heldWrites(): number {
    return this.#held.size;
  }

  #initialized = false;
  /** Set by clear(): no write is taken any more. */
  #sealed = false;
  /** Writes and removals sent and not yet answered. */
  readonly #inFlight = new Set<Promise<unknown>>();

  #track<T>(p: Promise<T>): Promise<T> {
    this.#inFlight.add(p);
    const done = () => void this.#inFlight.delete(p);
    p.then(done, done);
    return p;
  }

  get initialized(): boolean {
    return this.#initialized;
  }

  async init(creds: StorageCredentials): Promise<Result<void, StorageError>> {
    try {
      await callCommand('storage_init', { passphrase: creds.passphrase, saltHex: creds.saltHex, dbName: creds.dbName });
    } catch (e) {
      if (kindOf(e) !== 'already_initialized') return Err(mapStorageError(e));
    }
    this.#initialized = true;
    this.#dbName = creds.dbName;
    return Ok(undefined);
  }

  /**
   * Runs a call; when it finds the file damaged and the native side has replaced
   * it since (a set-aside copy not seen before), tells the health sink and runs
   * the call once more on the new database.
   */
  async #call<T>(run: () => Promise<T>, key: string): Promise<Result<T, StorageError>> {
    let first: StorageError;
    try {
      if (this.#restoring) await this.#restoring;
      return Ok(await run());
    } catch (e) {
      first = mapStorageError(e, key);
    }
    if (!isDamage(first) || this.#dbName === null) return Err(first);
    let report: DamageReport | null = null;
    try {
      report = readDamageReport(await callCommand('storage_db_status', { dbName: this.#dbName }));
    } catch {
      report = null;
    }
    if (!report || !(await this.damageFound(report))) return Err(first);
    try {
      return Ok(await run());
    } catch (e) {
      return Err(mapStorageError(e, key));
    }
  }

  /**
   * A repair of the database (the copy not seen before): writes every entry the
   * page holds into the new database before anything else is written, then tells
   * the health sink what the new database holds. Answers whether it was new.
   */
  async damageFound(report: DamageReport): Promise<boolean> {
    if (report.copy === this.#seenCopy) {
      if (this.#restoring) await this.#restoring;
      return true;
    }
    this.#seenCopy = report.copy;
    let restored = 0;
    const restore = (async () => {
      // A write already on its way may land in the new database before what is
      // written back here: the page's value of its key is the one it carries, so
      // it is waited for and not overwritten with the value held before it.
      await Promise.allSettled([...this.#inFlight]);
      for (const [key, value] of [...this.#known]) {
        // An erase ends the write-back: nothing is put back after it.
        if (this.#sealed) break;
        try {
          await callCommand('storage_set', { key, value });
          restored += 1;
        } catch (e) {
          console.warn(`[storage] ${key} could not be written back after the repair: ${errorTextForm(e)}`);
        }
      }
    })();
    this.#restoring = restore;
    await restore;
    if (this.#restoring === restore) this.#restoring = null;
    let entries = report.entries;
    try {
      const keys = await callCommand('storage_all_keys', {});
      if (Array.isArray(keys)) entries = keys.length;
    } catch {
      entries = report.entries;
    }
    const kept: DamageReport = { copy: report.copy, entries, keys: Math.max(report.keys, entries) };
    console.warn(
      `[storage] the database was damaged and replaced; ${report.entries} of ${report.keys} entries read from it, ${restored} written back from the page, ${kept.entries} in the new one; the damaged copy is ${report.copy}`,
    );
    this.#health?.damageReplaced(kept);
    return true;
  }

  /** The copy set aside at open, so that a later damage report of it is not taken for a new one. */
  noteDamageReport(report: DamageReport): void {
    this.#seenCopy = report.copy;
  }

  async get(key: string): Promise<Result<string, StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    if (this.#held.has(key)) {
      const v = this.#held.get(key);
      return v === null || v === undefined ? Err({ kind: 'not_found', key }) : Ok(v);
    }
    const r = await this.#call(() => callCommand('storage_get', { key }), key);
    if (!r.ok) return r;
    if (r.value === null) {
      this.#known.delete(key);
      return Err({ kind: 'not_found', key });
    }
    if (typeof r.value === 'string') this.#known.set(key, r.value);
    return Ok(r.value);
  }

  async set(key: string, value: string): Promise<Result<void, StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    if (this.#sealed) return Err(ERASED);
    return this.#write(key, value);
  }

  async remove(key: string): Promise<Result<void, StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    return this.#write(key, null);
  }

  /** One write (a value, or null for a removal); a refused one is held and retried. */
  async #write(key: string, value: string | null): Promise<Result<void, StorageError>> {
    // A newer write of the key replaces one held back.
    this.#held.delete(key);
    const send = () =>
      this.#track(this.#landed(key, value, value === null ? callCommand('storage_remove', { key }) : callCommand('storage_set', { key, value })));
    const r = await this.#call(send, key);
    if (r.ok) {
      if (this.#failing) this.#retrySoon(0);
      return Ok(undefined);
    }
    if (isWriteFailure(r.error) && !this.#sealed) {
      // Unless a newer write of the key came meanwhile.
      if (!this.#held.has(key)) this.#held.set(key, value);
      this.#markFailing(r.error.kind === 'backend_unavailable' ? r.error.reason : r.error.kind);
    }
    return Err(r.error);
  }

  /** A write's answer; once it is saved, the page holds its value (before any other call sees the answer). */
  #landed<T>(key: string, value: string | null, sent: Promise<T>): Promise<T> {
    return sent.then((answer) => {
      if (value === null) this.#known.delete(key);
      else this.#known.set(key, value);
      return answer;
    });
  }

  #markFailing(reason: string): void {
    if (!this.#failing) {
      this.#failing = true;
      console.warn(`[storage] writes are not saved (${reason}); they are kept and tried again`);
      this.#health?.writesFailing(reason);
    }
    this.#retrySoon(WRITE_RETRY_MS);
  }

  #retrySoon(ms: number): void {
    this.#cancelRetry?.();
    this.#cancelRetry = this.#schedule(() => {
      this.#cancelRetry = null;
      void this.#flush();
    }, ms);
  }

  /** Tries every held write in order; stops at the first that fails again. */
  async #flush(): Promise<void> {
    if (this.#flushing) return;
    this.#flushing = true;
    try {
      for (const [key, value] of [...this.#held]) {
        // After a repair's write-back, which writes the values saved before these.
        if (this.#restoring) await this.#restoring;
        if (this.#sealed) return;
        if (!this.#held.has(key) || this.#held.get(key) !== value) continue;
        let ok = true;
        try {
          await this.#track(value === null ? callCommand('storage_remove', { key }) : callCommand('storage_set', { key, value }));
        } catch {
          ok = false;
        }
        if (!ok) {
          this.#retrySoon(WRITE_RETRY_MS);
          return;
        }
        if (this.#held.get(key) === value) {
          this.#held.delete(key);
          if (value === null) this.#known.delete(key);
          else this.#known.set(key, value);
        }
      }
      if (this.#held.size === 0 && this.#failing) {
        this.#failing = false;
        console.info('[storage] held-back writes are saved again');
        this.#health?.writesSaved();
      }
    } finally {
      this.#flushing = false;
    }
  }

  async getAllKeys(): Promise<Result<string[], StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    try {
      const keys = new Set(await callCommand('storage_all_keys', {}));
      for (const [key, value] of this.#held) {
        if (value === null) keys.delete(key);
        else keys.add(key);
      }
      return Ok([...keys]);
    } catch (e) {
      return Err(mapStorageError(e));
    }
  }

  async close(): Promise<Result<void, StorageError>> {
    try {
      await callCommand('storage_close', {});
      this.#initialized = false;
      return Ok(undefined);
    } catch (e) {
      return Err(mapStorageError(e));
    }
  }

  async clear(): Promise<Result<void, StorageError>> {
    // Commands run side by side in the native core: a write sent before the
    // erase could otherwise land after it.
    this.#sealed = true;
    this.#cancelRetry?.();
    this.#cancelRetry = null;
    this.#held.clear();
    await Promise.allSettled([...this.#inFlight]);
    // A repair's write-back under way writes nothing more once sealed; what it wrote is removed below.
    if (this.#restoring) await this.#restoring;
    const keys = await this.getAllKeys();
    const failed = !keys.ok ? keys : await this.#removeEach(keys.value);
    if (failed) {
      this.#sealed = false;
      return failed;
    }
    return Ok(undefined);
  }

  async #removeEach(keys: string[]): Promise<Result<void, StorageError> | null> {
    for (const key of keys) {
      const r = await this.remove(key);
      if (!r.ok) return r;
    }
    return null;
  }
}
