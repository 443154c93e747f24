import { getContainer } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { isProxyAvailable } from '../relay/relayClient';
import { resolveAllAddresses } from './addresses';
import { NO_PUSH_TOKEN, notificationService, type Registration } from './notificationService';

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
