import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { getContainer, initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import DappConnectPage from './DappConnectPage';
import { useDAppStore } from './dappStore';
import WalletConnectDialogs from './WalletConnectDialogs';
import { initWC, resetWalletConnectForTests, type WcClient } from './walletConnect';

let approved: unknown[] = [];
const client: WcClient = {
  pair: async () => undefined,
  approveSession: async (p) => {
    approved.push(p);
    return { topic: 'topic-9', peer: { metadata: { name: 'Swapper', url: 'https://swap.example' } } };
  },
  rejectSession: async () => undefined,
  respondSessionRequest: async () => undefined,
  disconnectSession: async () => undefined,
  getActiveSessions: () => ({}),
  on: () => undefined,
};

beforeEach(async () => {
  approved = [];
  resetWalletConnectForTests();
  installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useWalletStore.setState({ activeWalletId: 'wallet-1' });
  useDAppStore.setState({ sessions: [], pendingProposal: null, pendingRequest: null, requests: [] });
  await initWC('project', async () => client);
});
afterEach(() => cleanup());

const page = () =>
  render(
    <MemoryRouter>
      <DappConnectPage />
    </MemoryRouter>,
  );

describe('Connect a dApp', () => {
  it('says a pasted link without "@" is not a WalletConnect link', async () => {
    page();
    fireEvent.change(screen.getByLabelText('WalletConnect link'), { target: { value: 'wc:abc' } });
    await act(async () => fireEvent.click(screen.getByText('Connect')));
    expect(screen.getByRole('alert').textContent).toBe('Not a valid WalletConnect link');
  });

  it('shows nothing when the scan is cancelled', async () => {
    Object.assign(getContainer(), { camera: { isAvailable: () => true, scanQR: async () => ({ ok: false, error: { kind: 'cancelled' } }) } });
    page();
    await act(async () => fireEvent.click(screen.getByText('Scan QR code')));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('WalletConnect proposal', () => {
  it('names the verified origin, warns on a mismatch, and approves with the account on the asked chains', async () => {
    useDAppStore.setState({
      pendingProposal: { id: 4, peerName: 'Swapper', origin: 'https://swap.example', validation: 'INVALID', isScam: false, chains: ['eip155:1'] },
    });
    render(<WalletConnectDialogs />);
    expect(screen.getByText("The dApp's domain does not match: https://swap.example")).toBeTruthy();
    fireEvent.click(screen.getByText('Connect'));
    await waitFor(() => expect(useDAppStore.getState().pendingProposal).toBeNull());
    expect(approved).toHaveLength(1);
    const ns = (approved[0] as { namespaces: { eip155: { accounts: string[] } } }).namespaces;
    expect(ns.eip155.accounts).toHaveLength(1);
    expect(ns.eip155.accounts[0]).toMatch(/^eip155:1:0x[0-9a-fA-F]{40}$/);
    expect(useDAppStore.getState().sessions).toEqual([
      { topic: 'topic-9', walletId: 'wallet-1', peerName: 'Swapper', peerUrl: 'https://swap.example', methods: [] },
    ]);
    expect(useDAppStore.getState().pendingProposal).toBeNull();
  });
});

describe('WalletConnect requests', () => {
  it('shows waiting requests one at a time, marks the unverified origin, and shows the next once one is answered', async () => {
    useDAppStore.setState({ sessions: [{ topic: 't', walletId: 'wallet-1', peerName: 'Swapper', peerUrl: 'https://swap.example' }] });
    const st = useDAppStore.getState();
    st.setPendingRequest({
      topic: 't',
      id: 1,
      method: 'eth_sign',
      params: [],
      chainId: 'eip155:1',
      origin: 'https://swap.example',
      validation: 'UNKNOWN',
      peerName: 'Swapper',
    });
    st.setPendingRequest({
      topic: 't',
      id: 2,
      method: 'eth_sign',
      params: [],
      chainId: 'eip155:1',
      origin: 'https://swap.example',
      validation: 'UNKNOWN',
      peerName: 'Swapper',
    });
    render(<WalletConnectDialogs />);
    const shown = () => document.querySelector('[data-testid=wc-request]')?.getAttribute('data-request-id');
    expect(shown()).toBe('1');
    expect(screen.getByText('Unverified site: https://swap.example')).toBeTruthy();
    fireEvent.click(screen.getByText('Reject'));
    await waitFor(() => expect(shown()).toBe('2'));
  });
});
