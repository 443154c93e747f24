import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import { bytesToHex } from '@noble/hashes/utils.js';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../../core/platform/container';
import { useWalletStore, type WalletRecord } from '../../core/stores/walletStore';
import { ImportPage } from '../pages/ImportPage';
import { WalletsSettingsPage } from './WalletsSettingsPage';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
// The well-known Ethereum address of account 0 of that phrase.
const PHRASE_ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const PHRASE_PUBKEY = bytesToHex(HDKey.fromMasterSeed(mnemonicToSeedSync(PHRASE)).derive("m/44'/60'/0'/0/0").publicKey!);

let host: FakeHost;
const wallet = (id: string, name: string, createdAt: number): WalletRecord => ({ id, name, createdAt, isImported: true, avatarEmoji: '', avatarColor: '' });

async function show(page: React.ReactNode, path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={path} element={page} />
        <Route path="/" element={<p>home</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  host.handlers.set('signer_get_public_key', (a) => ({
    pubkey_hex: a.walletId === 'wallet-2' ? PHRASE_PUBKEY : `02${'79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798'}`,
    address: '',
  }));
  host.handlers.set('wallet_index_sync', (a) => a.walletIds);
  useWalletStore.setState({ wallets: { 'wallet-1': wallet('wallet-1', 'Main', 1), 'wallet-2': wallet('wallet-2', 'Savings', 2) }, activeWalletId: 'wallet-1' });
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('wallets settings', { timeout: 20_000 }, () => {
  it('lists each wallet with its address', async () => {
    await show(<WalletsSettingsPage />, '/settings/wallets');
    await waitFor(() =>
      expect(screen.getAllByTestId('wallet-address').map((e) => e.textContent)).toEqual(['0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf', PHRASE_ADDRESS]),
    );
  });

  it('renames on Enter and puts the old name back on Escape', async () => {
    await show(<WalletsSettingsPage />, '/settings/wallets');
    const [first] = screen.getAllByTestId('wallet-name-input') as HTMLInputElement[];
    first!.focus();
    fireEvent.change(first!, { target: { value: 'Daily' } });
    fireEvent.keyDown(first!, { key: 'Enter' });
    expect(useWalletStore.getState().wallets['wallet-1']?.name).toBe('Daily');
    first!.focus();
    fireEvent.change(first!, { target: { value: 'Oops' } });
    fireEvent.keyDown(first!, { key: 'Escape' });
    expect(useWalletStore.getState().wallets['wallet-1']?.name).toBe('Daily');
  });

  it('asks by name before removing, and a cancelled native confirmation is a neutral note', async () => {
    host.handlers.set('wallet_seed_delete', () => {
      throw { kind: 'declined' };
    });
    await show(<WalletsSettingsPage />, '/settings/wallets');
    const row = screen.getAllByTestId('wallet-row')[1]!;
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    expect(within(row).getByTestId('remove-confirm').textContent).toContain('Remove "Savings" from this computer?');
    expect(host.callsOf('wallet_seed_delete')).toHaveLength(0);
    fireEvent.click(within(row).getByRole('button', { name: 'Remove Savings' }));
    const note = await within(row).findByTestId('wallet-note');
    expect(note.textContent).toBe('Nothing was deleted: you cancelled the confirmation.');
    expect(note.getAttribute('data-tone')).toBe('neutral');
    expect(note.getAttribute('role')).toBe('status');
    expect(useWalletStore.getState().wallets['wallet-2']).toBeDefined();
  });
});

describe('removing a wallet whose data cannot all be deleted', { timeout: 20_000 }, () => {
  it('says on the page which parts stayed, and leaves what could not be read as stored', async () => {
    const grants = JSON.stringify({ state: { grants: [{ origin: 'https://app.example', walletId: 'wallet-1', grantedAt: 1 }] }, version: 0 });
    host.db.set('dapp-permissions:dapp-permissions', grants);
    host.db.set(
      'dapp:dapp-store',
      JSON.stringify({ state: { sessions: [{ topic: 't1', walletId: 'wallet-1', peerName: 'One', peerUrl: 'https://one.example' }] }, version: 0 }),
    );
    host.db.set('qarn.balance-cache.wallet-1.mainnet', JSON.stringify({ byChain: {}, lastFetchAt: 1, savedAt: 1 }));
    const get = host.handlers.get('storage_get')!;
    host.handlers.set('storage_get', (a) => {
      if (a.key === 'dapp-permissions:dapp-permissions') throw { kind: 'sqlite', message: 'database is locked' };
      return get(a);
    });
    host.handlers.set('wallet_seed_delete', () => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await useWalletStore.persist.rehydrate();
    useWalletStore.setState({
      wallets: { 'wallet-1': wallet('wallet-1', 'Main', 1), 'wallet-2': wallet('wallet-2', 'Savings', 2) },
      activeWalletId: 'wallet-1',
    });

    await show(<WalletsSettingsPage />, '/settings/wallets');
    const row = screen.getAllByTestId('wallet-row')[0]!;
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    fireEvent.click(within(row).getByRole('button', { name: 'Remove Main' }));

    // WalletConnect is not running, so the session could not be ended; the grants could not be read.
    const note = await screen.findByTestId('wallet-data-left');
    expect(note.textContent).toBe(
      '"Main" was removed, but some of its data could not be deleted from this computer: site permissions, WalletConnect connections.',
    );
    expect(screen.getAllByTestId('wallet-row').map((r) => r.dataset.walletId)).toEqual(['wallet-2']);
    expect(host.db.get('dapp-permissions:dapp-permissions')).toBe(grants);
    expect(host.db.has('qarn.balance-cache.wallet-1.mainnet')).toBe(false);
    expect(host.db.get('dapp:dapp-store')).not.toContain('wallet-1');
  });
});

describe('importing a phrase that is already a wallet', { timeout: 20_000 }, () => {
  beforeEach(() => {
    host.handlers.set('onboarding_find_wallet_with_phrase', (a) => ({ wallet_id: (a.words as string[]).join(' ') === PHRASE ? 'wallet-2' : null }));
  });

  it('says so, stores nothing and offers to switch to it', async () => {
    await show(<ImportPage />, '/auth/import');
    fireEvent.change(screen.getByTestId('import-phrase'), { target: { value: PHRASE } });
    fireEvent.click(screen.getByRole('button', { name: 'Import wallet' }));
    const note = await screen.findByTestId('import-duplicate');
    expect(note.textContent).toContain('This recovery phrase is already in Qarn as the wallet "Savings".');
    // The native core compares the phrase with the listed wallets' own.
    expect(host.callsOf('onboarding_find_wallet_with_phrase')).toEqual([{ words: PHRASE.split(' '), walletIds: ['wallet-1', 'wallet-2'] }]);
    expect(host.callsOf('secure_key_set')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Switch to Savings' }));
    await screen.findByText('home');
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-2');
  });

  it('goes on with a phrase no wallet holds', async () => {
    await show(<ImportPage />, '/auth/import');
    const other = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
    fireEvent.change(screen.getByTestId('import-phrase'), { target: { value: other } });
    fireEvent.click(screen.getByRole('button', { name: 'Import wallet' }));
    await waitFor(() => expect(host.callsOf('secure_key_set')).toHaveLength(1));
    expect(screen.queryByTestId('import-duplicate')).toBeNull();
  });

  it('keeps the typed words when storing the wallet fails, for another try', async () => {
    host.handlers.set('vault_status', () => ({ exists: true, unlocked: true, locked_until_ms: 0 }));
    host.handlers.set('onboarding_import_mnemonic', () => {
      throw { kind: 'storage', message: 'keyring unavailable' };
    });
    await show(<ImportPage />, '/auth/import');
    const other = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
    fireEvent.change(screen.getByTestId('import-phrase'), { target: { value: other } });
    fireEvent.click(screen.getByRole('button', { name: 'Import wallet' }));
    await screen.findByTestId('onboarding-error');
    expect((screen.getByTestId('import-phrase') as HTMLTextAreaElement).value).toBe(other);
    expect(screen.getByRole('button', { name: 'Import wallet' }).hasAttribute('disabled')).toBe(false);
  });
});
