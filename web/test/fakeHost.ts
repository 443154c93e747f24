import { setHostBridge, type HostBridge } from '../core/platform/hostBridge';
import { resetContainerForTests } from '../core/platform/container';
import { resetStorageBridgeForTests } from '../core/stores/storageBridge';
import pkg from '../package.json';

/*
 * An in-memory stand-in for the native core behind the page's bridge: the
 * encrypted database, the credential store and a signer, with every call
 * recorded. Handlers can be replaced per test.
 */

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  bridge: HostBridge;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  db: Map<string, string>;
  keyring: Map<string, string>;
  handlers: Map<string, Handler>;
  emit(event: string, payload: unknown): void;
  callsOf(name: string): Array<Record<string, unknown>>;
}

export function createFakeHost(): FakeHost {
  const db = new Map<string, string>();
  const keyring = new Map<string, string>();
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: FakeHost['calls'] = [];
  let opened: string | null = null;
  const handlers = new Map<string, Handler>([
    [
      'storage_init',
      (a) => {
        if (opened !== null) throw { kind: 'already_initialized' };
        opened = String(a.dbName);
        return null;
      },
    ],
    ['storage_get', (a) => db.get(String(a.key)) ?? null],
    [
      'storage_set',
      (a) => {
        db.set(String(a.key), String(a.value));
        return null;
      },
    ],
    [
      'storage_remove',
      (a) => {
        db.delete(String(a.key));
        return null;
      },
    ],
    ['storage_all_keys', () => [...db.keys()]],
    [
      'storage_close',
      () => {
        opened = null;
        return null;
      },
    ],
    ['secure_key_storage_class', () => 'software_keystore'],
    ['secure_key_has', (a) => keyring.has(String(a.account))],
    [
      'secure_key_set',
      (a) => {
        keyring.set(String(a.account), String(a.secret));
        return null;
      },
    ],
    [
      'secure_key_get',
      (a) => {
        const v = keyring.get(String(a.account));
        if (v === undefined) throw { kind: 'not_found' };
        return v;
      },
    ],
    [
      'secure_key_remove',
      (a) => {
        keyring.delete(String(a.account));
        return null;
      },
    ],
    ['biometric_is_available', () => false],
    ['biometric_enrolled_kinds', () => []],
    [
      'biometric_authenticate',
      () => {
        throw { kind: 'hardware_unavailable' };
      },
    ],
    ['signer_get_public_key', (a) => ({ pubkey_hex: `02${String(a.walletId).replace(/\D/g, '').padStart(64, '0')}`, address: '' })],
    ['signing_permit_reset', () => null],
    ['security_debugger_present', () => false],
    ['plugin:log|log', () => null],
    ['plugin:os|platform', () => 'linux'],
    ['plugin:os|version', () => '6.1.0'],
    ['plugin:app|version', () => pkg.version],
  ]);
  const bridge: HostBridge = {
    async invoke(name, args = {}) {
      calls.push({ name, args });
      const h = handlers.get(name);
      if (!h) throw `Command ${name} not found`;
      await Promise.resolve();
      return h(args);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  return {
    bridge,
    calls,
    db,
    keyring,
    handlers,
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    callsOf(name) {
      return calls.filter((c) => c.name === name).map((c) => c.args);
    },
  };
}

/** Installs a fresh fake host as the page's bridge and forgets the previous page life. */
export function installFakeHost(): FakeHost {
  const host = createFakeHost();
  resetContainerForTests();
  resetStorageBridgeForTests();
  setHostBridge(host.bridge);
  return host;
}
