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

/** The encrypted key-value database behind the storage_* commands. */
export class SQLCipherStorageAdapter implements StorageAdapter {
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
    return Ok(undefined);
  }

  async get(key: string): Promise<Result<string, StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    try {
      const v = await callCommand('storage_get', { key });
      return v === null ? Err({ kind: 'not_found', key }) : Ok(v);
    } catch (e) {
      return Err(mapStorageError(e, key));
    }
  }

  async set(key: string, value: string): Promise<Result<void, StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    if (this.#sealed) return Err(ERASED);
    try {
      await this.#track(callCommand('storage_set', { key, value }));
      return Ok(undefined);
    } catch (e) {
      return Err(mapStorageError(e, key));
    }
  }

  async remove(key: string): Promise<Result<void, StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    try {
      await this.#track(callCommand('storage_remove', { key }));
      return Ok(undefined);
    } catch (e) {
      return Err(mapStorageError(e, key));
    }
  }

  async getAllKeys(): Promise<Result<string[], StorageError>> {
    if (!this.#initialized) return Err(NOT_INITIALIZED);
    try {
      return Ok([...(await callCommand('storage_all_keys', {}))]);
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
    await Promise.allSettled([...this.#inFlight]);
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
