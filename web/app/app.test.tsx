import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore } from '../core/stores/walletStore';
import { resetSessionRecordForTests } from '../core/session/sessionRecord';
import { resetAuthGuardForTests } from '../onboarding-settings/authGuard';
import { AppShell, startRoutesAtRoot } from './AppShell';
import { App } from './App';
import { sectionFor } from './Layout';

let host: FakeHost;
// The fake signer answers a valid compressed secp256k1 key (the generator point).
const G = '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798';

const MAIN = { 'wallet-1': { id: 'wallet-1', name: 'Main', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } };

async function start(
  path: string,
  vault: { exists: boolean; unlocked: boolean },
  onboardingComplete = true,
  state: unknown = {},
  wallets: Record<string, (typeof MAIN)['wallet-1']> = MAIN,
) {
  host = installFakeHost();
  host.handlers.set('vault_status', () => ({ ...vault, locked_until_ms: null }));
  host.handlers.set('vault_unlock', (a) => {
    if (a.pin !== '123456') throw { kind: 'wrong_pin', attempts_left: 4 };
    return null;
  });
  host.handlers.set('vault_lock', () => null);
  host.handlers.set('signer_get_public_key', () => ({ pubkey_hex: G, address: '' }));
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  resetSessionRecordForTests();
  resetAuthGuardForTests();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, onboardingComplete });
  useWalletStore.setState({ wallets, activeWalletId: Object.keys(wallets)[0] ?? null });
  window.history.pushState(state, '', path);
  render(
    <AppShell strict={false}>
      <App />
    </AppShell>,
  );
}

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => cleanup());

describe('App', () => {
  it('a locked start goes from loading to the lock screen to the wallet frame', async () => {
    await start('/', { exists: true, unlocked: false });
    expect(screen.getByTestId('app-loading').textContent).toBe('Loading...');
    await screen.findByText('Wallet Locked');
    expect(screen.queryByText('Use biometric')).toBeNull();
    const pin = screen.getByTestId('pin-input');
    fireEvent.change(pin, { target: { value: '000000' } });
    await screen.findByText('Wrong PIN. 4 attempts left before a pause.');
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '123456' } });
    // The first wallet frame loads the dashboard's modules too: on a loaded machine that takes a while.
    await screen.findByRole('heading', { name: 'Dashboard' }, { timeout: 15_000 });
    expect(screen.getByTestId('wallet-name').textContent).toBe('Main');
    const nav = screen.getByRole('navigation', { name: 'Main' });
    expect([...nav.querySelectorAll('a')].map((a) => a.textContent)).toEqual(['Dashboard', 'Activity', 'Swap', 'Browser', 'NFTs', 'Settings']);
    expect(host.callsOf('vault_unlock')).toHaveLength(2);
    // A lock request brings the lock screen back and locks the vault.
    act(() => void window.dispatchEvent(new Event('qarn:request-lock')));
    await screen.findByText('Wallet Locked');
    expect(host.callsOf('vault_lock')).toHaveLength(1);
    // The first render of the file also loads the whole interface's modules.
  }, 20_000);

  it('a PIN pause counts down on the clock and keeps the field closed until it ends', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    try {
      await start('/', { exists: true, unlocked: false });
      host.handlers.set('vault_unlock', () => {
        throw { kind: 'locked_out', retry_in_ms: 2500 };
      });
      await screen.findByText('Wallet Locked');
      fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '000000' } });
      await screen.findByText('Too many wrong PINs. Try again in 3 s.');
      expect((screen.getByTestId('pin-input') as HTMLInputElement).disabled).toBe(true);
      act(() => void vi.advanceTimersByTime(1000));
      expect(screen.getByText('Too many wrong PINs. Try again in 2 s.')).toBeTruthy();
      act(() => void vi.advanceTimersByTime(1000));
      expect(screen.getByText('Too many wrong PINs. Try again in 1 s.')).toBeTruthy();
      act(() => void vi.advanceTimersByTime(1000));
      expect(screen.queryByText(/Too many wrong PINs/)).toBeNull();
      const field = screen.getByTestId('pin-input') as HTMLInputElement;
      expect(field.disabled).toBe(false);
      expect(document.activeElement).toBe(field);
      // The next refusal replaces the stale text instead of adding to it.
      host.handlers.set('vault_unlock', () => {
        throw { kind: 'wrong_pin', attempts_left: 4 };
      });
      fireEvent.change(field, { target: { value: '111111' } });
      await screen.findByText('Wrong PIN. 4 attempts left before a pause.');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a pause already running at start shows its countdown at once', async () => {
    await start('/', { exists: true, unlocked: false });
    cleanup();
    resetAuthGuardForTests();
    host.handlers.set('vault_status', () => ({ exists: true, unlocked: false, locked_until_ms: Date.now() + 20_000 }));
    render(
      <AppShell strict={false}>
        <App />
      </AppShell>,
    );
    await screen.findByText(/^Too many wrong PINs\. Try again in (20|19) s\.$/);
    expect((screen.getByTestId('pin-input') as HTMLInputElement).disabled).toBe(true);
  });

  it('the session follows a change of the active wallet and its name', async () => {
    await start('/', { exists: true, unlocked: true });
    await screen.findByRole('heading', { name: 'Dashboard' });
    act(() => useWalletStore.getState().renameWallet('wallet-1', 'Savings'));
    await screen.findByText('Savings');
    act(() => {
      useWalletStore.getState().addWallet({ id: 'wallet-2', name: 'Travel', createdAt: 2, isImported: true, avatarEmoji: '', avatarColor: '' });
      useWalletStore.getState().setActiveWallet('wallet-2');
    });
    await screen.findByText('Travel');
    expect(host.callsOf('signer_get_public_key').at(-1)).toMatchObject({ walletId: 'wallet-2', networkId: 'ethereum' });
  });

  it('routes unknown paths to the dashboard and remote-config to settings', async () => {
    await start('/no/such/page', { exists: true, unlocked: true });
    await screen.findByRole('heading', { name: 'Dashboard' });
    expect(window.location.pathname).toBe('/');
    cleanup();
    await start('/settings/remote-config', { exists: true, unlocked: true });
    await screen.findByRole('heading', { name: 'Settings' });
    expect(window.location.pathname).toBe('/settings');
  });

  it.each([
    ['/index.html?x=1#y', '/?x=1#y'],
    ['/wallet/send', '/wallet/send'],
    ['/index.html/more', '/index.html/more'],
  ])('the routes start at the root when the window opened the shell by name: %s', (from, to) => {
    window.history.replaceState({ kept: true }, '', from);
    startRoutesAtRoot();
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(to);
    expect(window.history.state).toEqual({ kept: true });
  });

  it('without onboarding shows no lock screen and sends unknown paths to the welcome page', async () => {
    await start('/activity', { exists: false, unlocked: false }, false);
    await screen.findByText('Welcome to Qarn');
    expect(window.location.pathname).toBe('/auth/welcome');
    expect(screen.queryByText('Wallet Locked')).toBeNull();
  });

  it('a locked vault shows the lock screen even when onboarding was never marked complete', async () => {
    // An import that failed after the vault was made: no wallet, no onboarding flag.
    await start('/auth/welcome', { exists: true, unlocked: false }, false, {}, {});
    await screen.findByText('Wallet Locked');
    expect(screen.queryByText('Welcome to Qarn')).toBeNull();
    expect(screen.getByText('Forgot PIN?')).toBeTruthy();
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '123456' } });
    await screen.findByText('Welcome to Qarn');
    cleanup();
    // Wallets in the list but the settings flag lost: the unlock opens the wallet.
    await start('/', { exists: true, unlocked: false }, false);
    await screen.findByText('Wallet Locked');
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '123456' } });
    await screen.findByRole('heading', { name: 'Dashboard' });
  });

  it.each([
    ['Create a wallet', 'Your recovery phrase'],
    ['Import a wallet', 'Import a wallet'],
  ])('%s started from the wallets settings goes back to them', async (button, title) => {
    await start('/settings/wallets', { exists: true, unlocked: true });
    host.handlers.set('screen_shield_set', () => null);
    fireEvent.click(await screen.findByRole('button', { name: button }));
    await screen.findByRole('heading', { name: title });
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await screen.findByTestId('wallets-settings-page');
    expect(window.location.pathname).toBe('/settings/wallets');
  });

  it('asks for a PIN when onboarding is complete and no vault exists', async () => {
    await start('/', { exists: false, unlocked: false });
    await screen.findByText('Set up a PIN');
    host.handlers.set('vault_create', () => ({ exists: true, unlocked: true, locked_until_ms: null }));
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '246810' } });
    await screen.findByText('Enter the same PIN again');
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '246810' } });
    await screen.findByRole('heading', { name: 'Dashboard' });
    expect(host.callsOf('vault_create')).toEqual([{ pin: '246810', walletIds: ['wallet-1'] }]);
  });

  it('shows the restore error when the keys cannot be loaded', async () => {
    await start('/', { exists: true, unlocked: true });
    await screen.findByRole('heading', { name: 'Dashboard' });
    cleanup();
    host.handlers.set('signer_get_public_key', () => {
      throw { kind: 'keyring', message: 'locked' };
    });
    resetAuthGuardForTests();
    render(
      <AppShell strict={false}>
        <App />
      </AppShell>,
    );
    const pre = await screen.findByTestId('restore-error');
    expect(pre.textContent).toBe('Could not load the keys for wallet-1. [restore.derive_address · keyring: locked]');
  });

  it('highlights the tab of a wallet page by its navigation section', async () => {
    expect(sectionFor({ section: '/activity' })).toBe('/activity');
    expect(sectionFor({ section: '/nowhere' })).toBe('/');
    expect(sectionFor(null)).toBe('/');
    await start('/wallet/send/usdt-ethereum', { exists: true, unlocked: true }, true, { usr: { section: '/activity' }, key: 'k', idx: 0 });
    await screen.findByRole('heading', { name: 'Send USDT' }, { timeout: 4000 });
    expect(screen.getByRole('link', { name: 'Activity' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('link', { name: 'Dashboard' }).getAttribute('aria-current')).toBeNull();
    cleanup();
    await start('/wallet/send/usdt-ethereum', { exists: true, unlocked: true });
    await screen.findByRole('heading', { name: 'Send USDT' }, { timeout: 4000 });
    expect(screen.getByRole('link', { name: 'Dashboard' }).getAttribute('aria-current')).toBe('page');
    // The send form loads in its own chunk, twice here.
  }, 20_000);
});
