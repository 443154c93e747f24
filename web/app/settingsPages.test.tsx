import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installFakeHost } from '../test/fakeHost';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useUpdaterStore, type UpdaterPort, type UpdateHandle } from '../core/updater/updaterStore';
import { APP_VERSION } from '../core/shared/text';
import { Layout } from './Layout';
import { LISTED_NETWORKS, toggledNetworks } from '../onboarding-settings/pages/NetworksPage';
import {
  NetworksSettingsPage,
  POSCurrenciesSettingsPage,
  POS_CURRENCIES_PURPOSE,
  POS_CURRENCY_CHOICES,
} from '../onboarding-settings/settings/PreferencesSettingsPages';
import { SoftwareUpdateSettingsPage } from '../onboarding-settings/settings/SoftwareUpdateSettingsPage';

function show(page: React.ReactNode, frame = false) {
  const path = '/settings/x';
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        {frame ? (
          <Route element={<Layout />}>
            <Route path={path} element={page} />
          </Route>
        ) : (
          <Route path={path} element={page} />
        )}
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  installFakeHost();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useUpdaterStore.getState().reset();
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('networks settings', { timeout: 20_000 }, () => {
  it('lists the networks by their own names, without the hidden one', () => {
    show(<NetworksSettingsPage />);
    const names = within(screen.getByTestId('network-chooser'))
      .getAllByRole('listitem')
      .map((li) => li.textContent);
    expect(names).toHaveLength(22);
    for (const n of ['BNB Smart Chain', 'TON', 'XRP Ledger', 'THORChain', 'NEAR', 'Bitcoin']) expect(names).toContain(n);
    expect(names.join(' ')).not.toMatch(/spark/i);
  });

  it.each([
    ['unticking one of all', [], 'ton', LISTED_NETWORKS.filter((n) => n !== 'ton')],
    ['ticking the last missing one stores all', LISTED_NETWORKS.filter((n) => n !== 'ton'), 'ton', []],
    ['a stored hidden network does not count', ['spark', 'ton', 'xrp'], 'xrp', ['ton']],
    ['unticking the last one is refused', ['ton'], 'ton', null],
  ])('%s', (_name, selected, id, expected) => {
    expect(toggledNetworks(selected as string[], id)).toEqual(expected);
  });

  it('refuses to untick the last network and says why', () => {
    useSettingsStore.setState({ selectedNetworkIds: ['near'] });
    show(<NetworksSettingsPage />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'NEAR' }));
    expect(useSettingsStore.getState().selectedNetworkIds).toEqual(['near']);
    expect(screen.getByTestId('network-chooser-note').textContent).toBe('Keep at least one network on.');
  });

  it('"Use test networks" switches the mode visibly in the frame', () => {
    show(<NetworksSettingsPage />, true);
    expect(screen.queryByTestId('testnet-badge')).toBeNull();
    fireEvent.click(screen.getByTestId('testnet-toggle'));
    expect(useSettingsStore.getState().isTestnet).toBe(true);
    expect(screen.getByTestId('testnet-badge').textContent).toBe('Test networks · coins have no value');
    fireEvent.click(screen.getByTestId('testnet-toggle'));
    expect(screen.queryByTestId('testnet-badge')).toBeNull();
  });
});

describe('software update settings', { timeout: 20_000 }, () => {
  const handle = (version: string): UpdateHandle => ({
    version,
    currentVersion: APP_VERSION,
    body: 'Fixes.',
    date: null,
    download: vi.fn(async () => {}),
    install: vi.fn(async () => {}),
    downloadAndInstall: vi.fn(async () => {}),
  });

  it('shows the version and the updater state, and "Check now" runs a check', async () => {
    const port: UpdaterPort = { check: vi.fn(async () => null), relaunch: vi.fn(async () => {}), bundleType: async () => null };
    show(<SoftwareUpdateSettingsPage />);
    expect(screen.getByText(`Version ${APP_VERSION}`)).toBeTruthy();
    expect(screen.getByTestId('update-state').textContent).toBe('Not checked yet');
    expect(screen.queryByText(/not part of this build/)).toBeNull();
    // The page's own button uses the host port; drive the same store with a fake one.
    await act(() => useUpdaterStore.getState().check(port));
    expect(screen.getByTestId('update-state').textContent).toBe('You are on the latest version');
    await act(() => useUpdaterStore.getState().check({ ...port, check: async () => handle('9.9.9') }));
    expect(screen.getByTestId('update-state').textContent).toBe('Version 9.9.9 is available');
    expect(screen.getByRole('button', { name: 'Install Now' })).toBeTruthy();
    // The notes come from the update server: a direction-changing character shows as its escape.
    await act(() => useUpdaterStore.getState().check({ ...port, check: async () => ({ ...handle('9.9.9'), body: 'Fixes \u202Eexe.txt' }) }));
    expect(screen.getByText(/Fixes/).textContent).toBe('Fixes \\u202Eexe.txt');
  });

  it('"Check now" asks the updater plugin', async () => {
    const host = installFakeHost();
    host.handlers.set('plugin:updater|check', () => null);
    show(<SoftwareUpdateSettingsPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Check now' }));
    await screen.findByText('You are on the latest version');
    expect(host.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(screen.getByTestId('update-last-check').textContent).toMatch(/^Checked at .+: nothing new to install\.$/);
  });

  it('a copy without an update server says so once and then offers no "Check now"', async () => {
    const host = installFakeHost();
    host.handlers.set('plugin:updater|check', () => {
      throw new Error('updater is not available: no endpoints configured');
    });
    show(<SoftwareUpdateSettingsPage />);
    fireEvent.click(screen.getByRole('button', { name: 'Check now' }));
    await screen.findByText('This copy of Qarn Wallet does not update itself');
    expect(screen.getByTestId('update-last-check').textContent).toBe('New versions come from where you got Qarn Wallet.');
    expect(screen.queryByRole('button', { name: 'Check now' })).toBeNull();
  });
});

describe('point-of-sale currencies', () => {
  it('says what the choice is for, and each switch answers to its own currency name', () => {
    show(<POSCurrenciesSettingsPage />);
    expect(screen.getByText(POS_CURRENCIES_PURPOSE)).toBeTruthy();
    for (const code of POS_CURRENCY_CHOICES) {
      const sw = screen.getByRole('switch', { name: code });
      expect(screen.getByText(code).closest('label')?.htmlFor).toBe(sw.id);
    }
    fireEvent.click(screen.getByText('EUR'));
    fireEvent.click(screen.getByText('JPY'));
    fireEvent.click(screen.getByText('EUR'));
    expect(useSettingsStore.getState().posCurrencies).toEqual(['JPY']);
    expect((screen.getByRole('switch', { name: 'JPY' }) as HTMLInputElement).checked).toBe(true);
  });
});
