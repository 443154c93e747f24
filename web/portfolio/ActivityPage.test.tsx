import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installFakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { clearAdapterCache, registerAdapterFamily, type AdapterFamily } from '../chains/chainAdapterFactory';
import type { ChainAdapter, HistoryEntry } from '../chains/chainAdapter';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useBalanceStore } from '../chains/balanceStore';
import { setTxPersistence, TransactionHistoryService, type TxRecord } from './transactionHistory';
import { CardanoAdapter } from '../chains/cardano/cardanoAdapter';
import { fakeKoios, koiosEndpoint } from '../chains/cardano/testing/fakeKoios';
import { AptosAdapter } from '../chains/aptos/aptosAdapter';
import { fakeThornode as fakeRest, thornodeEndpoint as restEndpoint } from '../chains/thorchain/testing/fakeThornode';

const CARDANO_OWN = 'addr1qy8ac7qqy0vtulyl7wntmsxc6wex80gvcyjy33qffrhm7sh927ysx5sftuw0dlft05dz3c7revpf7jx0xnlcjz3g69mq4afdhv';
const CARDANO_OTHER = 'addr1vx2fxv2umyhttkxyxp8x0dlpdt3k6cwng5pxj3jhsydzers66hrl8';
const APTOS_OWN = `0x${'a1'.repeat(32)}`;
const APTOS_OTHER = `0x${'b0'.repeat(32)}`;
const ADDR: Record<string, string> = {
  ethereum: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94',
  bitcoin: 'bc1qown',
  solana: 'So1own',
  cardano: CARDANO_OWN,
  aptos: APTOS_OWN,
};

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

/** The Activity page with the transaction page it opens. */
async function renderActivityWithDetail() {
  const { ActivityPage } = await import('./ActivityPage');
  const { TransactionDetailPage } = await import('./TransactionDetailPage');
  return render(
    <MemoryRouter initialEntries={['/activity']}>
      <Routes>
        <Route path="/activity" element={<ActivityPage />} />
        <Route path="/wallet/transaction/:txHash" element={<TransactionDetailPage />} />
      </Routes>
    </MemoryRouter>,
  );
}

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
    await renderActivityWithDetail();

    await waitFor(() => expect(screen.getAllByTestId('activity-row')).toHaveLength(2));
    const rows = screen.getAllByTestId('activity-row');
    expect(rows.map((r) => within(r).getByTestId('activity-amount').textContent)).toEqual(['−0.25 ETH', '+0.015 BTC']);
    expect(rows.map((r) => within(r).getByTestId('activity-status').textContent)).toEqual(['Pending', 'Confirmed']);
    expect(within(rows[0]!).getByTestId('activity-explorer').getAttribute('data-href')).toBe(`https://etherscan.io/tx/0x${'bb'.repeat(32)}`);

    const state = (n: string) => screen.getAllByTestId('activity-network').find((e) => e.getAttribute('data-network') === n);
    await waitFor(() => expect(state('solana')?.getAttribute('data-state')).toBe('error'));
    await waitFor(() => expect(state('bitcoin')?.textContent).toContain('Up to date'));
    expect(state('ethereum')?.textContent).toContain('Sends made in Qarn only');
    expect(state('solana')?.textContent).toContain('Not read');
    expect(screen.getAllByTestId('activity-failure').map((l) => l.textContent?.trim())).toEqual([
      'Could not read the history of Solana: all Solana providers failed.',
    ]);
    expect(screen.getByTestId('activity-own-sends').textContent).toBe(
      'On Ethereum, Activity lists only the sends made in Qarn: transfers you received do not appear there.',
    );

    fireEvent.click(within(rows[1]!).getByText('Received BTC'));
    expect((await screen.findByTestId('transaction-amount')).textContent).toBe('0.015 BTC');
    expect(screen.getByText('bc1qsomeonesomeonesomeone')).toBeTruthy();
    expect(screen.getByText('820000')).toBeTruthy();
  });

  it("marks a transfer of a token outside the registry as the dashboard does, in the list and on the transaction's page", async () => {
    const { setExtraTokens } = await import('../chains/tokens');
    const mint = 'Fake1111111111111111111111111111111111111111';
    setExtraTokens([
      {
        id: 'discovered-solana-fake',
        networkId: 'solana',
        contractAddress: mint,
        symbol: 'USDT',
        name: 'Tether USD',
        decimals: 6,
        isNative: false,
        origin: 'discovered',
        imitates: 'USDT',
      },
    ] as never);
    const fake: HistoryEntry = {
      ...received,
      txHash: 'ee'.repeat(32),
      networkId: 'solana',
      from: 'So1someone',
      to: 'So1own',
      amount: '1000',
      amountRaw: '1000000000',
      symbol: 'USDT',
      tokenId: 'discovered-solana-fake',
    };
    registerAdapterFamily(
      'solana',
      (n) =>
        ({
          networkId: n,
          getTransactions: async () => ({ ok: true, value: [fake] }),
          getTransactionStatus: async () => ({ ok: true, value: { kind: 'pending' } }),
        }) as unknown as ChainAdapter,
    );
    try {
      await renderActivityWithDetail();
      const row = await waitFor(() => screen.getAllByTestId('activity-row').find((r) => r.getAttribute('data-network') === 'solana')!);
      expect(within(row).getByTestId('token-flags').textContent).toContain('Possible imitation');
      const listed = screen.getAllByTestId('activity-row').find((r) => r.getAttribute('data-network') === 'bitcoin')!;
      expect(within(listed).queryByTestId('token-flags')).toBeNull();
      fireEvent.click(within(row).getByText('Received USDT'));
      await screen.findByTestId('transaction-amount');
      expect(screen.getByTestId('token-flags').textContent).toContain('Possible imitation');
    } finally {
      setExtraTokens([]);
    }
  });

  it('shows transfers received on Cardano and Aptos, read from their public APIs', async () => {
    const ada = (address: string, value: string) => ({
      payment_addr: { bech32: address, cred: 'ab'.repeat(28) },
      stake_addr: null,
      tx_hash: '99'.repeat(32),
      tx_index: 0,
      value,
      asset_list: [],
    });
    const koios = fakeKoios({
      k: (path) => {
        if (path.startsWith('/address_txs'))
          return { body: [{ tx_hash: 'ad'.repeat(32), epoch_no: 520, block_height: 11_000_000, block_time: 1_790_000_000 }] };
        if (path === '/tx_info')
          return {
            body: [
              {
                tx_hash: 'ad'.repeat(32),
                block_height: 11_000_000,
                tx_timestamp: 1_790_000_000,
                fee: '170000',
                inputs: [ada(CARDANO_OTHER, '9000000')],
                outputs: [ada(CARDANO_OWN, '2500000'), ada(CARDANO_OTHER, '6330000')],
              },
            ],
          };
        return undefined;
      },
    });
    registerAdapterFamily('cardano', () => new CardanoAdapter({ api: { mode: 'mainnet', endpoints: [koiosEndpoint('k')], fetchImpl: koios.fetch } }));
    const usdc = '0xbae207659db88bea0cbead6da0ed00aac12edcdda169e591cd41c94180b46f3b';
    const node = restEndpoint('node');
    const indexer = restEndpoint('indexer');
    const aptos = fakeRest({
      'node.test': (url) => {
        if (url.pathname === `/accounts/${APTOS_OWN}`) return { status: 200, body: { sequence_number: '0', authentication_key: APTOS_OWN } };
        if (url.pathname !== '/transactions/by_version/800') return undefined;
        return {
          status: 200,
          body: {
            type: 'user_transaction',
            version: '800',
            hash: `0x${'8e'.repeat(32)}`,
            sender: APTOS_OTHER,
            success: true,
            gas_used: '12',
            gas_unit_price: '100',
            timestamp: '1790000100000000',
            payload: {
              type: 'entry_function_payload',
              function: '0x1::primary_fungible_store::transfer',
              type_arguments: ['0x1::fungible_asset::Metadata'],
              arguments: [{ inner: usdc }, APTOS_OWN, '5000000'],
            },
          },
        };
      },
      'indexer.test': () => ({
        status: 200,
        body: { data: { fungible_asset_activities: [{ transaction_version: 800, amount: 5000000, asset_type: usdc, type: '0x1::fungible_asset::Deposit' }] } },
      }),
    });
    registerAdapterFamily(
      'aptos',
      () => new AptosAdapter({ api: { mode: 'mainnet', endpoints: [node], indexerEndpoints: [indexer], fetchImpl: aptos.fetch } }),
    );
    useSettingsStore.setState({ selectedNetworkIds: ['cardano', 'aptos'] });
    const { ActivityPage } = await import('./ActivityPage');
    render(
      <MemoryRouter>
        <ActivityPage />
      </MemoryRouter>,
    );
    await waitFor(() => expect(screen.getAllByTestId('activity-row')).toHaveLength(2));
    const rows = screen.getAllByTestId('activity-row');
    expect(rows.map((r) => within(r).getByTestId('activity-amount').textContent)).toEqual(['+5 USDC', '+2.5 ADA']);
    const state = (n: string) => screen.getAllByTestId('activity-network').find((e) => e.getAttribute('data-network') === n);
    for (const n of ['cardano', 'aptos']) {
      await waitFor(() => expect(state(n)?.textContent).toContain('Up to date'));
      expect(state(n)?.textContent).not.toContain('Sends made in Qarn only');
    }
  });

  it('says "No transactions yet" only when every history was read; failures read once per reason', async () => {
    const { ActivityPage } = await import('./ActivityPage');
    const page = () =>
      render(
        <MemoryRouter>
          <ActivityPage />
        </MemoryRouter>,
      );
    const family = (f: AdapterFamily, getTransactions: () => Promise<unknown>) => {
      registerAdapterFamily(f, (n) => ({ networkId: n, getTransactions }) as unknown as ChainAdapter);
      clearAdapterCache();
    };
    // Offline: every network fails with the same sentence.
    const offline = async () => ({ ok: false, error: new Error('Qarn cannot reach the internet.') });
    family('bitcoin', offline);
    family('solana', offline);
    useSettingsStore.setState({ selectedNetworkIds: ['bitcoin', 'solana'] });
    page();
    expect(await screen.findByText('No history could be read')).toBeTruthy();
    expect(screen.getAllByTestId('activity-failure').map((l) => l.textContent?.trim())).toEqual([
      'Could not read the history of Bitcoin and Solana: Qarn cannot reach the internet.',
    ]);
    cleanup();

    // One network read, one not: the list is not called empty.
    family('bitcoin', async () => ({ ok: true, value: [] }));
    page();
    expect(await screen.findByText('No transactions on the networks read')).toBeTruthy();
    expect(screen.queryByText('No transactions yet')).toBeNull();
    cleanup();

    useSettingsStore.setState({ selectedNetworkIds: ['ethereum', 'bitcoin'] });
    page();
    expect(await screen.findByText('No transactions yet')).toBeTruthy();
    expect(screen.queryByTestId('activity-failures')).toBeNull();
  });

  it('opening the page again soon after shows what was read; Sync reads again', async () => {
    let reads = 0;
    registerAdapterFamily(
      'bitcoin',
      (n) => ({ networkId: n, getTransactions: async () => (reads++, { ok: true, value: [received] }) }) as unknown as ChainAdapter,
    );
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
