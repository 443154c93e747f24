import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { Result } from '../../core/errors/result';
import { readDamageReport, type DamageReport } from '../../core/platform/adapters/storage';
import { errorJson } from '../../core/platform/hostBridge';
import { newestQuarantinedCopy, recentQuarantinedCopy, type StorageFailure } from '../../core/stores/storageHealth';

/*
 * Opening the encrypted wallet database. Credentials live in the credential
 * store under "qarn.db.credentials"; new ones are saved before anything is
 * opened, stored ones are never replaced, and a database is never deleted:
 * a file that no longer opens with its own credentials is set aside by the
 * native side, at most once a day.
 */

export const DB_CREDS_KEY = 'qarn.db.credentials';
export const DEFAULT_DB_NAME = 'qarn.db';
export const DB_NAME_RE = /^(?:qarn\.db|qarn-[0-9a-f]{8}\.db)$/;
export const FINGERPRINT_HEX_CHARS = 8;

export interface DbCredentials {
  passphrase: string;
  salt: string;
  db?: string;
}

export interface DbStatus {
  exists: boolean;
  quarantined: string[];
  /** The file is written without encryption (it begins with the plain SQLite header). */
  unencrypted: boolean;
  /** This run found the file damaged and replaced it with a new one holding what still read. */
  recovered: DamageReport | null;
  /** The set-aside copies that a repair made: their entries went into the new file, so they are no file that failed to open. */
  repaired: string[];
}

export interface WalletDbPort {
  getCreds(): Promise<Result<string, { kind: string }>>;
  setCreds(json: string): Promise<Result<void, unknown>>;
  status(dbName: string): Promise<DbStatus>;
  open(creds: DbCredentials, dbName: string): Promise<void>;
  quarantine(dbName: string): Promise<string>;
  mint(): DbCredentials;
  now(): number;
}

export interface OpenedWalletDb {
  dbName: string;
  creds: DbCredentials;
  failures: StorageFailure[];
}

export function parseDbCredentials(text: string): DbCredentials | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.passphrase !== 'string' || o.passphrase === '' || typeof o.salt !== 'string' || o.salt === '') return null;
  if (o.db === undefined) return { passphrase: o.passphrase, salt: o.salt };
  if (typeof o.db === 'string' && DB_NAME_RE.test(o.db)) return { passphrase: o.passphrase, salt: o.salt, db: o.db };
  return null;
}

/** "qarn-" and the first 8 hex digits of SHA-256 of the lower-cased salt, ".db". */
export function fingerprintDbName(salt: string): string {
  const hex = bytesToHex(sha256(new TextEncoder().encode(salt.toLowerCase())));
  return `qarn-${hex.slice(0, FINGERPRINT_HEX_CHARS)}.db`;
}

function randomUuid(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === 'function') return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = ((b[6] ?? 0) & 0x0f) | 0x40;
  b[8] = ((b[8] ?? 0) & 0x3f) | 0x80;
  const h = bytesToHex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** Fresh credentials: two random UUIDs as the passphrase and 16 random bytes as the salt. */
export function mintDbCredentials(): DbCredentials {
  return { passphrase: randomUuid() + randomUuid(), salt: bytesToHex(globalThis.crypto.getRandomValues(new Uint8Array(16))) };
}

/** Normalises the answer of storage_db_status; a failure reads as "no file". */
export function readDbStatus(answer: unknown): DbStatus {
  if (typeof answer !== 'object' || answer === null) return { exists: false, quarantined: [], unencrypted: false, recovered: null, repaired: [] };
  const o = answer as { exists?: unknown; quarantined?: unknown; unencrypted?: unknown; repaired?: unknown };
  const names = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  return {
    exists: o.exists === true,
    quarantined: names(o.quarantined),
    unencrypted: o.unencrypted === true,
    recovered: readDamageReport(answer),
    repaired: names(o.repaired),
  };
}

/**
 * A credential-store failure as the start-up page's technical details show it:
 * the system keyring and what it answered, not the adapter's error record.
 */
export function keyringFailureText(e: unknown): string {
  const { kind, reason } = (typeof e === 'object' && e !== null ? e : {}) as { kind?: unknown; reason?: unknown };
  if (kind === 'policy_violation' && typeof reason === 'string') {
    if (reason.startsWith('keyring_unavailable: '))
      return `the system keyring is unavailable (keyring_unavailable): ${reason.slice('keyring_unavailable: '.length)}`;
    if (reason.startsWith('keyring: ')) return `the system keyring refused (keyring): ${reason.slice('keyring: '.length)}`;
  }
  return errorJson(e);
}

function isCorrupt(e: unknown): boolean {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : errorJson(e);
  return text.includes('encrypted_corrupt');
}

function serialise(c: DbCredentials): string {
  return JSON.stringify(c.db === undefined ? { passphrase: c.passphrase, salt: c.salt } : { passphrase: c.passphrase, salt: c.salt, db: c.db });
}

/** The set-aside copies of files that did not open (without those a repair made). */
function unopened(status: DbStatus): string[] {
  return status.quarantined.filter((name) => !status.repaired.includes(name));
}

export async function openWalletDb(port: WalletDbPort): Promise<OpenedWalletDb> {
  const failures: StorageFailure[] = [];
  const stored = await port.getCreds();
  let creds: DbCredentials | null = null;
  if (stored.ok) {
    creds = parseDbCredentials(stored.value);
    if (!creds) throw new Error('DB credentials in the keyring are malformed — refusing to overwrite them');
  } else if (stored.error.kind !== 'not_found') {
    throw new Error(`Secure store unavailable — cannot read DB credentials: ${keyringFailureText(stored.error)}`);
  }
  const defaultStatus = await port.status(DEFAULT_DB_NAME);

  const save = async (c: DbCredentials) => {
    const r = await port.setCreds(serialise(c));
    if (!r.ok) throw new Error(`Secure store unavailable — cannot save DB credentials: ${keyringFailureText(r.error)}`);
  };

  if (creds) {
    console.info('[bootstrap] DB credentials found in keyring — reusing');
  } else {
    const minted = port.mint();
    if (defaultStatus.exists) {
      const file = fingerprintDbName(minted.salt);
      creds = { ...minted, db: file };
      console.warn(`[bootstrap] No DB credentials in keyring but qarn.db exists — leaving it in place; this installation uses ${file}`);
    } else {
      creds = { passphrase: minted.passphrase, salt: minted.salt };
      console.info('[bootstrap] No DB credentials in keyring — generating fresh');
    }
    await save(creds);
  }

  const inUse = creds.db ?? DEFAULT_DB_NAME;
  let setAsideThisRun = false;

  const openWithQuarantine = async (c: DbCredentials, file: string) => {
    try {
      await port.open(c, file);
      return;
    } catch (e) {
      if (!isCorrupt(e)) throw e;
      const status = await port.status(file);
      // Only copies of files that did not open count: a repair's copy is a file
      // whose entries went into the new one.
      const recent = recentQuarantinedCopy(unopened(status), port.now());
      if (recent) {
        console.error(`[bootstrap] refusing to set ${file} aside again: ${recent} was set aside less than a day ago`);
        throw new Error(
          `The wallet database was already set aside today (${recent}) and the new one does not open either. This installation cannot open a file it created itself: the profile folder or the disk is failing. Back up the app data folder, then move the set-aside copies (*.unreadable-*) out of it or wait a day, and start Qarn again.`,
        );
      }
      // The credentials name this file, so it is this installation's own: damaged,
      // or (a file that begins as a plain database) written without encryption.
      const cause = status.unencrypted ? 'unencrypted' : 'damaged';
      console.warn(`[bootstrap] ${file} does not open with its own credentials (${cause}) — setting it aside, keeping credentials`);
      const copy = await port.quarantine(file);
      failures.push({ reason: 'wallet_db_unreadable', detail: copy, cause });
      setAsideThisRun = true;
      // A second failure here is thrown as it is: the file was just created.
      await port.open(c, file);
    }
  };

  // The file the credentials name is this installation's own, qarn.db included: one
  // that no longer opens with them is set aside and replaced, never taken for a file
  // of another installation (that is only a qarn.db found without credentials).
  await openWithQuarantine(creds, inUse);

  const opened = await port.status(inUse);
  if (opened.recovered) {
    // Found damaged as it opened: what still read is in the new database.
    const { copy, entries, keys } = opened.recovered;
    failures.push({ reason: 'wallet_db_damaged', detail: copy, entries, keys });
    setAsideThisRun = true;
  }
  // What a repair kept is said once, as it happens; its copy is no file that did not open.
  const copies = unopened(opened);
  if (inUse !== DEFAULT_DB_NAME) copies.push(...unopened(defaultStatus));
  const newest = newestQuarantinedCopy(copies);
  if (newest && !setAsideThisRun) failures.push({ reason: 'wallet_db_unreadable', detail: newest });
  if (inUse !== DEFAULT_DB_NAME && defaultStatus.exists) {
    failures.push({ reason: 'wallet_db_foreign', detail: `qarn.db; this installation uses ${inUse}` });
  }
  return { dbName: inUse, creds, failures };
}
