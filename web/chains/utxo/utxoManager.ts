import { z } from '../../core/zod';
import type { NetworkMode } from '../chainAdapter';
import { ensureUtxoKeyRead, utxoStorage } from '../../core/stores/utxoStorage';

/*
 * Coins spent by this wallet's own broadcasts. A broadcast's inputs stay
 * reserved until a provider no longer lists them as unspent (or lists the
 * broadcast's change), so neither a second send nor a restart of the page
 * spends them twice while the first transaction is on its way. The records
 * live in the encrypted database under "utxo-pending:<network>:<mode>", with
 * the signed bytes, so the send page can name the send that holds coins and
 * broadcast exactly those bytes again. A reservation whose coins providers
 * still list as unspent a day later was seen by none of them: it is released
 * with a notice ("utxo-released:<network>:<mode>"), since if it still
 * confirms, a conflicting spend cannot.
 *
 * A record that could not be read (its load failed, or its text does not
 * parse) is never written over: what a write would put there is built on an
 * empty list, and the coins it names would be free to be spent twice. A send
 * asks `pendingReadable` first and stops while it answers false.
 */

export interface SpentCoin {
  txid: string;
  vout: number;
  value: number;
  confirmed: boolean;
  blockHeight?: number;
}

export interface ChangeCoin {
  txHash: string;
  vout: number;
  value: number;
  confirmed: boolean;
}

export interface PendingBroadcast {
  txHash: string;
  from: string;
  spent: SpentCoin[];
  changeAddress: string;
  change: ChangeCoin | null;
  /** When it was recorded (ms since the epoch). */
  recordedAt: number;
  /** The signed transaction as hex, to broadcast the same bytes again. */
  signedHex?: string;
}

/** A reservation released because no provider had seen its transaction. */
export interface ReleasedReservation {
  txHash: string;
  from: string;
  /** The value of the coins it held, base units. */
  value: number;
  recordedAt: number;
  releasedAt: number;
}

/** An output as a provider lists it (the Esplora shape). */
export interface WalletOutput {
  txid: string;
  vout: number;
  value: number;
  status?: { confirmed?: boolean; block_height?: number };
}

/*
 * A reservation whose inputs providers still list as unspent this long after
 * the broadcast is released: none of them has the transaction in its pool,
 * so the coins are frozen for nothing. Should it still confirm, the network
 * confirms only one of two spends of a coin, so nothing is paid twice.
 */
export const RESERVATION_RELEASE_MS = 24 * 3600 * 1000;

const recordSchema = z.object({
  txHash: z.string(),
  from: z.string(),
  spent: z.array(
    z.object({
      txid: z.string(),
      vout: z.number().int().nonnegative(),
      value: z.number(),
      confirmed: z.boolean(),
      blockHeight: z.number().optional(),
    }),
  ),
  changeAddress: z.string(),
  change: z.object({ txHash: z.string(), vout: z.number().int(), value: z.number(), confirmed: z.boolean() }).nullable(),
  recordedAt: z.number(),
  signedHex: z
    .string()
    .regex(/^[0-9a-f]*$/)
    .optional(),
});
const recordsSchema = z.array(recordSchema);
const releasedSchema = z.array(z.object({ txHash: z.string(), from: z.string(), value: z.number(), recordedAt: z.number(), releasedAt: z.number() }));

export function pendingStorageKey(network: string, mode: NetworkMode): string {
  return `utxo-pending:${network}:${mode}`;
}

export function releasedStorageKey(network: string, mode: NetworkMode): string {
  return `utxo-released:${network}:${mode}`;
}

/** The records stored under `key`: none when nothing is stored, null when the text does not parse. */
function readRecords<T>(key: string, schema: z.ZodType<T[]>): T[] | null {
  const text = utxoStorage.get(key);
  if (text === null) return [];
  try {
    const parsed = schema.safeParse(JSON.parse(text));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

const heldUnparsed = new Set<string>();

/** Writes the records of `key`, unless its stored text does not parse: that text stays for the person. */
function writeRecords<T>(key: string, schema: z.ZodType<T[]>, records: T[]): void {
  if (readRecords(key, schema) === null) {
    if (!heldUnparsed.has(key)) {
      heldUnparsed.add(key);
      console.warn(`[utxo] ${key} does not parse; it is kept as stored and not written over`);
    }
    return;
  }
  utxoStorage.set(key, JSON.stringify(records));
}

const outpoint = (txid: string, vout: number) => `${txid}:${vout}`;

export class UtxoManager {
  constructor(
    readonly network: string,
    readonly mode: NetworkMode,
    private readonly now: () => number = () => Date.now(),
  ) {}

  private key(): string {
    return pendingStorageKey(this.network, this.mode);
  }

  /** Read at every call, so the records always follow what the storage holds. */
  private load(): PendingBroadcast[] {
    const records = readRecords(this.key(), recordsSchema);
    if (records !== null) return records as PendingBroadcast[];
    console.warn(`[utxo] pending broadcasts of ${this.network} are unreadable; none is taken into account and their record is kept as stored`);
    return [];
  }

  private save(records: PendingBroadcast[]): void {
    writeRecords(this.key(), recordsSchema, records);
  }

  private loadReleased(): ReleasedReservation[] {
    return readRecords(releasedStorageKey(this.network, this.mode), releasedSchema) ?? [];
  }

  private saveReleased(records: ReleasedReservation[]): void {
    writeRecords(releasedStorageKey(this.network, this.mode), releasedSchema, records);
  }

  /**
   * Whether the pending broadcasts are known: their record was read from the
   * database (read once more now when its load failed) and parses. No coin
   * may be picked while they are not.
   */
  async pendingReadable(): Promise<boolean> {
    return (await ensureUtxoKeyRead(this.key())) && readRecords(this.key(), recordsSchema) !== null;
  }

  /** The address's broadcasts that still hold coins, oldest first. */
  pendingFor(address: string): PendingBroadcast[] {
    return this.load()
      .filter((r) => r.from === address)
      .sort((a, b) => a.recordedAt - b.recordedAt);
  }

  /** The reservations of the address released since the person last dismissed them. */
  releasedFor(address: string): ReleasedReservation[] {
    return this.loadReleased().filter((r) => r.from === address);
  }

  /** Forgets the release notice of a transaction once the person has read it. */
  dismissRelease(txHash: string): void {
    const left = this.loadReleased().filter((r) => r.txHash !== txHash);
    this.saveReleased(left);
  }

  /** The broadcasts not yet seen on chain. */
  getPendingBroadcasts(): PendingBroadcast[] {
    return this.load();
  }

  /** Records a broadcast; recording the same transaction again replaces the first record. */
  recordBroadcast(txHash: string, from: string, spent: readonly SpentCoin[], changeAddress: string, change: ChangeCoin | null, signedHex?: string): void {
    if (txHash === '' || spent.length === 0) return;
    const records = this.load().filter((r) => r.txHash !== txHash);
    records.push({
      txHash,
      from,
      spent: spent.map((c) => ({ ...c })),
      changeAddress,
      change: change ? { ...change } : null,
      recordedAt: this.now(),
      ...(signedHex && /^[0-9a-f]+$/.test(signedHex) ? { signedHex } : {}),
    });
    this.save(records);
  }

  /** The outpoints ("txid:vout") that pending broadcasts of this address spend. */
  reservedOutpoints(address: string): Set<string> {
    const out = new Set<string>();
    for (const r of this.load()) if (r.from === address) for (const c of r.spent) out.add(outpoint(c.txid, c.vout));
    return out;
  }

  /**
   * Settles the address's records against the outputs a provider lists: a
   * record is done once none of its inputs is listed as unspent any more, or
   * once its change output is listed. One whose inputs are still listed a
   * day after the broadcast is released and leaves a notice. Answers the
   * records that were settled or released.
   */
  reconcileWithApi(address: string, outputs: readonly WalletOutput[]): PendingBroadcast[] {
    const listed = new Set(outputs.map((o) => outpoint(o.txid, o.vout)));
    const records = this.load();
    const keep: PendingBroadcast[] = [];
    const settled: PendingBroadcast[] = [];
    const released: ReleasedReservation[] = [];
    for (const r of records) {
      if (r.from !== address) {
        keep.push(r);
        continue;
      }
      const inputsGone = r.spent.every((c) => !listed.has(outpoint(c.txid, c.vout)));
      const changeSeen = r.change !== null && listed.has(outpoint(r.change.txHash, r.change.vout));
      const expired = this.now() - r.recordedAt >= RESERVATION_RELEASE_MS;
      if (inputsGone || changeSeen) settled.push(r);
      else if (expired) {
        settled.push(r);
        released.push({ txHash: r.txHash, from: r.from, value: r.spent.reduce((t, c) => t + c.value, 0), recordedAt: r.recordedAt, releasedAt: this.now() });
      } else keep.push(r);
    }
    if (settled.length > 0) this.save(keep);
    if (released.length > 0) {
      const ids = new Set(released.map((r) => r.txHash));
      this.saveReleased([...this.loadReleased().filter((r) => !ids.has(r.txHash)), ...released]);
    }
    return settled;
  }
}

const managers = new Map<string, UtxoManager>();

/** The UTXO manager of a network and mode. */
export function getUtxoManager(network: string, mode: NetworkMode): UtxoManager {
  const key = `${network}:${mode}`;
  let m = managers.get(key);
  if (!m) {
    m = new UtxoManager(network, mode);
    managers.set(key, m);
  }
  return m;
}
