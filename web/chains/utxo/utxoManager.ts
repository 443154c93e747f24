import { z } from '../../core/zod';
import type { NetworkMode } from '../../core/chains/chainAdapter';
import { utxoStorage } from '../../safety/utxoStorage';

/*
 * Coins spent by this wallet's own broadcasts. A broadcast's inputs stay
 * reserved until a provider no longer lists them as unspent (or lists the
 * broadcast's change), so neither a second send nor a restart of the page
 * spends them twice while the first transaction is on its way. The records
 * live in the encrypted database under "utxo-pending:<network>:<mode>".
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
}

/** An output as a provider lists it (the Esplora shape). */
export interface WalletOutput {
  txid: string;
  vout: number;
  value: number;
  status?: { confirmed?: boolean; block_height?: number };
}

/*
 * A record that no provider has shown after this long is dropped: nodes drop
 * an unconfirmed transaction from their pools after two weeks, so its inputs
 * are spendable again.
 */
export const PENDING_MAX_AGE_MS = 14 * 24 * 3600 * 1000;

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
});
const recordsSchema = z.array(recordSchema);

export function pendingStorageKey(network: string, mode: NetworkMode): string {
  return `utxo-pending:${network}:${mode}`;
}

const outpoint = (txid: string, vout: number) => `${txid}:${vout}`;

export class UtxoManager {
  constructor(
    readonly network: string,
    readonly mode: NetworkMode,
    private readonly now: () => number = Date.now,
  ) {}

  private key(): string {
    return pendingStorageKey(this.network, this.mode);
  }

  /** Read at every call, so the records always follow what the storage holds. */
  private load(): PendingBroadcast[] {
    const text = utxoStorage.get(this.key());
    if (text === null) return [];
    try {
      const parsed = recordsSchema.safeParse(JSON.parse(text));
      if (parsed.success) return parsed.data as PendingBroadcast[];
    } catch {
      // fall through
    }
    console.warn(`[utxo] pending broadcasts of ${this.network} are unreadable; starting empty`);
    return [];
  }

  private save(records: PendingBroadcast[]): void {
    utxoStorage.set(this.key(), JSON.stringify(records));
  }

  /** The broadcasts not yet seen on chain. */
  getPendingBroadcasts(): PendingBroadcast[] {
    return this.load();
  }

  /** Records a broadcast; recording the same transaction again replaces the first record. */
  recordBroadcast(txHash: string, from: string, spent: readonly SpentCoin[], changeAddress: string, change: ChangeCoin | null): void {
    if (txHash === '' || spent.length === 0) return;
    const records = this.load().filter((r) => r.txHash !== txHash);
    records.push({
      txHash,
      from,
      spent: spent.map((c) => ({ ...c })),
      changeAddress,
      change: change ? { ...change } : null,
      recordedAt: this.now(),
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
   * once its change output is listed; a record older than two weeks is dropped.
   * Answers the records that were settled.
   */
  reconcileWithApi(address: string, outputs: readonly WalletOutput[]): PendingBroadcast[] {
    const listed = new Set(outputs.map((o) => outpoint(o.txid, o.vout)));
    const records = this.load();
    const keep: PendingBroadcast[] = [];
    const settled: PendingBroadcast[] = [];
    for (const r of records) {
      if (r.from !== address) {
        keep.push(r);
        continue;
      }
      const inputsGone = r.spent.every((c) => !listed.has(outpoint(c.txid, c.vout)));
      const changeSeen = r.change !== null && listed.has(outpoint(r.change.txHash, r.change.vout));
      const expired = this.now() - r.recordedAt > PENDING_MAX_AGE_MS;
      if (inputsGone || changeSeen || expired) settled.push(r);
      else keep.push(r);
    }
    if (settled.length > 0) this.save(keep);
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
