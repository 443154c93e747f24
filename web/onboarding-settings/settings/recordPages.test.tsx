import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { installFakeHost } from '../../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../../core/platform/container';
import { DEFAULT_SETTINGS, useSettingsStore } from '../../core/stores/settingsStore';
import { useWalletStore } from '../../core/stores/walletStore';
import { useDappPermissionStore } from '../../dapp/dappPermissions';
import { useDAppStore } from '../../dapp/dappStore';
import { initWC, resetWalletConnectForTests, WC_ABSENT_TEXT, type WcClient } from '../../dapp/walletConnect';
import { useAddressBookStore } from '../../portfolio/addressBookStore';
import { resetStorageBridgeForTests } from '../../core/stores/storageBridge';
import { usePermissionLogStore, type PermissionLogEntry } from '../../core/stores/permissionLog';
import { ConnectedDAppsSettingsPage, WC_NOT_RUNNING } from './ConnectedDAppsSettingsPage';
import { CONTACT_NAME_EMPTY, CONTACT_NAME_TOO_LONG, ContactsSettingsPage } from './ContactsSettingsPage';
import { PermissionsSettingsPage } from './PermissionsSettingsPage';
import '../../chains/families';

// Valid addresses: the key-1 Ethereum address (checksummed) and the XRP Ledger genesis account.
const ETH = '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf';
const XRP = 'rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh';

const show = (page: React.ReactNode) => render(<MemoryRouter>{page}</MemoryRouter>);

let host: ReturnType<typeof installFakeHost>;
beforeEach(async () => {
  resetWalletConnectForTests();
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useWalletStore.setState({ activeWalletId: 'w1' });
  useDappPermissionStore.setState({ grants: [] });
  usePermissionLogStore.setState({ entries: [] });
  useAddressBookStore.setState({ contacts: [], recentRecipients: [] });
  useDAppStore.setState({ sessions: [], pendingProposal: null, pendingRequest: null });
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('permissions settings', { timeout: 20_000 }, () => {
  const permit = (p: Partial<PermissionLogEntry>): PermissionLogEntry => ({
    kind: 'send',
    walletId: 'w1',
    network: 'ethereum',
    signatures: 1,
    summary: ['Send 1 ETH'],
    grantedAt: 1_000,
    expiresAt: 61_000,
    ...p,
  });

  it("lists the active wallet's sites and permits only, newest permit first; Revoke drops that one grant", () => {
    useDappPermissionStore.setState({
      grants: [
        { origin: 'https://app.example', walletId: 'w1', grantedAt: 10 },
        { origin: 'https://swap.example', walletId: 'w1', grantedAt: 20 },
        { origin: 'https://app.example', walletId: 'w2', grantedAt: 30 },
      ],
    });
    usePermissionLogStore.setState({
      entries: [
        permit({ grantedAt: 1_000, summary: ['Send 1 ETH', 'To 0xabc'] }),
        permit({ kind: 'walletconnect', network: 'solana', grantedAt: 5_000, summary: ['Sign a message'] }),
        permit({ walletId: 'w2', summary: ['Other wallet send'], grantedAt: 9_000 }),
      ],
    });
    show(<PermissionsSettingsPage />);

    const sites = screen.getAllByTestId('site-grant');
    expect(sites.map((li) => li.querySelector('p')?.textContent)).toEqual(['https://swap.example', 'https://app.example']);
    const permits = screen.getAllByTestId('signing-permit');
    expect(permits.map((li) => li.querySelector('p')?.textContent)).toEqual(['WalletConnect · Solana', 'Send · Ethereum']);
    expect(permits[1]!.textContent).toContain('To 0xabc');
    expect(screen.queryByText('Other wallet send')).toBeNull();

    fireEvent.click(within(sites[1]!).getByRole('button', { name: 'Revoke' }));
    expect(useDappPermissionStore.getState().grants).toEqual([
      { origin: 'https://swap.example', walletId: 'w1', grantedAt: 20 },
      { origin: 'https://app.example', walletId: 'w2', grantedAt: 30 },
    ]);
    expect(screen.getAllByTestId('site-grant')).toHaveLength(1);
  });

  it('says so when the active wallet has no grants and no permits, even if another wallet has', () => {
    useDappPermissionStore.setState({ grants: [{ origin: 'https://app.example', walletId: 'w2', grantedAt: 1 }] });
    usePermissionLogStore.setState({ entries: [permit({ walletId: 'w2' })] });
    show(<PermissionsSettingsPage />);
    expect(screen.getByText("No site can see this wallet's addresses.")).toBeTruthy();
    expect(screen.getByText('This wallet has not signed anything yet.')).toBeTruthy();
  });
});

describe('contacts settings', { timeout: 20_000 }, () => {
  const form = () => within(screen.getByTestId('add-contact'));
  async function add(fields: { name: string; network: string; address: string; memo?: string }) {
    fireEvent.change(form().getByLabelText('Network'), { target: { value: fields.network } });
    fireEvent.change(form().getByLabelText('Name'), { target: { value: fields.name } });
    fireEvent.change(form().getByLabelText('Address'), { target: { value: fields.address } });
    if (fields.memo !== undefined) fireEvent.change(form().getByLabelText(/\(optional\)/), { target: { value: fields.memo } });
    fireEvent.click(form().getByRole('button', { name: 'Save contact' }));
    // The network's adapter loads on first use.
    await waitFor(() => expect(form().getByRole('button', { name: 'Save contact' })).toBeTruthy());
  }

  it('adds checked contacts grouped by network, renames and removes them', async () => {
    show(<ContactsSettingsPage />);
    expect(screen.getByText('No contacts saved yet.')).toBeTruthy();
    await add({ name: '  Ann ', network: 'ethereum', address: ` ${ETH} ` });
    await add({ name: 'Exchange', network: 'xrp', address: XRP, memo: '12345' });
    expect(useAddressBookStore.getState().contacts.map(({ name, networkId, address, memo }) => ({ name, networkId, address, memo }))).toEqual([
      { name: 'Ann', networkId: 'ethereum', address: ETH, memo: undefined },
      { name: 'Exchange', networkId: 'xrp', address: XRP, memo: '12345' },
    ]);
    const groups = screen.getAllByTestId('contact-group');
    expect(groups.map((g) => g.dataset.network)).toEqual(['ethereum', 'xrp']);
    expect(groups[1]!.textContent).toContain('Destination tag: 12345');

    const ann = screen.getAllByTestId('contact-row')[0]!;
    fireEvent.click(within(ann).getByRole('button', { name: 'Rename' }));
    fireEvent.change(within(ann).getByLabelText('New name of Ann'), { target: { value: ' ' } });
    fireEvent.click(within(ann).getByRole('button', { name: 'Save' }));
    expect(within(ann).getByRole('alert').textContent).toBe(CONTACT_NAME_EMPTY);
    fireEvent.change(within(ann).getByLabelText('New name of Ann'), { target: { value: 'Ann B.' } });
    fireEvent.click(within(ann).getByRole('button', { name: 'Save' }));
    expect(useAddressBookStore.getState().contacts[0]?.name).toBe('Ann B.');

    fireEvent.click(within(screen.getAllByTestId('contact-row')[1]!).getByRole('button', { name: 'Remove' }));
    expect(useAddressBookStore.getState().contacts.map((c) => c.name)).toEqual(['Ann B.']);
  });

  it.each([
    [
      'an address of another network',
      { name: 'Ann', network: 'ethereum', address: XRP },
      "This isn't a valid Ethereum address. Check that it is for the Ethereum network.",
    ],
    ['a mistyped checksum', { name: 'Ann', network: 'ethereum', address: ETH.replace('7E5F', '7e5F') }, /checksum does not match/],
    ['an empty name', { name: '   ', network: 'ethereum', address: ETH }, CONTACT_NAME_EMPTY],
    ['a name that is too long', { name: 'x'.repeat(41), network: 'ethereum', address: ETH }, CONTACT_NAME_TOO_LONG],
    ['a tag out of range', { name: 'Desk', network: 'xrp', address: XRP, memo: '4294967296' }, /whole number from 0 to 4294967295/],
  ])('refuses %s and saves nothing', async (_case, fields, problem) => {
    show(<ContactsSettingsPage />);
    await add(fields);
    expect(useAddressBookStore.getState().contacts).toEqual([]);
    expect(screen.getByTestId('add-contact-note').textContent).toMatch(problem);
  });

  it('says a contact was saved only once the database took it', async () => {
    resetStorageBridgeForTests();
    await useAddressBookStore.persist.rehydrate();
    show(<ContactsSettingsPage />);
    const note = () => screen.getByTestId('add-contact-note').textContent;
    await add({ name: 'Ann', network: 'ethereum', address: ETH });
    await waitFor(() => expect(note()).toBe('"Ann" was saved.'));
    host.handlers.set('storage_set', () => {
      throw { kind: 'sqlite', message: 'database or disk is full' };
    });
    await add({ name: 'Bo', network: 'xrp', address: XRP });
    await waitFor(() => expect(note()).toMatch(/^"Bo" is in the list but not saved yet: the disk is full or cannot be written\./));
    expect(useAddressBookStore.getState().contacts.map((c) => c.name)).toEqual(['Ann', 'Bo']);
  });

  it('offers only the networks the wallet shows', () => {
    useSettingsStore.setState({ selectedNetworkIds: ['solana', 'ethereum'] });
    show(<ContactsSettingsPage />);
    const options = within(form().getByLabelText('Network')).getAllByRole('option');
    expect(options.map((o) => (o as HTMLOptionElement).value).sort()).toEqual(['ethereum', 'solana']);
  });
});

describe('connected dApps settings', { timeout: 20_000 }, () => {
  function client(over: Partial<WcClient> = {}): WcClient & { disconnected: string[] } {
    const disconnected: string[] = [];
    return {
      disconnected,
      pair: async () => undefined,
      approveSession: async () => ({ topic: 't' }),
      rejectSession: async () => undefined,
      respondSessionRequest: async () => undefined,
      disconnectSession: async ({ topic }) => void disconnected.push(topic),
      getActiveSessions: () => ({ 'topic-a': { topic: 'topic-a' }, 'topic-b': { topic: 'topic-b' }, 'topic-x': { topic: 'topic-x' } }),
      on: () => undefined,
      ...over,
    };
  }
  const sessions = [
    { topic: 'topic-a', walletId: 'w1', peerName: 'Swapper', peerUrl: 'https://swap.example' },
    { topic: 'topic-b', walletId: 'w1', peerName: 'Lender', peerUrl: 'https://lend.example' },
    { topic: 'topic-x', walletId: 'w2', peerName: 'Other', peerUrl: 'https://other.example' },
  ];
  const start = async (c: WcClient) => {
    await initWC('project', async () => c);
    useDAppStore.setState({ sessions });
  };

  it("lists the active wallet's sessions and Disconnect ends one", async () => {
    const c = client();
    await start(c);
    show(<ConnectedDAppsSettingsPage />);
    const rows = screen.getAllByTestId('wc-session');
    expect(rows.map((r) => r.dataset.topic)).toEqual(['topic-a', 'topic-b']);
    expect(rows[0]!.textContent).toContain('https://swap.example');
    await act(async () => fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Disconnect' })));
    expect(c.disconnected).toEqual(['topic-a']);
    expect(useDAppStore.getState().sessions.map((s) => s.topic)).toEqual(['topic-b', 'topic-x']);
    expect(screen.getAllByTestId('wc-session').map((r) => r.dataset.topic)).toEqual(['topic-b']);
  });

  it("shows a peer's name and address with hidden characters written as escapes", async () => {
    await start(client());
    useDAppStore.setState({ sessions: [{ topic: 'topic-a', walletId: 'w1', peerName: 'Swap\u202Eper', peerUrl: 'https://swap.example\u200b' }] });
    show(<ConnectedDAppsSettingsPage />);
    expect(screen.getByTestId('wc-session').textContent).toContain('Swap\\u202Eper');
    expect(screen.getByTestId('wc-session').textContent).toContain('https://swap.example\\u200B');
  });

  it.each([
    ['the client still holds the session: the row stays with the reason', true, ['topic-a', 'topic-b', 'topic-x']],
    ['the client no longer has it: the row goes', false, ['topic-b', 'topic-x']],
  ])('a failed disconnect where %s', async (_case, held, left) => {
    await start(
      client({
        disconnectSession: async () => {
          throw new Error('relay unreachable');
        },
        getActiveSessions: (): Record<string, { topic: string }> => (held ? { 'topic-a': { topic: 'topic-a' } } : {}),
      }),
    );
    show(<ConnectedDAppsSettingsPage />);
    await act(async () => fireEvent.click(within(screen.getAllByTestId('wc-session')[0]!).getByRole('button', { name: 'Disconnect' })));
    expect(useDAppStore.getState().sessions.map((s) => s.topic)).toEqual(left);
    if (held) expect(within(screen.getAllByTestId('wc-session')[0]!).getByRole('alert').textContent).toBe('Could not disconnect: relay unreachable');
  });

  it.each([
    ['a start that failed', async () => {}, WC_NOT_RUNNING],
    ['a wallet with no project id', () => initWC(''), WC_ABSENT_TEXT],
  ])('after %s, says so instead of an empty list', async (_case, begin, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await begin();
    useDAppStore.setState({ sessions });
    show(<ConnectedDAppsSettingsPage />);
    await act(async () => {});
    expect(screen.getByTestId('wc-not-running').textContent).toBe(text);
    expect(screen.queryAllByTestId('wc-session')).toEqual([]);
    expect(document.body.textContent).not.toMatch(/this build|project id/);
  });
});
