import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { z } from '../core/zod';
import type { BalanceEntry, ChainAdapter } from './chainAdapter';
import { isSupported } from './chainAdapterFactory';
import { loadAdapter } from './lazyAdapter';
import { getContainer } from '../core/platform/container';
import { signerWalletId } from '../core/session/signingStore';
import { bridgeStorage } from '../core/stores/storageBridge';
import { currentNetworkMode, onNetworkModeChange, type NetworkModeName } from '../core/stores/networkMode';
import { useWalletStore } from '../core/stores/walletStore';

/*
 * Balances of the active wallet per network. Networks are fetched in
 * parallel, fresh ones are skipped, failing ones back off, and no fetch lands
 * once the wallet or the network mode has changed under it.
 */

export const POLL_INTERVAL_MS = 30_000;
export const CACHE_TTL_MS = 60_000;
export const MAX_BACKOFF_MS = 300_000;
export const MANUAL_CACHE_KEY_PREFIX = 'qarn.balance-cache.';

export interface ChainBalances {
  native: BalanceEntry | null;
  tokens: BalanceEntry[];
  address: string;
  updatedAt: number;
}

interface WalletView {
  byChain: Record<string, ChainBalances>;
  lastFetchAt: number;
}

interface BalancePersisted extends WalletView {
  _walletCache: Record<string, WalletView>;
  _activeWalletId: string | null;
  _persistedMode: NetworkModeName | null;
  /**
   * Each wallet's addresses as the signer last derived them, whether or not
   * their balances could be read then: "<wallet>:<mode>" → network → address.
   * Only public data; a read of one counts only when the signer derives it again.
   */
  _knownAddresses: Record<string, Record<string, string>>;
}

export interface BalanceState extends BalancePersisted {
  _isFetching: boolean;
  _pollingInterval: ReturnType<typeof setInterval> | null;
  _queuedFetch: { chainIds: string[]; force: boolean } | null;
  _fetchEpoch: number;
  /** Networks of the running fetch whose answer has not come yet. */
  pendingChains: string[];
  /** The last fetch failure of each network of the active wallet (cleared by its next success). */
  chainErrors: Record<string, string>;
  fetchChains(chainIds: string[], force?: boolean): Promise<void>;
  startPolling(chainIds: string[]): void;
  stopPolling(): void;
  hasCachedData(): boolean;
  invalidateChain(chainId: string): void;
  clearCache(): void;
  forgetWallet(walletId: string): void;
  setActiveWallet(walletId: string | null): void;
  primeBalanceCacheFromStorage(walletId: string | null): Promise<void>;
}

/** Reads a Bitcoin wallet's unspent outputs against pending broadcasts; supplied by the UTXO module. */
export type UtxoReconciler = (adapter: ChainAdapter, address: string) => Promise<void>;
let utxoReconciler: UtxoReconciler | null = null;
export function setBalanceUtxoReconciler(fn: UtxoReconciler | null): void {
  utxoReconciler = fn;
}

/**
 * Networks whose balance read waits for one answer before its next request
 * (TON: each jetton's wallet, then that wallet's balance). The per-network
 * fetches go out together, but the page starts them one after another: these
 * start first, so that the deepest read is not also the last one to start.
 */
const CHAINED_READS: ReadonlySet<string> = new Set(['ton']);

/** `ids` with the chained reads first, the rest in their order. */
export function inStartOrder(ids: readonly string[]): string[] {
  return [...ids.filter((id) => CHAINED_READS.has(id)), ...ids.filter((id) => !CHAINED_READS.has(id))];
}

const addressCache = new Map<string, string>();
const backoff = new Map<string, { failures: number; nextRetryAt: number }>();

type BalancesRead = Awaited<ReturnType<ChainAdapter['getBalances']>>;

/** How long a read made while the PIN was checked may stand in for the fetch after the unlock. */
export const EARLY_READ_TTL_MS = 15_000;

/**
 * Reads started while the vault checks the PIN, of the addresses the wallet
 * showed last time: "<wallet>:<network>" → the address, the epoch and time it
 * was started under, and its read. Only public data is read; a fetch takes a
 * read once, and only for the address the signer derives again.
 */
const earlyReads = new Map<string, { address: string; epoch: number; startedAt: number; read: Promise<BalancesRead> }>();

/** The early read of `address` for this fetch, if one was started under the same epoch and is recent; it is used once. */
function takeEarlyRead(key: string, address: string, epoch: number): Promise<BalancesRead> | null {
  const early = earlyReads.get(key);
  if (!early) return null;
  earlyReads.delete(key);
  const usable = early.address === address && early.epoch === epoch && Date.now() - early.startedAt < EARLY_READ_TTL_MS;
  return usable ? early.read : null;
}

export function backoffDelayMs(failures: number): number {
  return Math.min(30_000 * 2 ** Math.max(0, failures - 1), MAX_BACKOFF_MS);
}

const entrySchema = z.object({
  tokenId: z.string(),
  symbol: z.string(),
  balance: z.string(),
  balanceRaw: z.string(),
  contractAddress: z.string().optional(),
  reserve: z.object({ reserved: z.string(), reservedRaw: z.string(), spendable: z.string(), spendableRaw: z.string() }).optional(),
});
const chainSchema = z.object({
  native: entrySchema.nullable(),
  tokens: z.array(entrySchema),
  address: z.string(),
  updatedAt: z.number(),
});
const knownAddressesSchema = z.record(z.string(), z.string());

function knownAddressKey(walletId: string): string {
  return `${walletId}:${currentNetworkMode()}`;
}

/** The wallet's address on a network as derived at an earlier fetch, if the persisted record holds a well-formed one. */
function knownAddressOf(known: BalancePersisted['_knownAddresses'], walletId: string, networkId: string): string | undefined {
  const r = knownAddressesSchema.safeParse(known?.[knownAddressKey(walletId)]);
  return r.success ? r.data[networkId] : undefined;
}

const manualCacheSchema = z.object({ byChain: z.record(z.string(), chainSchema), lastFetchAt: z.number(), savedAt: z.number() });

function manualCacheKey(walletId: string, mode: NetworkModeName): string {
  return `${MANUAL_CACHE_KEY_PREFIX}${walletId}.${mode}`;
}

async function saveManualCache(walletId: string, view: WalletView, now: number): Promise<void> {
  try {
    const r = await getContainer().storage.set(
      manualCacheKey(walletId, currentNetworkMode()),
      JSON.stringify({ byChain: view.byChain, lastFetchAt: view.lastFetchAt, savedAt: now }),
    );
    if (!r.ok) console.warn('[balance-store] manual cache save failed', r.error.kind);
  } catch (e) {
    console.warn('[balance-store] manual cache save threw', e instanceof Error ? e.message : e);
  }
}

async function loadManualCache(walletId: string): Promise<(WalletView & { savedAt: number }) | null> {
  try {
    const r = await getContainer().storage.get(manualCacheKey(walletId, currentNetworkMode()));
    if (!r.ok) return null;
    const parsed = manualCacheSchema.safeParse(JSON.parse(r.value));
    return parsed.success ? (parsed.data as WalletView & { savedAt: number }) : null;
  } catch (e) {
    console.warn('[balance-store] manual cache load threw', e instanceof Error ? e.message : e);
    return null;
  }
}

/**
 * The address a network of the wallet showed last time: the one its cached
 * view showed, or the one the signer derived at an earlier fetch whose read
 * failed.
 */
function lastShownAddress(walletId: string, networkId: string): string | undefined {
  const s = useBalanceStore.getState();
  const viewed = s._activeWalletId === walletId ? s.byChain[networkId]?.address : undefined;
  return viewed ?? knownAddressOf(s._knownAddresses, walletId, networkId);
}

/**
 * Starts reading the balances of the active wallet's last shown addresses on
 * `networkIds` while the vault checks the PIN (the page waits idle for it), so
 * that the fetch after the unlock finds them answered. Nothing lands here: the
 * fetch takes a read only when the signer derives that same address.
 */
export function readShownBalancesEarly(networkIds: readonly string[]): void {
  const walletId = useWalletStore.getState().activeWalletId;
  if (!walletId) return;
  const epoch = useBalanceStore.getState()._fetchEpoch;
  for (const id of inStartOrder(networkIds)) {
    const key = `${walletId}:${id}`;
    if (!isSupported(id) || earlyReads.has(key)) continue;
    const address = addressCache.get(key) ?? lastShownAddress(walletId, id);
    if (!address) continue;
    const read = loadAdapter(id).then((a) => a.getBalances(address));
    read.catch(() => {}); // taken by the fetch, or dropped
    earlyReads.set(key, { address, epoch, startedAt: Date.now(), read });
  }
}

/** Drops the reads made while a PIN was checked (the PIN was refused, or the session locked). */
export function dropEarlyReads(): void {
  earlyReads.clear();
}

function hasEntries(byChain: Record<string, ChainBalances>): boolean {
  return Object.keys(byChain).length > 0;
}

export const useBalanceStore = create<BalanceState>()(
  persist(
    (set, get) => {
      /** One network of one wallet; the address is derived once per epoch and cached only if nothing moved. */
      async function fetchOne(networkId: string, walletId: string, epoch: number): Promise<ChainBalances> {
        const cacheKey = `${walletId}:${networkId}`;
        let address = addressCache.get(cacheKey);
        // The family's chunk is in before the address is derived from the signer's key.
        const loading = loadAdapter(networkId);
        let read: Promise<BalancesRead> | null = null;
        let earlyRead: Promise<BalancesRead> | null = null;
        if (address === undefined) {
          if (signerWalletId() !== walletId) throw new Error('the signer is held by a signature for another wallet');
          const key = getContainer().signer.getPublicKey(networkId, 0);
          key.catch(() => {}); // awaited below; a chunk that fails first must not leave it unobserved
          // The address this wallet showed last time (from its cached view), or
          // the one the signer derived at an earlier fetch whose read failed, is
          // read at once while the signer derives the key; the read counts only
          // when the signer's address is that same address, otherwise it is dropped.
          const shown = lastShownAddress(walletId, networkId);
          if (shown) {
            earlyRead = takeEarlyRead(cacheKey, shown, epoch);
            read = earlyRead ?? loading.then((a) => a.getBalances(shown));
            read.catch(() => {});
          }
          const adapter = await loading;
          const { publicKey } = await key;
          const derived = adapter.deriveAddress(publicKey);
          // The signer resolves its wallet at call time: cache only when neither
          // the epoch nor the active wallet changed while it answered.
          if (get()._fetchEpoch === epoch && useWalletStore.getState().activeWalletId === walletId && signerWalletId() === walletId) {
            addressCache.set(cacheKey, derived);
            if (knownAddressOf(get()._knownAddresses, walletId, networkId) !== derived) {
              const key = knownAddressKey(walletId);
              const known = get()._knownAddresses;
              const before = knownAddressesSchema.safeParse(known?.[key]);
              set({ _knownAddresses: { ...known, [key]: { ...(before.success ? before.data : {}), [networkId]: derived } } });
            }
          }
          if (derived !== shown) read = earlyRead = null;
          address = derived;
        }
        const adapter = await loading;
        if (read === null) read = earlyRead = takeEarlyRead(cacheKey, address, epoch);
        const early = earlyRead;
        let r = await (read ?? adapter.getBalances(address)).catch((e: unknown) => {
          if (early === null) throw e;
          return null;
        });
        // A read made before the unlock that failed is made again now, as a fetch without one would be.
        if (r === null || (early !== null && !r.ok)) r = await adapter.getBalances(address);
        if (!r.ok) throw r.error;
        backoff.delete(networkId);
        if (networkId === 'bitcoin' && currentNetworkMode() === 'mainnet' && utxoReconciler) {
          try {
            await utxoReconciler(adapter, address);
          } catch {
            // reconciliation is best effort
          }
        }
        return {
          native: r.value.find((e) => !e.contractAddress) ?? null,
          tokens: r.value.filter((e) => !!e.contractAddress),
          address,
          updatedAt: Date.now(),
        };
      }

      return {
        byChain: {},
        lastFetchAt: 0,
        _walletCache: {},
        _activeWalletId: null,
        _persistedMode: null,
        _knownAddresses: {},
        _isFetching: false,
        _pollingInterval: null,
        _queuedFetch: null,
        _fetchEpoch: 0,
        pendingChains: [],
        chainErrors: {},

        async fetchChains(chainIds, force = false) {
          const s = get();
          if (s._isFetching) {
            const q = s._queuedFetch;
            set({
              _queuedFetch: {
                chainIds: [...new Set([...(q?.chainIds ?? []), ...chainIds])],
                force: (q?.force ?? false) || force,
              },
            });
            return;
          }
          const walletId = useWalletStore.getState().activeWalletId;
          if (!walletId) {
            console.warn('[balance-store] no activeWalletId — skipping fetch');
            return;
          }
          // The wallet store moves first and the wallet-scoped stores follow it:
          // a fetch asked in between must not count the previous wallet's
          // balances as this wallet's fresh ones.
          if (get()._activeWalletId !== walletId) get().setActiveWallet(walletId);
          const view = get().byChain;
          const now = Date.now();
          const due = inStartOrder(chainIds).filter((id) => {
            if (!isSupported(id)) return false;
            if (force) return true;
            const entry = view[id];
            if (entry && now - entry.updatedAt < CACHE_TTL_MS) return false;
            const b = backoff.get(id);
            return !(b && now < b.nextRetryAt);
          });
          console.info(`[balance-store] fetch: ${due.length}/${chainIds.length} chains (force=${force}, wallet=${walletId})`);
          if (due.length === 0) {
            set({ lastFetchAt: now });
            return;
          }
          const epoch = s._fetchEpoch;
          set({ _isFetching: true, pendingChains: [...new Set([...s.pendingChains, ...due])] });
          const stillCurrent = () => get()._fetchEpoch === epoch && useWalletStore.getState().activeWalletId === walletId;
          try {
            // Each network lands on screen as soon as it answers, so that the
            // slowest network never holds the others back; the guards of the
            // final landing apply to each one.
            const failed: string[] = [];
            await Promise.all(
              due.map((id) =>
                fetchOne(id, walletId, epoch).then(
                  (entry) => {
                    // One update per landing: every update redraws the screens that show balances.
                    const pendingChains = get().pendingChains.filter((c) => c !== id);
                    if (stillCurrent()) {
                      const { [id]: _gone, ...errors } = get().chainErrors;
                      set({ byChain: { ...get().byChain, [id]: entry }, chainErrors: errors, pendingChains });
                    } else {
                      set({ pendingChains });
                    }
                  },
                  (reason: unknown) => {
                    failed.push(id);
                    const e = reason as { name?: unknown; message?: unknown };
                    const message = String(e?.message ?? reason);
                    // A network that keeps failing the same way is warned of once; its retries go to debug.
                    const repeat = get().chainErrors[id] === message;
                    (repeat ? console.debug : console.warn)(`[balance-store] ${id} fetch failed:`, String(e?.name ?? 'Error'), message);
                    const pendingChains = get().pendingChains.filter((c) => c !== id);
                    set(stillCurrent() ? { chainErrors: { ...get().chainErrors, [id]: message }, pendingChains } : { pendingChains });
                  },
                ),
              ),
            );
            // The entries as landed: the same object, so that the screens showing them are not redrawn for it.
            const merged = get().byChain;
            const activeNow = useWalletStore.getState().activeWalletId;
            if (get()._fetchEpoch !== epoch || activeNow !== walletId) {
              const reason = get()._fetchEpoch !== epoch ? 'the network mode changed' : `the active wallet is now ${activeNow}`;
              console.info(`[balance-store] discard stale fetch started for ${walletId}: ${reason}`);
              return;
            }
            const landedAt = Date.now();
            for (const id of failed) {
              const failures = (backoff.get(id)?.failures ?? 0) + 1;
              backoff.set(id, { failures, nextRetryAt: landedAt + backoffDelayMs(failures) });
            }
            set({ byChain: merged, lastFetchAt: landedAt, _activeWalletId: walletId });
            if (hasEntries(merged)) await saveManualCache(walletId, { byChain: merged, lastFetchAt: landedAt }, landedAt);
          } catch (e) {
            console.error('[balance-store] fetchChains top-level error:', e);
          } finally {
            set({ _isFetching: false, ...(get().pendingChains.length > 0 ? { pendingChains: [] } : {}) });
            const q = get()._queuedFetch;
            if (q) {
              set({ _queuedFetch: null });
              void get().fetchChains(q.chainIds, q.force);
            }
          }
        },

        startPolling(chainIds) {
          get().stopPolling();
          void get().fetchChains(chainIds);
          set({ _pollingInterval: setInterval(() => void get().fetchChains(chainIds), POLL_INTERVAL_MS) });
        },

        stopPolling() {
          const t = get()._pollingInterval;
          if (t !== null) clearInterval(t);
          set({ _pollingInterval: null });
        },

        hasCachedData: () => hasEntries(get().byChain),

        invalidateChain(chainId) {
          backoff.delete(chainId);
          const entry = get().byChain[chainId];
          if (entry) set({ byChain: { ...get().byChain, [chainId]: { ...entry, updatedAt: 0 } } });
        },

        clearCache() {
          get().stopPolling();
          addressCache.clear();
          backoff.clear();
          set((s) => ({ byChain: {}, lastFetchAt: 0, _walletCache: {}, _knownAddresses: {}, _fetchEpoch: s._fetchEpoch + 1, chainErrors: {} }));
        },

        forgetWallet(walletId) {
          for (const k of [...addressCache.keys()]) if (k.startsWith(`${walletId}:`)) addressCache.delete(k);
          set((s) => {
            const cache = { ...s._walletCache };
            delete cache[walletId];
            const known = Object.fromEntries(Object.entries(s._knownAddresses ?? {}).filter(([k]) => !k.startsWith(`${walletId}:`)));
            return s._activeWalletId === walletId
              ? { _walletCache: cache, _knownAddresses: known, byChain: {}, _activeWalletId: null }
              : { _walletCache: cache, _knownAddresses: known };
          });
        },

        setActiveWallet(walletId) {
          const s = get();
          if (walletId === s._activeWalletId) return;
          const cache = { ...s._walletCache };
          if (s._activeWalletId && hasEntries(s.byChain)) cache[s._activeWalletId] = { byChain: s.byChain, lastFetchAt: s.lastFetchAt };
          const target = walletId ? cache[walletId] : undefined;
          set({
            _walletCache: cache,
            _activeWalletId: walletId,
            byChain: target?.byChain ?? {},
            lastFetchAt: target?.lastFetchAt ?? 0,
            chainErrors: {},
          });
        },

        async primeBalanceCacheFromStorage(walletId) {
          const mode = currentNetworkMode();
          const persisted = get()._persistedMode;
          if (persisted && persisted !== mode) {
            console.info(`[balance-store] dropping persisted ${persisted} balances — app is in ${mode}`);
            set({ byChain: {}, lastFetchAt: 0, _walletCache: {}, _persistedMode: null });
          }
          if (!walletId) return;
          const cached = await loadManualCache(walletId);
          if (!cached) {
            console.info(`[balance-store] no manual cache for wallet=${walletId}, dashboard will start empty`);
            return;
          }
          const age = Math.max(0, Math.round((Date.now() - cached.savedAt) / 1000));
          console.info(`[balance-store] primed from manual cache wallet=${walletId} chains=${Object.keys(cached.byChain).length} age=${age}s`);
          const view = { byChain: cached.byChain, lastFetchAt: cached.lastFetchAt };
          set((s) => ({ ...view, _activeWalletId: walletId, _walletCache: { ...s._walletCache, [walletId]: view } }));
        },
      };
    },
    {
      name: 'balance-store',
      storage: bridgeStorage<BalancePersisted>('balance'),
      skipHydration: true,
      partialize: (s) => ({
        byChain: s.byChain,
        lastFetchAt: s.lastFetchAt,
        _walletCache: s._activeWalletId ? { ...s._walletCache, [s._activeWalletId]: { byChain: s.byChain, lastFetchAt: s.lastFetchAt } } : s._walletCache,
        _activeWalletId: s._activeWalletId,
        _persistedMode: currentNetworkMode(),
        _knownAddresses: s._knownAddresses,
      }),
    },
  ),
);

// Balances of one mode are never shown in the other: a switch by the person empties them.
onNetworkModeChange((cause) => {
  if (cause === 'switched') useBalanceStore.getState().clearCache();
});

/**
 * The addresses the store holds of a wallet: those of its views and those the
 * signer derived for it, in either network mode. Only what this device has
 * seen; once a wallet's phrase is deleted nothing else can name them.
 */
export function heldWalletAddresses(walletId: string): Set<string> {
  const s = useBalanceStore.getState();
  const out = new Set<string>();
  const views = [s._walletCache[walletId]?.byChain, s._activeWalletId === walletId ? s.byChain : undefined];
  for (const byChain of views) for (const entry of Object.values(byChain ?? {})) if (entry.address) out.add(entry.address);
  for (const [key, addresses] of Object.entries(s._knownAddresses ?? {})) {
    if (!key.startsWith(`${walletId}:`)) continue;
    const r = knownAddressesSchema.safeParse(addresses);
    if (r.success) for (const a of Object.values(r.data)) out.add(a);
  }
  for (const [key, address] of addressCache) if (key.startsWith(`${walletId}:`)) out.add(address);
  return out;
}

/** The keys of a wallet's per-wallet balance copies, one per network mode. */
export function manualCacheKeysOf(walletId: string): string[] {
  return (['mainnet', 'testnet'] as const).map((mode) => manualCacheKey(walletId, mode));
}

/** The addresses of a wallet's per-wallet balance copies in the database (a copy that cannot be read names none). */
export async function manualCacheAddressesOf(walletId: string): Promise<Set<string>> {
  const out = new Set<string>();
  for (const key of manualCacheKeysOf(walletId)) {
    const r = await getContainer().storage.get(key);
    if (!r.ok) continue;
    try {
      const parsed = manualCacheSchema.safeParse(JSON.parse(r.value));
      if (parsed.success) for (const entry of Object.values(parsed.data.byChain)) if (entry.address) out.add(entry.address);
    } catch {
      // not a copy this store wrote
    }
  }
  return out;
}

/** Forgets the module caches; only tests start a second page life in one process. */
export function resetBalanceModuleForTests(): void {
  addressCache.clear();
  backoff.clear();
  earlyReads.clear();
}
