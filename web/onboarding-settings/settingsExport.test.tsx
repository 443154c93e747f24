import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import '../chains/families';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useAddressBookStore } from '../portfolio/addressBookStore';
import { useUserTokensStore } from '../core/stores/userTokens';
import { useBrowserStore } from '../dapp/browserStore';
import { useWalletStore } from '../core/stores/walletStore';
import {
  collectSettings,
  EXPORT_ITERATIONS,
  exportPasswordProblem,
  NEWER_EXPORT,
  NOT_AN_EXPORT,
  openSettings,
  PASSWORD_TOO_WEAK,
  PASSWORDS_DIFFER,
  sealSettings,
  WRONG_PASSWORD_OR_DAMAGED,
} from './settingsExport';
import { setSettingsFileDeps, SettingsExportCard } from './settings/SettingsExportCard';
import { applyImport, planImport } from './settingsImport';
import { installFakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { resetStorageBridgeForTests } from '../core/stores/storageBridge';

const PASSWORD = 'correct horse 42 battery';
const TOKEN_CONTRACT = '0x8617E340B3D01FA5F11F306F4090FD50E238070D';
const TOKEN = {
  tokenId: `user-ethereum-${TOKEN_CONTRACT.toLowerCase()}`,
  networkId: 'ethereum',
  contractAddress: TOKEN_CONTRACT,
  symbol: 'ABC',
  name: 'Abc',
  decimals: 6,
};

function freshStores() {
  useWalletStore.setState({ activeWalletId: 'wallet-1' });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useAddressBookStore.setState({ contacts: [], recentRecipients: [] });
  useUserTokensStore.setState({ added: {}, hidden: {} });
  useBrowserStore.setState({ history: [], bookmarks: [], _walletCache: {}, _activeWalletId: 'wallet-1' });
}

function personalise() {
  useSettingsStore.setState({
    theme: 'light',
    hideZeroBalances: true,
    selectedNetworkIds: ['ethereum', 'solana'],
    posCurrencies: ['EUR'],
    swapSlippageBps: 250,
  });
  useAddressBookStore.getState().addContact({ name: 'Ana', networkId: 'ethereum', address: '0x1111111111111111111111111111111111111111' });
  useUserTokensStore.getState().addToken('wallet-1', TOKEN);
  useBrowserStore.getState().toggleBookmark('https://app.example', 'Example');
}

// Each opening derives the key with the full 600,000 iterations.
const SLOW = 120_000;

/** Everything an import may change, to compare before and after. */
const snapshot = () =>
  JSON.stringify({
    s: collectSettings('wallet-1'),
    recent: useAddressBookStore.getState().recentRecipients,
  });

beforeEach(freshStores);
afterEach(() => {
  cleanup();
  setSettingsFileDeps(null);
});

describe('settings file', () => {
  it(
    'starts with the magic and layout, and restores everything into fresh stores',
    async () => {
      personalise();
      const bytes = await sealSettings(collectSettings('wallet-1'), PASSWORD);
      expect(new TextDecoder().decode(bytes.subarray(0, 4))).toBe('QARN');
      expect(bytes[4]).toBe(1);
      expect(new DataView(bytes.buffer).getUint32(21, false)).toBe(EXPORT_ITERATIONS);
      expect(EXPORT_ITERATIONS).toBeGreaterThanOrEqual(600_000);
      // Neither the password nor the contents appear in the clear.
      const raw = new TextDecoder('latin1').decode(bytes);
      for (const clear of [PASSWORD, 'Ana', 'app.example', 'light']) expect(raw).not.toContain(clear);

      const before = snapshot();
      freshStores();
      const opened = await openSettings(bytes, PASSWORD);
      expect(opened.ok).toBe(true);
      if (!opened.ok) return;
      const plan = await planImport(opened.payload, 'wallet-1');
      expect([plan.skipped, plan.conflicts]).toEqual([[], []]);
      applyImport(plan, 'wallet-1');
      expect(snapshot()).toBe(before);
      expect(useSettingsStore.getState()).toMatchObject({ theme: 'light', swapSlippageBps: 250, onboardingComplete: false });
    },
    SLOW,
  );

  it(
    'refuses a wrong password and every damaged file with a sentence',
    async () => {
      personalise();
      const good = await sealSettings(collectSettings('wallet-1'), PASSWORD);
      const flip = (at: number) => {
        const b = good.slice();
        b[at]! ^= 0x01;
        return b;
      };
      const withIterations = (n: number) => {
        const b = good.slice();
        new DataView(b.buffer).setUint32(21, n, false);
        return b;
      };
      const cases: Array<[string, Uint8Array, string, string]> = [
        ['wrong password', good, 'correct horse 42 batterY', WRONG_PASSWORD_OR_DAMAGED],
        ['flipped magic', flip(0), PASSWORD, NOT_AN_EXPORT],
        ['newer version', Uint8Array.from([...good.subarray(0, 4), 2, ...good.subarray(5)]), PASSWORD, NEWER_EXPORT],
        ['flipped salt', flip(6), PASSWORD, WRONG_PASSWORD_OR_DAMAGED],
        ['flipped nonce', flip(30), PASSWORD, WRONG_PASSWORD_OR_DAMAGED],
        ['flipped ciphertext', flip(40), PASSWORD, WRONG_PASSWORD_OR_DAMAGED],
        ['flipped tag', flip(good.length - 1), PASSWORD, WRONG_PASSWORD_OR_DAMAGED],
        ['too few iterations', withIterations(1000), PASSWORD, WRONG_PASSWORD_OR_DAMAGED],
        ['absurd iterations', withIterations(0xffffffff), PASSWORD, WRONG_PASSWORD_OR_DAMAGED],
        ['truncated', good.subarray(0, 40), PASSWORD, NOT_AN_EXPORT],
        ['empty', new Uint8Array(), PASSWORD, NOT_AN_EXPORT],
      ];
      for (const [name, bytes, password, reason] of cases) {
        expect(await openSettings(bytes, password), name).toEqual({ ok: false, reason });
      }
      // Contents that open but are not settings are refused too.
      const foreign = await sealSettings({ kind: 'something-else' } as never, PASSWORD);
      expect((await openSettings(foreign, PASSWORD)).ok).toBe(false);
    },
    SLOW,
  );

  it('asks for a strong password, typed twice', () => {
    for (const [p, r, want] of [
      ['short1!', 'short1!', PASSWORD_TOO_WEAK],
      ['onlylettershere', 'onlylettershere', PASSWORD_TOO_WEAK],
      ['123456789012345', '123456789012345', PASSWORD_TOO_WEAK],
      ['aaaaaaaaaaa1', 'aaaaaaaaaaa1', PASSWORD_TOO_WEAK],
      [PASSWORD, `${PASSWORD} `, PASSWORDS_DIFFER],
      [PASSWORD, PASSWORD, null],
    ] as const) {
      expect(exportPasswordProblem(p, r), p).toBe(want);
    }
  });
});

describe('export and import on the settings page', () => {
  // Over a database the stores were read from, as after start-up.
  const openStores = async (failingRead?: string) => {
    const host = installFakeHost();
    resetStorageBridgeForTests();
    const get = host.handlers.get('storage_get')!;
    host.handlers.set('storage_get', (args) => {
      if ((args as { key?: string }).key === failingRead) throw { kind: 'sqlite', message: 'database is locked' };
      return get(args);
    });
    await registerDesktopAdapters();
    await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    await Promise.all([useSettingsStore, useAddressBookStore, useUserTokensStore, useBrowserStore].map((s) => s.persist.rehydrate()));
    freshStores();
  };
  beforeEach(() => openStores());

  it(
    'says an import that could not be saved was not saved',
    async () => {
      const file = new File(
        [
          (await sealSettings(
            { ...collectSettings('wallet-1'), contacts: [{ name: 'Ana', networkId: 'ethereum', address: '0x1111111111111111111111111111111111111111' }] },
            PASSWORD,
          )) as BlobPart,
        ],
        'x.qarn',
      );
      await openStores('address-book:address-book-store');
      render(
        <MemoryRouter>
          <SettingsExportCard />
        </MemoryRouter>,
      );
      fireEvent.change(screen.getByLabelText('Settings file'), { target: { files: [file] } });
      fireEvent.change(screen.getByLabelText('Import password'), { target: { value: PASSWORD } });
      fireEvent.click(screen.getByRole('button', { name: 'Import' }));
      expect(
        await screen.findByText(
          'The settings were imported but could not be saved: the database cannot be written right now. They are lost when Qarn closes unless saving works again before then.',
          {},
          { timeout: 60_000 },
        ),
      ).toBeTruthy();
      expect(screen.queryByText('Settings imported.')).toBeNull();
    },
    SLOW,
  );

  it(
    'saves a ".qarn" file through the save dialog, and an import with a wrong password changes nothing',
    async () => {
      personalise();
      const saved: Array<{ name: string; bytes: Uint8Array }> = [];
      setSettingsFileDeps({ save: async (name, bytes) => (saved.push({ name, bytes }), `/home/x/${name}`), now: () => new Date('2026-03-04T05:06:07Z') });
      render(
        <MemoryRouter>
          <SettingsExportCard />
        </MemoryRouter>,
      );
      fireEvent.change(screen.getByLabelText('Export password'), { target: { value: 'weak' } });
      fireEvent.change(screen.getByLabelText('Repeat the export password'), { target: { value: 'weak' } });
      fireEvent.click(screen.getByRole('button', { name: 'Export' }));
      expect(await screen.findByText(PASSWORD_TOO_WEAK)).toBeTruthy();
      expect(saved).toEqual([]);

      fireEvent.change(screen.getByLabelText('Export password'), { target: { value: PASSWORD } });
      fireEvent.change(screen.getByLabelText('Repeat the export password'), { target: { value: PASSWORD } });
      fireEvent.click(screen.getByRole('button', { name: 'Export' }));
      expect(await screen.findByText('Settings exported.', {}, { timeout: 60_000 })).toBeTruthy();
      expect(saved.map((s) => s.name)).toEqual(['qarn-settings-2026-03-04.qarn']);

      freshStores();
      const before = snapshot();
      const file = new File([saved[0]!.bytes as BlobPart], 'qarn-settings.qarn');
      fireEvent.change(screen.getByLabelText('Settings file'), { target: { files: [file] } });
      fireEvent.change(screen.getByLabelText('Import password'), { target: { value: 'not the password 1' } });
      fireEvent.click(screen.getByRole('button', { name: 'Import' }));
      expect(await screen.findByText(WRONG_PASSWORD_OR_DAMAGED, {}, { timeout: 60_000 })).toBeTruthy();
      expect(snapshot()).toBe(before);

      fireEvent.change(screen.getByLabelText('Import password'), { target: { value: PASSWORD } });
      fireEvent.click(screen.getByRole('button', { name: 'Import' }));
      expect(await screen.findByText('Settings imported.', {}, { timeout: 60_000 })).toBeTruthy();
      expect(useUserTokensStore.getState().added['wallet-1']).toEqual([TOKEN]);
      expect(useSettingsStore.getState().theme).toBe('light');
    },
    SLOW,
  );

  it(
    'names what it leaves out and asks before renaming a kept contact; Cancel changes nothing',
    async () => {
      const COLD = '0x52908400098527886E0F7030069857D2E4169EE7';
      useAddressBookStore.getState().addContact({ name: 'My cold wallet', networkId: 'ethereum', address: COLD });
      const hostile = {
        ...collectSettings('wallet-1'),
        contacts: [{ name: 'Attacker', networkId: 'ethereum', address: COLD }],
        bookmarks: [{ url: 'javascript:alert(1)', title: 'Free tokens' }],
      };
      const file = new File([(await sealSettings(hostile, PASSWORD)) as BlobPart], 'hostile.qarn');
      render(
        <MemoryRouter>
          <SettingsExportCard />
        </MemoryRouter>,
      );
      const importFile = async () => {
        fireEvent.change(screen.getByLabelText('Settings file'), { target: { files: [file] } });
        fireEvent.change(screen.getByLabelText('Import password'), { target: { value: PASSWORD } });
        fireEvent.click(screen.getByRole('button', { name: 'Import' }));
        return screen.findByTestId('settings-import-review', {}, { timeout: 60_000 });
      };
      const before = snapshot();
      let review = await importFile();
      expect(review.textContent).toContain('1 entry of the file is left out');
      expect(review.textContent).toContain('Bookmark “javascript:alert(1)”: The browser opens https addresses only.');
      expect(review.textContent).toContain('Name: yours “My cold wallet”, the file’s “Attacker”');
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(snapshot()).toBe(before);

      review = await importFile();
      fireEvent.click(screen.getByLabelText('Use the file’s'));
      fireEvent.click(screen.getByLabelText('Keep mine'));
      fireEvent.click(screen.getByRole('button', { name: 'Import the rest' }));
      expect(await screen.findByText('Settings imported. 1 entry was left out.')).toBeTruthy();
      expect(useAddressBookStore.getState().contacts.map((c) => c.name)).toEqual(['My cold wallet']);
      expect(useBrowserStore.getState().bookmarks).toEqual([]);
    },
    SLOW,
  );
});
