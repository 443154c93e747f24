import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../platform/container';
import { createStorageBridge, storeSaved } from './storageBridge';
import { useStorageHealthStore } from './storageHealth';
import { capWalletName, useWalletStore, type WalletRecord } from './walletStore';
import { DEFAULT_SETTINGS, useSettingsStore } from './settingsStore';
import { isTestnetMode, setTestnetMode } from './networkMode';
import { unlock, resetSessionRecordForTests } from '../session/sessionRecord';

let host: FakeHost;

async function openDb() {
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
}

function wallet(id: string, name = id): WalletRecord {
  return { id, name, createdAt: 1, isImported: false, avatarEmoji: '🙂', avatarColor: '#26A17B' };
}

beforeEach(async () => {
  host = installFakeHost();
  useWalletStore.setState({ wallets: {}, activeWalletId: null });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  resetSessionRecordForTests();
  setTestnetMode(false);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('storage bridge', () => {
  it('reads null for a missing key, and refuses a write with the record in the message', async () => {
    await openDb();
    const b = createStorageBridge('settings');
    expect(await b.getItem('settings-store')).toBeNull();
    host.handlers.set('storage_set', () => {
      throw { kind: 'sqlite', message: 'full' };
    });
    await expect(b.setItem('settings-store', '{}')).rejects.toThrow('storage.set failed: {"kind":"backend_unavailable","reason":"sqlite: full"}');
    host.handlers.set('storage_remove', () => {
      throw { kind: 'sqlite', message: 'busy' };
    });
    await expect(b.removeItem('settings-store')).rejects.toThrow('storage.remove failed: {"kind":"backend_unavailable","reason":"sqlite: busy"}');
  });

  it('a store writing after "Erase all wallets" is let go quietly: nothing is written and nothing rejects', async () => {
    await openDb();
    const b = createStorageBridge('settings');
    await b.getItem('settings-store');
    const { getContainer } = await import('../platform/container');
    expect((await getContainer().storage.clear()).ok).toBe(true);
    await expect(b.setItem('settings-store', '{"late":true}')).resolves.toBeUndefined();
    expect(host.db.has('settings:settings-store')).toBe(false);
  });

  it('writes a key one write at a time: waiting changes fold into the newest, and an unchanged text is not written again', async () => {
    await openDb();
    const b = createStorageBridge('balance');
    await b.getItem('balance-store');
    const written: string[] = [];
    let release = () => {};
    // Every write notes whether another one of the key was still on its way when it started.
    let onItsWay = 0;
    const overlapped: string[] = [];
    host.handlers.set('storage_set', async (a) => {
      written.push(String(a.value));
      if (onItsWay++ > 0) overlapped.push(String(a.value));
      try {
        if (a.value === 'a') await new Promise<void>((r) => (release = r));
        host.db.set(String(a.key), String(a.value));
        return null;
      } finally {
        onItsWay--;
      }
    });
    const first = b.setItem('balance-store', 'a');
    await vi.waitFor(() => expect(written).toEqual(['a']));
    // The text of a change is made only when its write goes out: the superseded ones never are.
    const made: string[] = [];
    const text = (t: string) => () => (made.push(t), t);
    const later = [b.setItemText('balance-store', text('b')), b.setItem('balance-store', 'c'), b.setItemText('balance-store', text('c'))];
    expect(made).toEqual([]);
    release();
    await Promise.all([first, ...later]);
    expect(made).toEqual(['c']);
    expect(written).toEqual(['a', 'c']);
    expect(overlapped).toEqual([]);
    expect(host.db.get('balance:balance-store')).toBe('c');
    await b.setItem('balance-store', 'c');
    expect(written).toEqual(['a', 'c']);

    // A failed write rejects every change folded into it, and the same text is tried again next time.
    host.handlers.set('storage_set', () => {
      throw { kind: 'sqlite', message: 'disk I/O error' };
    });
    await expect(b.setItem('balance-store', 'd')).rejects.toThrow('storage.set failed');
    host.handlers.set('storage_set', (a) => {
      written.push(String(a.value));
      host.db.set(String(a.key), String(a.value));
      return null;
    });
    await b.setItem('balance-store', 'd');
    expect(host.db.get('balance:balance-store')).toBe('d');

    // A removal after a waiting change wins: the change is never written.
    host.handlers.set('storage_set', async (a) => {
      written.push(String(a.value));
      if (a.value === 'e') await new Promise<void>((r) => (release = r));
      host.db.set(String(a.key), String(a.value));
      return null;
    });
    const e = b.setItem('balance-store', 'e');
    await vi.waitFor(() => expect(written.at(-1)).toBe('e'));
    const f = b.setItem('balance-store', 'f');
    const gone = b.removeItem('balance-store');
    release();
    await Promise.all([e, f, gone]);
    expect(written).not.toContain('f');
    expect(host.db.has('balance:balance-store')).toBe(false);
    host.handlers.set('storage_set', (a) => {
      host.db.set(String(a.key), String(a.value));
      return null;
    });
    await b.setItem('balance-store', 'e');
    expect(host.db.get('balance:balance-store')).toBe('e');
  });

  it('a state that cannot be made into text fails its own write, and the next write goes out', async () => {
    await openDb();
    const b = createStorageBridge('balance');
    await b.getItem('balance-store');
    const unwritable = () => {
      throw new TypeError('Do not know how to serialize a BigInt');
    };
    await expect(b.setItemText('balance-store', unwritable)).rejects.toThrow('BigInt');
    await b.setItem('balance-store', 'after');
    expect(host.db.get('balance:balance-store')).toBe('after');
  });

  it('writes a toggled setting in its envelope once hydrated', async () => {
    await openDb();
    useSettingsStore.getState().toggleHideBalances();
    expect(await storeSaved('settings', 'settings-store')).toBe(false);
    expect(host.db.has('settings:settings-store')).toBe(false);
    await useSettingsStore.persist.rehydrate();
    useSettingsStore.getState().setHideBalances(true);
    expect(await storeSaved('settings', 'settings-store')).toBe(true);
    const stored = JSON.parse(host.db.get('settings:settings-store') ?? 'null');
    expect(stored.version).toBe(2);
    expect(stored.state).toMatchObject({ hideBalances: true, theme: 'dark', posCurrencies: [] });
    expect(Object.keys(stored.state)).not.toContain('toggleTestnet');
  });

  it.each<[string, (saved: string) => string, boolean]>([
    ['a failed read', (saved) => saved, true],
    ['stored text that does not parse', (saved) => saved.slice(0, 40), false],
  ])('%s never lets defaults overwrite what is stored, and is reported', async (_what, stored, readFails) => {
    await openDb();
    useStorageHealthStore.setState({ degraded: false, failures: [] });
    const saved = stored(JSON.stringify({ state: { wallets: { 'wallet-1': wallet('wallet-1') }, activeWalletId: 'wallet-1' }, version: 0 }));
    host.db.set('wallet:wallet-store', saved);
    if (readFails)
      host.handlers.set('storage_get', () => {
        throw { kind: 'sqlite', message: 'database is locked' };
      });
    await useWalletStore.persist.rehydrate();
    useWalletStore.getState().addWallet(wallet('wallet-9'));
    expect(await storeSaved('wallet', 'wallet-store')).toBe(false);
    expect(host.db.get('wallet:wallet-store')).toBe(saved);
    expect(useStorageHealthStore.getState().failures).toContainEqual(expect.objectContaining({ reason: 'store_read_failed', detail: 'wallet:wallet-store' }));
  });

  it('loads version-1 settings without posCurrencies as an empty list', async () => {
    await openDb();
    host.db.set('settings:settings-store', JSON.stringify({ state: { theme: 'light', onboardingComplete: true }, version: 1 }));
    await useSettingsStore.persist.rehydrate();
    expect(useSettingsStore.getState()).toMatchObject({ theme: 'light', onboardingComplete: true, posCurrencies: [], fiatCurrency: 'USD' });
  });
});

describe('wallet store', () => {
  it('keeps the first wallet active and picks the first remaining on removal', () => {
    const s = useWalletStore.getState();
    s.addWallet(wallet('wallet-1'));
    s.addWallet(wallet('wallet-2'));
    s.addWallet(wallet('wallet-3'));
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-1');
    s.removeWallet('wallet-1');
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-2');
    s.removeWallet('wallet-2');
    s.removeWallet('wallet-3');
    expect(useWalletStore.getState().activeWalletId).toBeNull();
  });

  it('cuts names to 30 code points', () => {
    expect(capWalletName('😀'.repeat(31))).toBe('😀'.repeat(30));
    useWalletStore.getState().addWallet(wallet('wallet-1'));
    useWalletStore.getState().renameWallet('wallet-1', 'x'.repeat(40));
    expect(useWalletStore.getState().getActiveWallet()?.name).toBe('x'.repeat(30));
  });
});

describe('settings store', () => {
  it('clamps slippage and adds list items once', () => {
    const s = useSettingsStore.getState();
    s.setSwapSlippageBps(9000);
    s.addPosCurrency('EUR');
    s.addPosCurrency('EUR');
    expect(useSettingsStore.getState()).toMatchObject({ swapSlippageBps: 5000, posCurrencies: ['EUR'] });
  });

  it('turns biometrics off always and never on without a biometric facility', async () => {
    await openDb();
    useSettingsStore.setState({ biometricsEnabled: true });
    expect(await useSettingsStore.getState().setBiometrics(false)).toBe(true);
    await unlock();
    expect(await useSettingsStore.getState().setBiometrics(true)).toBe(false);
    expect(useSettingsStore.getState().biometricsEnabled).toBe(false);
  });

  it('a stored biometric flag from an older store loads as off', async () => {
    await openDb();
    for (const version of [1, 2]) {
      useSettingsStore.setState({ biometricsEnabled: true, onboardingComplete: false });
      await storeSaved('settings', 'settings-store');
      host.db.set('settings:settings-store', JSON.stringify({ state: { biometricsEnabled: true, onboardingComplete: true }, version }));
      await useSettingsStore.persist.rehydrate();
      expect(useSettingsStore.getState()).toMatchObject({ biometricsEnabled: false, onboardingComplete: true, posCurrencies: [] });
    }
  });
});
