import { Err, Ok, type Result } from '../core/errors/result';
import type { HistoryEntry } from '../chains/chainAdapter';
import { getAdapter, getSupportedNetworks } from '../chains/chainAdapterFactory';
import { currentNetworkMode, type NetworkModeName } from '../core/stores/networkMode';
import { initTransactionDb } from '../core/stores/transactionDb';

/** What one sync of a network found; the auto-refresh reads the same record. */
export interface HistoryChange {
  networkId: string;
  address: string;
  advanced: boolean;
  settledTxHashes: string[];
  reconciled: boolean;
}

/*
 * The transaction history of the wallet's addresses, kept in the transaction
 * database. A sync reads a network's newest transactions through its chain
 * adapter, stores what is new or changed and tells its subscribers whether the
 * history advanced and which transactions settled. Records are kept per
 * network mode, network and owning address; the history read by the notifier
 * and the pages comes from memory, loaded once from the database.
 */

export const SYNC_FETCH_LIMIT = 50;
/** At most this many of a slot's pending transactions have their status looked up in one sync. */
export const PENDING_LOOKUPS_PER_SYNC = 10;
/** Networks that the registry keeps hidden have no history of their own. */
const HIDDEN_NETWORKS = new Set(['spark']);

/**
 * Networks whose adapter cannot read an address's past transactions (public
 * nodes keep no per-address history, or the adapter answers none): their
 * history holds the wallet's own sends, recorded when they are broadcast and
 * settled by looking their status up.
 */
export const OWN_SENDS_ONLY_NETWORKS: ReadonlySet<string> = new Set([
  'ethereum',
  'polygon',
  'arbitrum',
  'bsc',
  'optimism',
  'avalanche',
  'base',
  'polkadot',
  'near',
]);

/** Whether a network's history is read from the chain or holds only the sends made here. */
export function historySourceOf(networkId: string): 'chain' | 'own-sends' {
  return OWN_SENDS_ONLY_NETWORKS.has(networkId) ? 'own-sends' : 'chain';
}

/** A broadcast made by this wallet, as the send flow knows it right after the broadcast. */
export interface OwnSend {
  networkId: string;
  /** The sending address (the wallet's own). */
  address: string;
  txHash: string;
  to: string;
  amount: string;
  amountRaw?: string;
  symbol: string;
  tokenId?: string;
  contractAddress?: string;
  fee?: string;
  explorerUrl?: string;
  /** Unix seconds; now when absent. */
  timestamp?: number;
}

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
  /** Removes records by id; a port without it keeps them (they are matched again at the next sync). */
  removeAll?(ids: string[]): Promise<void>;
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
  async removeAll(ids) {
    const db = await initTransactionDb();
    if (!db.ok) throw new Error(db.error.message);
    const tx = db.value.transaction(TX_STORE, 'readwrite');
    await Promise.all([...ids.map((id) => tx.store.delete(id)), tx.done]);
  },
};

let port: TxPersistencePort = indexedDbPort;
export function setTxPersistence(p: TxPersistencePort): void {
  port = p;
}
export function txPersistencePort(): TxPersistencePort {
  return port;
}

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

/**
 * Networks where a broadcast is known by another hash than the transaction
 * the history later reads (TON: the external message's hash, then the
 * wallet's transaction hash): a pending own send is replaced by the read
 * transaction it became.
 */
export const REKEYED_NETWORKS: ReadonlySet<string> = new Set(['ton']);
/** How far a landed transaction's time may lie from its broadcast's record: TON messages are valid 300 s. */
const REKEY_WINDOW_BEFORE_S = 120;
const REKEY_WINDOW_AFTER_S = 900;

/** A TON account as workchain and hash, from its raw or user-friendly form; null when it reads as neither. */
export function tonAccountKey(address: string): string | null {
  const a = address.trim();
  const raw = /^(-?\d+):([0-9a-fA-F]{64})$/.exec(a);
  if (raw) return `${Number(raw[1])}:${raw[2]!.toLowerCase()}`;
  if (!/^[A-Za-z0-9+/_-]{48}$/.test(a)) return null;
  try {
    const bin = atob(a.replace(/-/g, '+').replace(/_/g, '/'));
    if (bin.length !== 36) return null;
    const wc = (bin.charCodeAt(1) << 24) >> 24;
    let hex = '';
    for (let i = 2; i < 34; i++) hex += bin.charCodeAt(i).toString(16).padStart(2, '0');
    return `${wc}:${hex}`;
  } catch {
    return null;
  }
}

function sameTonAccount(a: string, b: string): boolean {
  const ka = tonAccountKey(a);
  return ka !== null && ka === tonAccountKey(b);
}

/** The key a hash is compared under: canonical, and lower-cased when it is hex. */
function hashKey(networkId: string, hash: string): string {
  const h = canonicalTxHash(networkId, hash);
  return /^(0x)?[0-9a-fA-F]+$/.test(h) ? h.toLowerCase() : h;
}

function slotId(mode: string, networkId: string, owner: string): string {
  return `${mode}:${networkId}:${owner}`;
}

function stripRecord({ id: _id, kind: _kind, owner: _owner, mode: _mode, ...entry }: StoredTransaction): HistoryEntry {
  return entry;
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
  to: string;
  explorerUrl: string;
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
  #ownSendListeners = new Set<(send: { networkId: string; address: string; txHash: string }) => void>();
  #now: () => number = () => Date.now();

  /** Replaces the clock (milliseconds); tests only. */
  setClock(now: () => number): void {
    this.#now = now;
  }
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
      const adapter = getAdapter(networkId);
      const changed: StoredTransaction[] = [];
      const settled: string[] = [];
      let added = 0;
      let readError: Error | null = null;
      const seen = new Set<string>();
      const removed: string[] = [];
      const dropped: string[] = [];
      const fetched = await adapter.getTransactions(address, SYNC_FETCH_LIMIT);
      // A network that cannot read history answers an error or nothing; its
      // history is the own sends recorded here, which is not a failed sync.
      if (!fetched.ok && historySourceOf(networkId) === 'chain') readError = fetched.error;
      if (fetched.ok) {
        {
          for (const entry of fetched.value) {
            if (entry.networkId !== networkId || !entry.txHash) continue;
            const id = `${slotId(mode, networkId, owner)}:${hashKey(networkId, entry.txHash)}`;
            // One transaction is one row: a hash the answer lists again (two pages, two token lists) keeps its first reading,
            // so that the rows do not replace each other at every sync.
            if (seen.has(id)) continue;
            seen.add(id);
            const before = this.#txs.get(id);
            // A failed transaction moved nothing to the wallet: it is never listed as received, and a receipt read
            // earlier that turned out failed goes.
            if (entry.direction === 'received' && entry.status === 'failed') {
              if (before?.direction === 'received') {
                this.#txs.delete(id);
                dropped.push(id);
              }
              continue;
            }
            // A read that writes the amount otherwise replaces the stored text: a token outside the registry is
            // written in its chain's decimals once its adapter has read them, and in the relay's figure before.
            if (before && before.status === entry.status && before.timestamp === entry.timestamp && before.amount === entry.amount) continue;
            if (!before) added++;
            if (entry.status !== 'pending' && (!before || before.status === 'pending')) settled.push(entry.txHash);
            const record: StoredTransaction = { ...entry, id, kind: 'tx', owner, mode };
            this.#txs.set(id, record);
            changed.push(record);
          }
        }
        if (REKEYED_NETWORKS.has(networkId)) {
          for (const r of this.#rekey(mode, networkId, owner, seen, fetched.value)) {
            removed.push(r.id);
            settled.push(r.txHash);
          }
        }
      }
      // Pending transactions the read did not answer for (own sends on networks
      // without history reads, or sends an indexer has not seen yet) are settled
      // by their status.
      const reconciled = await this.#reconcilePending(adapter, mode, networkId, owner, seen);
      for (const r of reconciled) {
        changed.push(r);
        settled.push(r.txHash);
      }
      if (readError) {
        if (changed.length > 0) await this.#store(networkId, changed);
        if (changed.length > 0) this.#emit({ networkId, address, advanced: true, settledTxHashes: settled, reconciled: reconciled.length > 0 });
        return Err(readError);
      }
      const mark: SyncMark = { id: `synced:${slotId(mode, networkId, owner)}`, kind: 'synced', owner, mode, networkId, at: this.#now() };
      this.#marks.set(mark.id, mark);
      await this.#store(networkId, [...changed, mark]);
      if (removed.length + dropped.length > 0) await this.#remove(networkId, [...removed, ...dropped]);
      const wasReconciled = reconciled.length > 0 || removed.length > 0;
      const advanced = changed.length > 0 || removed.length > 0 || dropped.length > 0;
      this.#emit({ networkId, address, advanced, settledTxHashes: settled, reconciled: wasReconciled });
      return Ok({ added, settled });
    } catch (e) {
      return Err(e instanceof Error ? e : new Error(String(e)));
    }
  }

  async #reconcilePending(
    adapter: ReturnType<typeof getAdapter>,
    mode: NetworkModeName,
    networkId: string,
    owner: string,
    seen: ReadonlySet<string>,
  ): Promise<StoredTransaction[]> {
    const pending = [...this.#txs.values()]
      .filter((t) => t.status === 'pending' && t.mode === mode && t.networkId === networkId && t.owner === owner && !seen.has(t.id))
      .sort((a, b) => b.timestamp - a.timestamp)
      .slice(0, PENDING_LOOKUPS_PER_SYNC);
    const looked = await Promise.all(
      pending.map(async (t) => {
        try {
          const r = await adapter.getTransactionStatus(t.txHash);
          if (!r.ok) return null;
          if (r.value.kind === 'confirmed' || r.value.kind === 'failed') {
            const next: StoredTransaction = { ...t, status: r.value.kind };
            this.#txs.set(t.id, next);
            return next;
          }
        } catch (e) {
          console.warn(`[history] ${networkId} status lookup failed:`, e instanceof Error ? e.message : e);
        }
        return null;
      }),
    );
    return looked.filter((t): t is StoredTransaction => t !== null);
  }

  /** Pending own sends of the slot that landed as one of the read transactions: dropped in its favour. */
  #rekey(mode: NetworkModeName, networkId: string, owner: string, seen: ReadonlySet<string>, read: readonly HistoryEntry[]): StoredTransaction[] {
    const claimed = new Set<string>();
    const out: StoredTransaction[] = [];
    const pending = [...this.#txs.values()].filter(
      (t) => t.status === 'pending' && t.mode === mode && t.networkId === networkId && t.owner === owner && !seen.has(t.id) && t.amountRaw !== '',
    );
    for (const p of pending.sort((a, b) => a.timestamp - b.timestamp)) {
      const landed = read.find(
        (e) =>
          !claimed.has(e.txHash) &&
          e.direction !== 'received' &&
          e.amountRaw === p.amountRaw &&
          e.timestamp >= p.timestamp - REKEY_WINDOW_BEFORE_S &&
          e.timestamp <= p.timestamp + REKEY_WINDOW_AFTER_S &&
          sameTonAccount(e.to, p.to),
      );
      if (!landed) continue;
      claimed.add(landed.txHash);
      this.#txs.delete(p.id);
      out.push(p);
    }
    return out;
  }

  async #remove(networkId: string, ids: string[]): Promise<void> {
    try {
      await port.removeAll?.(ids);
    } catch (e) {
      console.warn(`[history] ${networkId} replaced records could not be removed:`, e instanceof Error ? e.message : e);
    }
  }

  async #store(networkId: string, records: TxRecord[]): Promise<void> {
    try {
      await port.putAll(records);
    } catch (e) {
      // The history stays in memory for this session; the next sync writes it again.
      console.warn(`[history] ${networkId} could not be stored:`, e instanceof Error ? e.message : e);
    }
  }

  #emit(change: HistoryChange): void {
    for (const l of [...this.#listeners]) {
      try {
        l(change);
      } catch (e) {
        console.warn('[history] a listener failed:', e instanceof Error ? e.message : e);
      }
    }
  }

  /** Listens for own sends once they are recorded (the auto-refresh follows them up). */
  onOwnSend(listener: (send: { networkId: string; address: string; txHash: string }) => void): () => void {
    this.#ownSendListeners.add(listener);
    return () => void this.#ownSendListeners.delete(listener);
  }

  /**
   * Records a transaction this wallet has just broadcast as pending, so that it
   * shows in the activity list at once, on every network, whether or not the
   * network's history can be read. A hash already recorded is left as it is.
   */
  async recordOwnSend(send: OwnSend): Promise<void> {
    if (!send.txHash || !send.networkId || !send.address) return;
    await this.#load().catch((e: unknown) => {
      console.warn('[history] stored history could not be read before recording a send:', e instanceof Error ? e.message : e);
    });
    const mode = currentNetworkMode();
    const owner = canonicalOwner(send.address);
    const id = `${slotId(mode, send.networkId, owner)}:${hashKey(send.networkId, send.txHash)}`;
    if (!this.#txs.has(id)) {
      const record: StoredTransaction = {
        id,
        kind: 'tx',
        owner,
        mode,
        txHash: send.txHash,
        networkId: send.networkId,
        from: send.address,
        to: send.to,
        amount: send.amount,
        amountRaw: send.amountRaw ?? '',
        symbol: send.symbol,
        ...(send.tokenId ? { tokenId: send.tokenId } : {}),
        ...(send.contractAddress ? { contractAddress: send.contractAddress } : {}),
        timestamp: send.timestamp ?? Math.floor(this.#now() / 1000),
        status: 'pending',
        fee: send.fee ?? '',
        blockNumber: 0,
        explorerUrl: send.explorerUrl ?? '',
        direction: canonicalOwner(send.to) === owner ? 'self' : 'sent',
      };
      this.#txs.set(id, record);
      await this.#store(send.networkId, [record]);
      this.#emit({ networkId: send.networkId, address: send.address, advanced: true, settledTxHashes: [], reconciled: false });
    }
    for (const l of [...this.#ownSendListeners]) {
      try {
        l({ networkId: send.networkId, address: send.address, txHash: send.txHash });
      } catch (e) {
        console.warn('[history] an own-send listener failed:', e instanceof Error ? e.message : e);
      }
    }
  }

  /**
   * Deletes every stored transaction and sync mark of the owners `gone` picks
   * (the addresses of a removed wallet), in memory and in the database, in
   * every mode. Throws when the records cannot be read or deleted.
   */
  async forgetOwners(gone: (owner: string) => boolean): Promise<number> {
    await this.#load();
    const ids: string[] = [];
    for (const map of [this.#txs, this.#marks] as Map<string, TxRecord>[]) {
      for (const [id, r] of map) {
        if (!gone(r.owner)) continue;
        map.delete(id);
        ids.push(id);
      }
    }
    if (ids.length === 0) return 0;
    if (!port.removeAll) throw new Error('the history store cannot delete records');
    await port.removeAll(ids);
    return ids.length;
  }

  /** A stored transaction of these addresses by its hash, in the current mode (any network unless given). */
  async findTransaction(hash: string, walletAddresses: string[], networkId?: string): Promise<HistoryEntry | null> {
    await this.#load();
    const mode = currentNetworkMode();
    const owners = new Set(walletAddresses.map((a) => a.toLowerCase()));
    for (const t of this.#txs.values()) {
      if (t.mode !== mode || (networkId && t.networkId !== networkId) || !owners.has(t.owner.toLowerCase())) continue;
      if (hashKey(t.networkId, t.txHash) === hashKey(t.networkId, hash)) return stripRecord(t);
    }
    return null;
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

  /** When the address's history of this network was last read in the current mode (milliseconds), or null. */
  async lastSyncedAt(networkId: string, address: string): Promise<number | null> {
    await this.#load();
    return this.#marks.get(`synced:${slotId(currentNetworkMode(), networkId, canonicalOwner(address))}`)?.at ?? null;
  }

  /** The service's clock, in milliseconds. */
  now(): number {
    return this.#now();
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
    return Ok(list.map(stripRecord));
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
        to: t.to,
        explorerUrl: t.explorerUrl,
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
  needsRefill = () => true,
  service = TransactionHistoryService.getInstance(),
}: {
  addresses: Record<string, string>;
  /** Asked again right before each read: a network read meanwhile (by a sync of its own) is not read twice. */
  needsRefill?: (networkId: string, address: string) => Promise<boolean> | boolean;
  service?: Pick<TransactionHistoryService, 'syncChain'>;
}): Promise<{ refilled: string[]; failed: string[] }> {
  const entries: Array<[string, string]> = [];
  for (const [n, a] of Object.entries(addresses)) if (await needsRefill(n, a)) entries.push([n, a]);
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
