import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../platform/container';
import { isSessionActive, isSessionValid, LAST_ACTIVE_KEY, lock, resetSessionRecordForTests, SESSION_LOCK_KEY, unlock } from './sessionRecord';
import { closeScope, openScope, openSigningScope, signerWalletId, signingHoldMs, signingScopeRefusal, useSigningStore, rearmScope } from './signingStore';
import { useWalletStore } from '../stores/walletStore';

let host: FakeHost;
const MIN = 60_000;

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  resetSessionRecordForTests();
  useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
});

describe('session record', () => {
  it('unlock writes both records; the idle limit locks and writes', async () => {
    await unlock(1000);
    expect([host.db.get(SESSION_LOCK_KEY), host.db.get(LAST_ACTIVE_KEY)]).toEqual(['false', '1000']);
    expect(await isSessionActive(5 * MIN, 1000 + 5 * MIN)).toBe(true);
    expect(isSessionValid(5 * MIN, 1001 + 5 * MIN)).toBe(false);
    expect(await isSessionActive(5 * MIN, 1001 + 5 * MIN)).toBe(false);
    expect(host.db.get(SESSION_LOCK_KEY)).toBe('true');
  });

  it('a clock set back locks in memory without writing', async () => {
    await unlock(10 * MIN);
    host.calls.length = 0;
    expect(await isSessionActive(5 * MIN, 10 * MIN - 60 * MIN)).toBe(false);
    expect(host.callsOf('storage_set')).toHaveLength(0);
    expect(await isSessionActive(5 * MIN, 10 * MIN)).toBe(false);
  });

  it('reads the stored record; a missing last-active time counts as now', async () => {
    host.db.set(SESSION_LOCK_KEY, 'false');
    expect(isSessionValid()).toBe(false);
    expect(await isSessionActive(5 * MIN, 123)).toBe(true);
    resetSessionRecordForTests();
    await lock();
    resetSessionRecordForTests();
    expect(await isSessionActive(5 * MIN, 123)).toBe(false);
  });
});

describe('signing scopes', () => {
  it('the scope wallet wins over the active wallet until the scope ends', () => {
    useWalletStore.setState({ activeWalletId: 'wallet-2' });
    const id = openScope('wallet-1', 1000 + 150_000);
    expect(signerWalletId('wallet-1', 1000)).toBe('wallet-1');
    expect(signingScopeRefusal(1000)).toBe('Wait for the signature in progress to finish.');
    expect(signingHoldMs(1000)).toBe(150_000);
    rearmScope(id, 1000 + 60_000 + 30_000);
    expect(signingHoldMs(1000)).toBe(90_000);
    expect(signerWalletId('wallet-1', 1000 + 90_001)).toBe('wallet-2');
    expect(useSigningStore.getState().scopes).toEqual([]);
    const second = openScope('wallet-1', 5000);
    closeScope(second);
    expect(openSigningScope(0)).toBeNull();
    useWalletStore.setState({ activeWalletId: null });
    expect(signerWalletId('wallet-1', 0)).toBe('wallet-1');
  });
});
