import { getContainer } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { isProxyAvailable } from '../relay/relayClient';
import { resolveAllAddresses } from './addresses';
import { useEffect } from 'react';
import { MAX_DECIMALS } from '../core/amount/amounts';
import { useSettingsStore } from '../core/stores/settingsStore';
import { NO_PUSH_TOKEN, notificationService, type KnownToken, type PendingDiscovery, type Registration } from './notificationService';
import { useNotificationStore, type DiscoveredToken } from '../core/stores/notificationStore';
import { cachedOwnershipProofs, ownershipProverOf, proveMissingOwnership, type OwnershipProver } from './ownership';

/*
 * Registration of the active wallet's addresses with the relay's
 * notification service, once per wallet and session: the first call for a
 * wallet registers it, later calls answer what that one did (a failed one is
 * tried again at the next call), and `force` registers again regardless.
 * Without a usable relay there is nothing to register with, and the calls
 * answer false.
 */

export interface RegistrationDeps {
  relayAvailable(): boolean;
  activeWalletId(): string | null;
  resolveAddresses(): Promise<Record<string, string>>;
  register(registration: Registration): Promise<boolean>;
}

const defaultDeps: RegistrationDeps = {
  relayAvailable: isProxyAvailable,
  activeWalletId: () => useWalletStore.getState().activeWalletId,
  resolveAddresses: () => resolveAllAddresses(getContainer().signer),
  register: (r) => notificationService.registerOnServer(r),
};

let deps: RegistrationDeps = defaultDeps;
/** Replaces what registration talks to (null restores the real ones) and forgets this session's registrations. */
export function setRegistrationDeps(d: Partial<RegistrationDeps> | null): void {
  deps = d ? { ...defaultDeps, ...d } : defaultDeps;
  registered.clear();
}

/** Wallet id to the registration of this session (running or done). */
const registered = new Map<string, Promise<boolean>>();

async function registerWallet(walletId: string): Promise<boolean> {
  try {
    const addresses = await deps.resolveAddresses();
    if (Object.keys(addresses).length === 0) {
      console.warn(`[registration] no addresses resolved for ${walletId}`);
      return false;
    }
    const ok = await deps.register({ pushToken: NO_PUSH_TOKEN, addresses, walletId });
    if (!ok) console.warn(`[registration] ${walletId} was not registered`);
    return ok;
  } catch (e) {
    console.warn('[registration] failed:', e instanceof Error ? e.message : e);
    return false;
  }
}

export function registerActiveWalletAddresses({ force = false }: { force?: boolean } = {}): Promise<boolean> {
  if (!deps.relayAvailable()) return Promise.resolve(false);
  const walletId = deps.activeWalletId();
  if (!walletId) return Promise.resolve(false);
  const held = registered.get(walletId);
  if (held && !force) return held;
  const run = registerWallet(walletId).then((ok) => {
    // A failed registration is not remembered, so that the next call tries again.
    if (!ok && registered.get(walletId) === run) registered.delete(walletId);
    return ok;
  });
  registered.set(walletId, run);
  return run;
}

/** Registers again whenever the active wallet changes; answers the unsubscribe function. */
export function watchActiveWalletForRegistration(): () => void {
  return useWalletStore.subscribe((s, prev) => {
    if (s.activeWalletId !== prev.activeWalletId && s.activeWalletId !== null) void registerActiveWalletAddresses();
  });
}

/*
 * Push registration and discovery sync, run by the application frame for the
 * session's wallet at once and again whenever the document becomes visible.
 * It registers the wallet's addresses under this installation's "desktop-"
 * push token with the known tokens, the announcing networks and the ownership
 * proofs already made; stores the tokens the relay discovered arriving; then
 * proves the addresses still lacking a proof (at most 40 a call, one proving
 * run at a time across runs) and registers again with them. A cancelled run
 * (wallet change, unmount) stops at its next step.
 */

export interface RegistrationSyncDeps {
  relayAvailable(): boolean;
  resolveAddresses(): Promise<Record<string, string>>;
  knownTokens(networkIds: string[]): Promise<KnownToken[]>;
  notificationsEnabled(): boolean;
  register(registration: Registration): Promise<boolean>;
  fetchDiscoveries(pushToken: string): Promise<PendingDiscovery[]>;
  prover(): OwnershipProver | null;
  newPushToken(): string;
  now(): number;
}

const defaultSyncDeps: RegistrationSyncDeps = {
  relayAvailable: isProxyAvailable,
  resolveAddresses: () => resolveAllAddresses(getContainer().signer),
  knownTokens: async (networkIds) => (await import('./knownTokens')).buildKnownTokens(networkIds),
  notificationsEnabled: () => useSettingsStore.getState().notificationsEnabled,
  register: (r) => notificationService.registerOnServer(r),
  fetchDiscoveries: (token) => notificationService.fetchPendingDiscoveries(token),
  prover: () => ownershipProverOf(getContainer().signer),
  newPushToken: () => `${DESKTOP_PUSH_PREFIX}${crypto.randomUUID()}`,
  now: () => Date.now(),
};

export const DESKTOP_PUSH_PREFIX = 'desktop-';

let syncDeps: RegistrationSyncDeps = defaultSyncDeps;
/** Replaces what the sync talks to (null restores the real ones). */
export function setRegistrationSyncDeps(d: Partial<RegistrationSyncDeps> | null): void {
  syncDeps = d ? { ...defaultSyncDeps, ...d } : defaultSyncDeps;
  proving = false;
}

/** True while some run proves ownership: a second run skips its proving then. */
let proving = false;

export interface SyncRun {
  readonly cancelled: boolean;
}

/** The push token of this installation, made and stored when there is none or it is the placeholder. */
function currentPushToken(d: RegistrationSyncDeps): string {
  const held = useNotificationStore.getState().pushToken;
  if (held && held !== NO_PUSH_TOKEN) return held;
  const made = d.newPushToken();
  useNotificationStore.getState().setPushToken(made);
  return made;
}

/**
 * A discovery as the notification store keeps it. One that names no decimals
 * is refused (and so skipped): a figure made up here would be taken for the
 * token's own by what reads the store. So is one naming more decimals than an
 * amount can be written in, which the token's pages could not show. The
 * adapters count balances and sends of such tokens in the decimals the chain
 * gives, not in this figure.
 */
function discoveredToken(p: PendingDiscovery, now: number): DiscoveredToken {
  if (p.decimals === undefined) throw new Error('the discovery names no decimals');
  if (p.decimals > MAX_DECIMALS) throw new Error(`the discovery names ${p.decimals} decimals`);
  return {
    networkId: p.networkId,
    contractAddress: p.contractAddress,
    symbol: p.symbol,
    name: p.name ?? p.symbol,
    decimals: p.decimals,
    networkMode: p.networkMode === 'testnet' ? 'testnet' : 'mainnet',
    amount: p.amount ?? '0',
    txHash: '',
    discoveredAt: now,
    suspicious: p.suspicious === true,
    ...(p.suspiciousReason !== undefined ? { suspiciousReason: p.suspiciousReason } : {}),
  };
}

/** One registration and discovery sync for a wallet; never throws. */
export async function runRegistrationSync(walletId: string, run: SyncRun = { cancelled: false }): Promise<void> {
  const d = syncDeps;
  try {
    if (!d.relayAvailable()) return;
    const addresses = await d.resolveAddresses();
    if (run.cancelled) return;
    const networks = Object.keys(addresses);
    if (networks.length === 0) return;
    const pushToken = currentPushToken(d);
    const knownTokens = await d.knownTokens(networks);
    if (run.cancelled) return;
    const registration = (): Registration => {
      const enabledChains = d.notificationsEnabled() ? useNotificationStore.getState().enabledChains : Object.fromEntries(networks.map((n) => [n, false]));
      return {
        pushToken,
        addresses,
        knownTokens,
        enabledChains,
        walletId,
        proofs: cachedOwnershipProofs(pushToken, addresses).cached,
      };
    };

    console.info('[App] registering', networks.length, 'addresses with worker');
    const ok = await d.register(registration());
    console.info('[App] address registration', ok ? 'OK' : 'failed');
    if (run.cancelled) return;

    const discoveries = await d.fetchDiscoveries(pushToken);
    if (run.cancelled) return;
    const now = d.now();
    for (const p of discoveries) {
      try {
        useNotificationStore.getState().addDiscoveredToken(discoveredToken(p, now));
      } catch (e) {
        console.warn('[App] a discovered token was skipped:', e instanceof Error ? e.message : e);
      }
    }

    const prover = d.prover();
    if (!prover || proving) return;
    const { missing } = cachedOwnershipProofs(pushToken, addresses);
    if (missing.length === 0) return;
    proving = true;
    let proved: boolean;
    try {
      proved = await proveMissingOwnership({ prover, pushToken, missing });
    } finally {
      proving = false;
    }
    if (!proved || run.cancelled) return;
    await d.register(registration());
  } catch (e) {
    console.warn('[App] registration / discovery sync failed:', e instanceof Error ? e.message : e);
  }
}

/** The frame's effect: a sync for the session's wallet now and each time the document becomes visible. */
export function usePushRegistrationSync(walletId: string | null): void {
  useEffect(() => {
    if (!walletId) return;
    const run = { cancelled: false };
    void runRegistrationSync(walletId, run);
    const onVisible = () => {
      if (document.visibilityState === 'visible' && !run.cancelled) void runRegistrationSync(walletId, run);
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      run.cancelled = true;
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [walletId]);
}
