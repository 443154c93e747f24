import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { DEFAULT_SETTINGS, followNetworkMode, useSettingsStore } from '../core/stores/settingsStore';
import { isTestnetMode, setTestnetMode } from '../core/stores/networkMode';
import { resetSessionRecordForTests } from '../core/session/sessionRecord';
import { useBalanceStore } from './balanceStore';
import { getAdapter, registerAdapterFamily } from './chainAdapterFactory';
import type { ChainAdapter } from './chainAdapter';

// A change of network mode reaches the adapters and the balances through the mode's listeners.

let host: FakeHost;

async function openDb() {
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
}

beforeEach(() => {
  host = installFakeHost();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  resetSessionRecordForTests();
  setTestnetMode(false);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('network mode changes', () => {
  it('settings loaded after the adapters warmed up switch the mode and make fresh adapters', async () => {
    await openDb();
    registerAdapterFamily('ton', (id) => ({ networkId: id }) as unknown as ChainAdapter);
    const stop = followNetworkMode();
    const warmed = getAdapter('ton');
    host.db.set('settings:settings-store', JSON.stringify({ state: { isTestnet: true }, version: 2 }));
    await useSettingsStore.persist.rehydrate();
    expect(isTestnetMode()).toBe(true);
    const fresh = getAdapter('ton');
    expect(fresh).not.toBe(warmed);
    // An unrelated change keeps the adapters.
    useSettingsStore.getState().setTheme('light');
    expect(getAdapter('ton')).toBe(fresh);
    stop();
  });

  it('toggleTestnet switches the mode, empties balances and makes fresh adapters', () => {
    registerAdapterFamily('ton', (id) => ({ networkId: id }) as unknown as ChainAdapter);
    const before = getAdapter('ton');
    useBalanceStore.setState({ byChain: { ton: { native: null, tokens: [], address: 'a', updatedAt: 1 } }, lastFetchAt: 5 });
    useSettingsStore.getState().toggleTestnet();
    expect(isTestnetMode()).toBe(true);
    expect(useSettingsStore.getState().isTestnet).toBe(true);
    expect(useBalanceStore.getState()).toMatchObject({ byChain: {}, lastFetchAt: 0 });
    expect(getAdapter('ton')).not.toBe(before);
  });
});
