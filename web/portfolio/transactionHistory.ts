import { Err, Ok, type Result } from '../core/errors/result';
import type { HistoryEntry } from '../core/chains/chainAdapter';
import { getAdapter, getSupportedNetworks } from '../core/chains/chainAdapterFactory';
import { currentNetworkMode, type NetworkModeName } from '../core/stores/networkMode';
import type { HistoryChange } from '../core/services/historyAutoRefresh';
import { initTransactionDb } from './transactionDb';

/*
 * The transaction history of the wallet's addresses, kept in the transaction
 * database. A sync reads a network's newest transactions through its chain
 * adapter, stores what is new or changed and tells its subscribers whether the
 * history advanced and which transactions settled. Records are kept per
 * network mode, network and owning address; the history read by the notifier
 * and the pages comes from memory, loaded once from the database.
 */

export const SYNC_FETCH_LIMIT = 50;
/** Networks that the registry keeps hidden have no history of their own. */
const HIDDEN_NETWORKS = new Set(['spark']);

export interface StoredTransaction extends HistoryEntry {
  id: string;
  kind: 'tx';
  owner: string;
  mode: NetworkModeName;
}

/** Marks that a network's history of an address has been read at least once. */
export interface SyncMark {
  id: string;
  kind: 'synced';
  owner: string;
  mode: NetworkModeName;
  networkId: string;
  at: number;
}

export type TxRecord = StoredTransaction | SyncMark;

/** Where the records live; the transaction database unless a test sets another. */
export interface TxPersistencePort {
  loadAll(): Promise<TxRecord[]>;
  putAll(records: TxRecord[]): Promise<void>;
}

const TX_STORE = 'transactions';

const indexedDbPort: TxPersistencePort = {
  async loadAll() {
    const db = await initTransactionDb();
    if (!db.ok) throw new Error(db.error.message);
    return (await db.value.getAll(TX_STORE)) as TxRecord[];
  },
  async putAll(records) {
    const db = await initTransactionDb();
    if (!db.ok) throw new Error(db.error.message);
    const tx = db.value.transaction(TX_STORE, 'readwrite');
    await Promise.all([...records.map((r) => tx.store.put(r)), tx.done]);
  },
};

let port: TxPersistencePort = indexedDbPort;
export function setTxPersistence(p: TxPersistencePort): void {
  port = p;
}
export function txPersistencePort(): TxPersistencePort {
  return port;
}

/** What one sync of a network found; the auto-refresh reads the same record. */
export type { HistoryChange };

/** Hex addresses compare in lower case; every other form as given. */
function canonicalOwner(address: string): string {
  return /^0x[0-9a-fA-F]+$/.test(address) ? address.toLowerCase() : address;
}

function base64ToHex(text: string): string | null {
  const std = text.replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]{43}=?$/.test(std)) return null;
  try {
    const bin = atob(std.length === 43 ? `${std}=` : std);
    if (bin.length !== 32) return null;
    return [...bin].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}

/** On "ton" the hash as TON hex when it reads as a TON hash; elsewhere unchanged. */
export function canonicalTxHash(networkId: string, hash: string): string {
  if (networkId !== 'ton') return hash;
  if (/^[0-9a-fA-F]{64}$/.test(hash)) return hash.toLowerCase();
  return base64ToHex(hash) ?? hash;
}

/** The key a hash is compared under: canonical, and lower-cased when it is hex. */
function hashKey(networkId: string, hash: string): string {
  const h = canonicalTxHash(networkId, hash);
  return /^(0x)?[0-9a-fA-F]+$/.test(h) ? h.toLowerCase() : h;
}

function slotId(mode: string, networkId: string, owner: string): string {
  return `${mode}:${networkId}:${owner}`;
}

export interface GlobalTransaction {
  networkId: string;
  direction: HistoryEntry['direction'];
  timestamp: number;
  status: HistoryEntry['status'];
  amount: string;
  symbol: string;
  from: string;
  txHash: string;
  tokenId: string | null;
}

export class TransactionHistoryService {
  static #instance: TransactionHistoryService | null = null;
  static getInstance(): TransactionHistoryService {
    TransactionHistoryService.#instance ??= new TransactionHistoryService();
    return TransactionHistoryService.#instance;
  }
  /** Forgets the instance and what it loaded; tests start a second page life with it. */
  static resetInstance(): void {
    TransactionHistoryService.#instance = null;
  }

  #txs = new Map<string, StoredTransaction>();
  #marks = new Map<string, SyncMark>();
  #loaded: Promise<void> | null = null;
  #listeners = new Set<(change: HistoryChange) => void>();
  #inFlight = new Map<string, Promise<Result<{ added: number; settled: string[] }, Error>>>();

  /** Loads the stored records once; a failed load is retried at the next use. */
  #load(): Promise<void> {
    this.#loaded ??= port.loadAll().then(
      (records) => {
        for (const r of records) {
          if (r.kind === 'tx') this.#txs.set(r.id, r);
          else if (r.kind === 'synced') this.#marks.set(r.id, r);
        }
      },
      (e: unknown) => {
        this.#loaded = null;
        throw e;
      },
    );
    return this.#loaded;
  }

  subscribe(listener: (change: HistoryChange) => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  /** Reads the network's newest transactions of the address and stores them; one sync per slot at a time. */
  syncChain(networkId: string, address: string): Promise<Result<{ added: number; settled: string[] }, Error>> {
    const mode = currentNetworkMode();
    const key = slotId(mode, networkId, canonicalOwner(address));
    const running = this.#inFlight.get(key);
    if (running) return running;
    const run = this.#sync(networkId, address, mode).finally(() => this.#inFlight.delete(key));
    this.#inFlight.set(key, run);
    return run;
  }

  async #sync(networkId: string, address: string, mode: NetworkModeName): Promise<Result<{ added: number; settled: string[] }, Error>> {
    const owner = canonicalOwner(address);
    try {
      await this.#load();
      const fetched = await getAdapter(networkId).getTransactions(address, SYNC_FETCH_LIMIT);
      if (!fetched.ok) return Err(fetched.error);
      const changed: TxRecord[] = [];
      const settled: string[] = [];
      let added = 0;
      for (const entry of fetched.value) {
        if (entry.networkId !== networkId || !entry.txHash) continue;
        const id = `${slotId(mode, networkId, owner)}:${hashKey(networkId, entry.txHash)}`;
        const before = this.#txs.get(id);
        if (before && before.status === entry.status && before.timestamp === entry.timestamp) continue;
        if (!before) added++;
        if (entry.status !== 'pending' && (!before || before.status === 'pending')) settled.push(entry.txHash);
        const record: StoredTransaction = { ...entry, id, kind: 'tx', owner, mode };
        this.#txs.set(id, record);
        changed.push(record);
      }
      const mark: SyncMark = { id: `synced:${slotId(mode, networkId, owner)}`, kind: 'synced', owner, mode, networkId, at: Date.now() };
      this.#marks.set(mark.id, mark);
      changed.push(mark);
      try {
        await port.putAll(changed);
      } catch (e) {
        // The history stays in memory for this session; the next sync writes it again.
        console.warn(`[history] ${networkId} could not be stored:`, e instanceof Error ? e.message : e);
      }
      const change: HistoryChange = { networkId, address, advanced: changed.length > 1, settledTxHashes: settled, reconciled: false };
      for (const l of [...this.#listeners]) {
        try {
          l(change);
        } catch (e) {
          console.warn('[history] a listener failed:', e instanceof Error ? e.message : e);
        }
      }
      return Ok({ added, settled });
    } catch (e) {
      return Err(e instanceof Error ? e : new Error(String(e)));
    }
  }

  async hasPendingTransaction(networkId: string, address: string, hash: string): Promise<boolean> {
    await this.#load();
    const id = `${slotId(currentNetworkMode(), networkId, canonicalOwner(address))}:${hashKey(networkId, hash)}`;
    return this.#txs.get(id)?.status === 'pending';
  }

  /** Makes the network's history count as never read, so that the next refill reads it again. */
  invalidateChain(networkId: string): void {
    for (const [id, m] of this.#marks) if (m.networkId === networkId) this.#marks.delete(id);
  }

  /** Whether the address's history of this network has been read at least once in this mode. */
  async hasSynced(networkId: string, address: string, mode: NetworkModeName): Promise<boolean> {
    await this.#load();
    return this.#marks.has(`synced:${slotId(mode, networkId, canonicalOwner(address))}`);
  }

  async getHistory(networkId: string, address: string, { limit }: { limit: number }): Promise<Result<HistoryEntry[], Error>> {
    try {
      await this.#load();
    } catch (e) {
      return Err(e instanceof Error ? e : new Error(String(e)));
    }
    const owner = canonicalOwner(address);
    const mode = currentNetworkMode();
    const list = [...this.#txs.values()]
      .filter((t) => t.mode === mode && t.networkId === networkId && t.owner === owner)
      .sort((a, b) => b.timestamp - a.timestamp)
      .slice(0, Math.max(0, limit));
    return Ok(list.map(({ id: _id, kind: _kind, owner: _owner, mode: _mode, ...entry }) => entry));
  }

  /** The newest stored transactions of these addresses (compared in lower case) in a mode. */
  async recent({ limit, networkMode, walletAddresses }: { limit: number; networkMode: string; walletAddresses: string[] }): Promise<GlobalTransaction[]> {
    await this.#load();
    const owners = new Set(walletAddresses.map((a) => a.toLowerCase()));
    return [...this.#txs.values()]
      .filter((t) => t.mode === networkMode && owners.has(t.owner.toLowerCase()))
      .sort((a, b) => b.timestamp - a.timestamp)
      .slice(0, Math.max(0, limit))
      .map((t) => ({
        networkId: t.networkId,
        direction: t.direction,
        timestamp: t.timestamp,
        status: t.status,
        amount: t.amount,
        symbol: t.symbol,
        from: t.from,
        txHash: t.txHash,
        tokenId: t.tokenId ?? null,
      }));
  }
}

export function getAllTransactionsGlobal(query: { limit: number; networkMode: string; walletAddresses: string[] }): Promise<GlobalTransaction[]> {
  return TransactionHistoryService.getInstance().recent(query);
}

/** The networks whose history may need a first read: every network the registry shows. */
export function historyRefillNetworks(_mode: NetworkModeName): string[] {
  return getSupportedNetworks().filter((n) => !HIDDEN_NETWORKS.has(n));
}

/** True while the address's history of the network has never been read in this mode. */
export async function needsHistoryRefill(networkId: string, address: string, mode: NetworkModeName): Promise<boolean> {
  return !(await TransactionHistoryService.getInstance().hasSynced(networkId, address, mode));
}

/** For each pending network: refill it now with its known address when it needs one, or wait for its address. */
export async function planHistoryRefill({
  pendingNetworks,
  knownAddresses,
  needsRefill,
}: {
  pendingNetworks: string[];
  knownAddresses: Record<string, string>;
  needsRefill: (networkId: string, address: string) => Promise<boolean> | boolean;
}): Promise<{ refill: Record<string, string>; waitFor: string[] }> {
  const refill: Record<string, string> = {};
  const waitFor: string[] = [];
  for (const networkId of pendingNetworks) {
    const address = knownAddresses[networkId];
    if (!address) waitFor.push(networkId);
    else if (await needsRefill(networkId, address)) refill[networkId] = address;
  }
  return { refill, waitFor };
}

/** Reads the planned networks' histories; answers the networks whose read succeeded. */
export async function refillPendingHistory({
  addresses,
  service = TransactionHistoryService.getInstance(),
}: {
  addresses: Record<string, string>;
  service?: Pick<TransactionHistoryService, 'syncChain'>;
}): Promise<{ refilled: string[]; failed: string[] }> {
  const entries = Object.entries(addresses);
  const results = await Promise.all(entries.map(([n, a]) => service.syncChain(n, a)));
  const refilled: string[] = [];
  const failed: string[] = [];
  results.forEach((r, i) => {
    const networkId = entries[i]?.[0] ?? '';
    if (r.ok) refilled.push(networkId);
    else {
      failed.push(networkId);
      console.warn(`[history-refill] ${networkId} not read:`, r.error.message);
    }
  });
  return { refilled, failed };
}
