import { createProxyFetch } from '../../relay/proxyFetch';
import { useConnectivityStore } from '../../relay/connectivity';
import { buildPublicConfig, setPublicConfig } from '../../relay/publicConfig';
import { isProxyAvailable, onProxyRouteChange, proxyFetch, refreshRelayStatus } from '../../relay/relayClient';
import { resetSigningPermits } from '../../signing/permits';
import { setMnemonicStorage } from '../../signing/mnemonicStorage';
import { initUtxoStorage } from '../../core/stores/utxoStorage';
import { registerWalletScopedStore } from '../../core/stores/walletScope';
import { useUserTokensStore } from '../../core/stores/userTokens';
import '../../core/stores/permissionLog';
import { useBrowserStore } from '../../dapp/browserStore';
import { useDappPermissionStore } from '../../dapp/dappPermissions';
import { useSwapStore } from '../../swap/swapStore';
import { useRejectedTokensStore } from '../../portfolio/rejectedTokensStore';
import { startExtraTokens } from '../../portfolio/extraTokens';
import '../../portfolio/addressBookStore';
import '../../portfolio/remoteConfigStore';
import { addStorageFailure, removeStorageFailure, reportStorageFailure, settleWithin, WRITES_FAILING } from '../../core/stores/storageHealth';
import {
  initTransactionDb,
  setBalanceStateAccessor,
  setNotificationBackfillPort,
  setPriceStateAccessor,
  setSettingsStateAccessor,
} from '../../core/stores/transactionDb';
import { priceStoreAccessor } from '../../portfolio/priceService';
import { setTxPersistence, txPersistencePort } from '../../portfolio/transactionHistory';
import { useNotificationStore } from '../../core/stores/notificationStore';
import { initWC, isWCReady } from '../../dapp/walletConnect';
import { getAdapter, hasAdapterFor } from '../../chains/chainAdapterFactory';
import '../../chains/families';
import { callCommand } from '../../core/platform/commands';
import { getContainer, initDesktopStorage, registerDesktopAdapters } from '../../core/platform/container';
import { DEFAULT_WALLET_ID } from '../../core/platform/adapters/signer';
import { readDamageReport, SQLCipherStorageAdapter } from '../../core/platform/adapters/storage';
import { errorJson, listen } from '../../core/platform/hostBridge';
import { signerWalletId } from '../../core/session/signingStore';
import { useBalanceStore } from '../../chains/balanceStore';
import { followNetworkMode, useSettingsStore } from '../../core/stores/settingsStore';
import { useWalletStore } from '../../core/stores/walletStore';
import { registerPersistedStore } from '../../core/stores/persistedStores';
import { DB_CREDS_KEY, mintDbCredentials, openWalletDb, readDbStatus } from './walletDb';
import { whileKeyringAnswers, type KeyringWaitOptions } from './keyringWait';

export const TX_DB_INIT_TIMEOUT_MS = 10_000;
export const WC_INIT_WARN_AFTER_MS = 8_000;

registerPersistedStore('settings', useSettingsStore);
registerPersistedStore('wallet', useWalletStore);
registerPersistedStore('balance', useBalanceStore);

/**
 * The test hooks of an automation build (the end-to-end harness and the
 * benchmarks drive the page through them). They load once the first screen has
 * rendered, beside start-up rather than in its path, so that a test build starts
 * as a shipped one does; the harness waits for them to be there.
 */
export async function installTestHooks(): Promise<void> {
  if (import.meta.env.VITE_QARN_AUTOMATION !== '1') return;
  await Promise.all([
    import('../../relay/testHooks').then((m) => m.installRelayTestHooks()),
    import('../chainTestHooks').then((m) => m.installChainTestHooks()),
    import('../../dapp/testHooks').then((m) => m.installWalletConnectTestHooks()),
    import('../../send/testHooks').then((m) => m.installSponsorTestHooks()),
  ]);
}

/** What the storage reports of its own health goes to the storage notice. */
function wireStorageHealth(): void {
  const { storage } = getContainer();
  if (!(storage instanceof SQLCipherStorageAdapter)) return;
  storage.setHealthSink({
    damageReplaced: ({ copy, entries, keys }) => addStorageFailure({ reason: 'wallet_db_damaged', detail: copy, entries, keys }),
    writesFailing: (reason) => addStorageFailure({ reason: WRITES_FAILING, detail: reason }),
    writesSaved: () => removeStorageFailure(WRITES_FAILING),
  });
  // The native side's background check of the file found it damaged and replaced it.
  void listen('storage://damaged', (payload) => {
    const report = readDamageReport({ recovered: payload });
    if (report) void storage.damageFound(report);
  }).catch((e: unknown) => console.warn('[storage] the damage event is not heard:', errorJson(e)));
}

async function openDatabase(keyringWait: KeyringWaitOptions | null): Promise<void> {
  const { secureKey, storage } = getContainer();
  const waiting = <T>(call: () => Promise<T>) => (keyringWait ? whileKeyringAnswers(call, keyringWait) : call());
  const { failures } = await openWalletDb({
    getCreds: () => waiting(() => secureKey.get(DB_CREDS_KEY)),
    setCreds: (json) => waiting(() => secureKey.set(DB_CREDS_KEY, json, { requireBiometric: false })),
    status: async (dbName) => {
      try {
        return readDbStatus(await callCommand('storage_db_status', { dbName }));
      } catch (e) {
        console.warn('[bootstrap] could not read wallet database status:', errorJson(e));
        return readDbStatus(null);
      }
    },
    open: async (creds, dbName) => {
      await initDesktopStorage({ passphrase: creds.passphrase, saltHex: creds.salt, dbName });
    },
    quarantine: (dbName) => callCommand('storage_quarantine', { dbName }),
    mint: mintDbCredentials,
    now: () => Date.now(),
  });
  for (const f of failures) {
    if (f.reason === 'wallet_db_damaged' && storage instanceof SQLCipherStorageAdapter) {
      storage.noteDamageReport({ copy: f.detail, entries: f.entries ?? 0, keys: f.keys ?? 0 });
    }
    addStorageFailure(f);
  }
}

function wireMnemonicStorage(): void {
  const { secureKey } = getContainer();
  setMnemonicStorage({
    async hwSet(account, secret) {
      const r = await secureKey.set(account, secret, { requireBiometric: false });
      if (!r.ok) throw new Error(`mnemonic storage set failed: ${errorJson(r.error)}`);
    },
    async hwGet(account) {
      const r = await secureKey.get(account);
      if (r.ok) return r.value;
      if (r.error.kind === 'not_found') return null;
      throw new Error(`mnemonic storage get failed: ${errorJson(r.error)}`);
    },
    async hwDelete(account) {
      const r = await secureKey.remove(account);
      if (!r.ok && r.error.kind !== 'not_found') throw new Error(`mnemonic storage delete failed: ${errorJson(r.error)}`);
    },
    migrateFromSecureStore: async () => false,
    deleteLegacyMnemonic: async () => {},
  });
}

/** Waits at most TX_DB_INIT_TIMEOUT_MS for the transaction database's open, started earlier. */
async function openTransactionDb(opening: ReturnType<typeof initTransactionDb>): Promise<void> {
  const r = await settleWithin(opening, TX_DB_INIT_TIMEOUT_MS);
  let failure: string | null = null;
  if (r.status === 'timeout') failure = 'transaction-db did not open within 10s';
  else if (r.status === 'rejected') failure = r.error instanceof Error ? r.error.message : String(r.error);
  else if (!r.value.ok) failure = r.value.error.message;
  if (failure !== null) {
    console.warn('[bootstrap] transaction-db init failed:', failure);
    await reportStorageFailure(failure);
  }
}

function wireAccessors(): void {
  setPriceStateAccessor(priceStoreAccessor());
  setBalanceStateAccessor({
    getChainBalance(network) {
      const e = useBalanceStore.getState().byChain[network];
      if (!e) return null;
      const view = (t: NonNullable<typeof e.native>) => ({
        balance: t.balance,
        contractAddress: t.contractAddress ?? null,
        tokenId: t.tokenId,
        symbol: t.symbol,
        balanceRaw: t.balanceRaw,
      });
      return { native: e.native ? view(e.native) : null, tokens: e.tokens.map(view), address: e.address, updatedAt: e.updatedAt };
    },
  });
  setSettingsStateAccessor({ isTestnet: () => useSettingsStore.getState().isTestnet });
  setTxPersistence(txPersistencePort());
  setNotificationBackfillPort({
    requestReBackfill: (chain, address, mode) => {
      if (!isProxyAvailable()) return;
      void proxyFetch('backfill', '/re-trigger', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ chain, address, mode }),
      }).catch(() => {});
    },
  });
}

function startWalletConnect(): void {
  void (async () => {
    try {
      const started = await settleWithin(initWC(buildPublicConfig().wcProjectId), WC_INIT_WARN_AFTER_MS);
      if (started.status === 'timeout') {
        console.warn('[bootstrap] WalletConnect init did not finish within 8s — running without it until it does');
      } else if (started.status === 'rejected') {
        console.warn('[bootstrap] WalletConnect init failed:', started.error);
      } else {
        console.info(isWCReady() ? '[bootstrap] WalletConnect ready' : '[bootstrap] WalletConnect unavailable for this session');
      }
    } catch (e) {
      console.warn('[bootstrap] WalletConnect init failed:', e);
    }
  })();
}

/**
 * Creates the adapter of every enabled network once, so that a broken one is
 * logged early. Creating one is cheap (its family's chunk loads on first use),
 * and the registry comes in its own chunk, so start-up does not wait for it.
 */
function warmUpAdapters(): Promise<void> {
  return import('../../chains/registry')
    .then(({ getEnabledNetworks }) => {
      warmUp(getEnabledNetworks().map((n) => n.id));
    })
    .catch((e: unknown) => console.warn('[bootstrap] adapter warm-up did not start:', e instanceof Error ? e.message : e));
}

/**
 * The warm-up over the given networks. Networks whose family has no adapter in
 * this build yet are named together in one line, not one warning each.
 */
export function warmUp(ids: readonly string[]): void {
  const missing: string[] = [];
  for (const id of ids) {
    if (!hasAdapterFor(id)) {
      missing.push(id);
      continue;
    }
    try {
      getAdapter(id);
    } catch (e) {
      console.warn(`[bootstrap] adapter ${id} failed to warm up:`, e instanceof Error ? e.message : e);
    }
  }
  if (missing.length > 0) console.info(`[bootstrap] no adapter in this build yet for ${missing.length} networks: ${missing.join(', ')}`);
}

export interface BootstrapHooks {
  /**
   * Starts what start-up does not wait for (enrolment, adapter warm-up,
   * WalletConnect); by default at once. The page holds them until its first render.
   */
  background?: (task: () => void) => void;
  /** Shows the waiting screen while the keyring takes long to answer for the database credentials. */
  keyringWait?: KeyringWaitOptions;
}

/** Brings the platform, the database and the background services up, in the one order that works. */
export async function bootstrapDesktop(hooks: BootstrapHooks = {}): Promise<void> {
  const background = hooks.background ?? ((task: () => void) => task());
  const nativeFetch = globalThis.fetch.bind(globalThis);
  globalThis.fetch = createProxyFetch({
    nativeFetch,
    invokeProxy: (req) => callCommand('proxy_fetch', { req }),
    connectivity: {
      recordFailure: (f) => useConnectivityStore.getState().recordFailure(f),
      recordSuccess: (h) => useConnectivityStore.getState().recordSuccess(h),
    },
  });
  console.info('[bootstrap] global fetch now goes through the native proxy');

  // The permit reset goes out first and the transaction database (the page's
  // own IndexedDB, beside the encrypted database) starts opening now; the steps
  // in between need neither answer, so start-up waits for each only where it
  // always did: the database at its step, the reset before start-up ends, so
  // still before anything can ask for a signature.
  const permitsReset = resetSigningPermits();
  const txDbOpening = initTransactionDb();
  await registerDesktopAdapters({ walletId: () => signerWalletId(DEFAULT_WALLET_ID) });
  wireStorageHealth();
  await openDatabase(hooks.keyringWait ?? null);
  await initUtxoStorage(getContainer().storage);
  wireMnemonicStorage();

  setPublicConfig(buildPublicConfig());
  refreshRelayStatus();
  onProxyRouteChange(({ base, onFallback }) => useConnectivityStore.getState().setFallbackRoute(onFallback ? base : null));
  background(
    () =>
      void import('../../relay/installation')
        .then((m) => m.initInstallationCredential())
        .catch((e: unknown) => console.warn('[installation] enrollment failed to start', e)),
  );

  followNetworkMode();

  registerWalletScopedStore({ name: 'balance', setActiveWallet: (id) => useBalanceStore.getState().setActiveWallet(id) });
  registerWalletScopedStore({ name: 'swap', setActiveWallet: (id) => useSwapStore.getState().setActiveWallet(id) });
  registerWalletScopedStore({ name: 'notification', setActiveWallet: (id) => useNotificationStore.getState().setActiveWallet(id) });
  registerWalletScopedStore({ name: 'rejected-tokens', setActiveWallet: (id) => useRejectedTokensStore.getState().setActiveWallet(id) });
  startExtraTokens();

  useWalletStore.subscribe((s, prev) => {
    for (const id of Object.keys(prev.wallets)) {
      if (Object.hasOwn(s.wallets, id)) continue;
      useBalanceStore.getState().forgetWallet(id);
      useSwapStore.getState().forgetWallet(id);
      useNotificationStore.getState().forgetWallet(id);
      useUserTokensStore.getState().forgetWallet(id);
      useRejectedTokensStore.getState().forgetWallet(id);
      useBrowserStore.getState().forgetWallet(id);
      useDappPermissionStore.getState().forgetWallet(id);
    }
  });

  await openTransactionDb(txDbOpening);
  wireAccessors();

  background(() => void warmUpAdapters());
  background(startWalletConnect);
  await permitsReset;
}
