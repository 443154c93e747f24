import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installFakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { clearAdapterCache, registerAdapterFamily } from '../core/chains/chainAdapterFactory';
import type { ChainAdapter, HistoryEntry } from '../core/chains/chainAdapter';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useBalanceStore } from '../core/stores/balanceStore';
import { setTxPersistence, TransactionHistoryService, type TxRecord } from './transactionHistory';

const ADDR: Record<string, string> = { ethereum: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94', bitcoin: 'bc1qown', solana: 'So1own' };

vi.mock('../core/session/WalletSession', () => ({
  useOptionalWalletSession: () => ({ wallet: { id: 'wallet-1', name: 'Main', address: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94' } }),
}));
vi.mock('../chains/lazyAdapter', () => ({
  loadAdapter: async (networkId: string) => ({ deriveAddress: () => ADDR[networkId] }),
}));

const received: HistoryEntry = {
  txHash: 'aa'.repeat(32),
  networkId: 'bitcoin',
  from: 'bc1qsomeonesomeonesomeone',
  to: 'bc1qown',
  amount: '0.015',
  amountRaw: '1500000',
  symbol: 'BTC',
  timestamp: 1_700_000_000,
  status: 'confirmed',
  fee: '0.0001',
  blockNumber: 820_000,
  explorerUrl: `https://mempool.space/tx/${'aa'.repeat(32)}`,
  direction: 'received',
};

beforeEach(async () => {
  installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const stored = new Map<string, TxRecord>();
  setTxPersistence({ loadAll: async () => [...stored.values()], putAll: async (rs) => void rs.forEach((r) => stored.set(r.id, r)) });
  TransactionHistoryService.resetInstance();
  clearAdapterCache();
  const adapter = (networkId: string, getTransactions: () => unknown) =>
    ({ networkId, getTransactions, getTransactionStatus: async () => ({ ok: true, value: { kind: 'pending' } }) }) as unknown as ChainAdapter;
  registerAdapterFamily('evm', (n) => adapter(n, async () => ({ ok: false, error: new Error('needs an indexer') })));
  registerAdapterFamily('bitcoin', (n) => adapter(n, async () => ({ ok: true, value: [received] })));
  registerAdapterFamily('solana', (n) => adapter(n, async () => ({ ok: false, error: new Error('all Solana providers failed') })));
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, selectedNetworkIds: ['ethereum', 'bitcoin', 'solana'] });
  useBalanceStore.setState({ byChain: {} });
});
afterEach(() => cleanup());

describe('activity page', { timeout: 30_000 }, () => {
  it("lists the wallet's own send and received transfers with explorer links, each network with its own state, and opens a transaction", async () => {
    await TransactionHistoryService.getInstance().recordOwnSend({
      networkId: 'ethereum',
      address: ADDR.ethereum!,
      txHash: `0x${'bb'.repeat(32)}`,
      to: '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0',
      amount: '0.25',
      symbol: 'ETH',
      explorerUrl: `https://etherscan.io/tx/0x${'bb'.repeat(32)}`,
      timestamp: 1_800_000_000,
    });
    const { ActivityPage } = await import('./ActivityPage');
    const { TransactionDetailPage } = await import('./TransactionDetailPage');
    render(
      <MemoryRouter initialEntries={['/activity']}>
        <Routes>
          <Route path="/activity" element={<ActivityPage />} />
          <Route path="/wallet/transaction/:txHash" element={<TransactionDetailPage />} />
        </Routes>
      </MemoryRouter>,
    );

    await waitFor(() => expect(screen.getAllByTestId('activity-row')).toHaveLength(2));
    const rows = screen.getAllByTestId('activity-row');
    expect(rows.map((r) => within(r).getByTestId('activity-amount').textContent)).toEqual(['−0.25 ETH', '+0.015 BTC']);
    expect(rows.map((r) => within(r).getByTestId('activity-status').textContent)).toEqual(['Pending', 'Confirmed']);
    expect(within(rows[0]!).getByTestId('activity-explorer').getAttribute('data-href')).toBe(`https://etherscan.io/tx/0x${'bb'.repeat(32)}`);

    const state = (n: string) => screen.getAllByTestId('activity-network').find((e) => e.getAttribute('data-network') === n);
    await waitFor(() => expect(state('solana')?.getAttribute('data-state')).toBe('error'));
    await waitFor(() => expect(state('bitcoin')?.textContent).toContain('Up to date'));
    expect(state('ethereum')?.textContent).toContain('Shows the sends made in Qarn');
    expect(state('solana')?.textContent).toContain('Could not load: all Solana providers failed');
    expect(screen.getByText(/keep no history of an address/)).toBeTruthy();

    fireEvent.click(within(rows[1]!).getByText('Received BTC'));
    expect((await screen.findByTestId('transaction-amount')).textContent).toBe('0.015 BTC');
    expect(screen.getByText('bc1qsomeonesomeonesomeone')).toBeTruthy();
    expect(screen.getByText('820000')).toBeTruthy();
  });

  it('says plainly when there is nothing yet', async () => {
    registerAdapterFamily('bitcoin', (n) => ({ networkId: n, getTransactions: async () => ({ ok: true, value: [] }) }) as unknown as ChainAdapter);
    clearAdapterCache();
    const { ActivityPage } = await import('./ActivityPage');
    render(
      <MemoryRouter>
        <ActivityPage />
      </MemoryRouter>,
    );
    expect(await screen.findByText('No transactions yet')).toBeTruthy();
  });

  it('opening the page again soon after shows what was read; Sync reads again', async () => {
    let reads = 0;
    registerAdapterFamily('bitcoin', (n) => ({ networkId: n, getTransactions: async () => (reads++, { ok: true, value: [received] }) }) as unknown as ChainAdapter);
    clearAdapterCache();
    useSettingsStore.setState({ selectedNetworkIds: ['bitcoin'] });
    const { ActivityPage } = await import('./ActivityPage');
    const open = () =>
      render(
        <MemoryRouter>
          <ActivityPage />
        </MemoryRouter>,
      );
    const ready = () => waitFor(() => expect(screen.getByTestId('activity-network').getAttribute('data-state')).toBe('ready'));
    open();
    await ready();
    cleanup();
    open();
    await ready();
    expect(screen.getAllByTestId('activity-row')).toHaveLength(1);
    expect(reads).toBe(1);
    fireEvent.click(screen.getByText('Sync'));
    await waitFor(() => expect(reads).toBe(2));
  });

  it("a hash that is not in the wallet's history says so", async () => {
    const { TransactionDetailPage } = await import('./TransactionDetailPage');
    render(
      <MemoryRouter initialEntries={[{ pathname: `/wallet/transaction/0x${'cc'.repeat(32)}`, state: { networkId: 'ethereum' } }]}>
        <Routes>
          <Route path="/wallet/transaction/:txHash" element={<TransactionDetailPage />} />
        </Routes>
      </MemoryRouter>,
    );
    expect((await screen.findByTestId('transaction-missing')).textContent).toBe("This transaction is not in this wallet's history.");
  });
});
