import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { getContainer, initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { useBalanceStore, type ChainBalances } from '../chains/balanceStore';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore } from '../core/stores/walletStore';
import { priceService, priceStoreAccessor } from '../portfolio/priceService';
import { usePriceStore } from '../portfolio/priceStore';
import { setPriceStateAccessor } from '../core/stores/transactionDb';
import { buildPortfolio } from '../portfolio/portfolioModel';
import '../chains/families';
import { getEndpoints } from '../chains/registry';
import { useConnectivityStore } from '../relay/connectivity';
import { OFFLINE_TEXT, OnlineStatusBanner } from '../relay/OnlineStatusBanner';
import { DashboardPage } from '../portfolio/pages/DashboardPage';
import { TokenDetailPage } from '../portfolio/pages/TokenDetailPage';
import AddTokenPage from '../portfolio/AddTokenPage';
import { BuyPage, SellPage } from '../portfolio/RampPage';
import { useExtraTokensStore } from '../portfolio/extraTokens';
import { setRelayClientDeps } from '../relay/relayClient';
import type { PublicConfig } from '../relay/publicConfig';
import type { TokenRecord } from '../chains/tokens';
import { OnboardingRoutes } from './routes';
import { ReceiveTokenDetailPage } from '../portfolio/pages/ReceiveTokenDetailPage';

let host: FakeHost;
const NOW = Date.now();
const entry = (address: string, native: [string, string], tokens: Array<[string, string, string, string]> = []): ChainBalances => ({
  native: { tokenId: native[0], symbol: native[0].split('-')[0]!.toUpperCase(), balance: native[1], balanceRaw: '0' },
  tokens: tokens.map(([tokenId, symbol, balance, contractAddress]) => ({ tokenId, symbol, balance, balanceRaw: '0', contractAddress })),
  address,
  updatedAt: NOW,
});

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  setPriceStateAccessor(priceStoreAccessor());
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  // No active wallet in the wallet store: the pages show the balance store as it is and poll nothing.
  useWalletStore.setState({ wallets: {}, activeWalletId: null });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, selectedNetworkIds: ['bitcoin', 'ethereum', 'solana', 'base'] });
  usePriceStore.setState({
    prices: {
      ethereum: { usd: 3000, updatedAt: NOW - 60_000 },
      // Older than the display limit: shown without a fiat value.
      solana: { usd: 150, updatedAt: NOW - 3_600_000 },
    },
  });
  useBalanceStore.setState({
    byChain: {
      ethereum: entry('0xE1', ['eth-ethereum', '1.5'], [['usdt-ethereum', 'USDT', '20', '0xdAC17F958D2ee523a2206206994597C13D831ec7']]),
      base: entry('0xB1', ['eth-base', '0'], [['brett-base', 'BRETT', '100', '0x532f27101965dd16442E59d40670FaF5eBB142E4']]),
    },
    pendingChains: ['solana'],
    chainErrors: { bitcoin: 'esplora: timeout' },
    _activeWalletId: null,
  });
});
const { startPolling, stopPolling } = useBalanceStore.getState();
afterEach(() => {
  cleanup();
  useBalanceStore.setState({ startPolling, stopPolling });
  useConnectivityStore.setState({ failures: {}, lastSuccessAt: 0 });
});

/** Records a proxy failure of `kind` for every provider host of the networks. */
function hostsFail(kind: string, networkIds: string[]) {
  for (const id of networkIds) {
    for (const e of getEndpoints(id)) {
      const host = new URL(e.url).host;
      useConnectivityStore.getState().recordFailure({ kind, host, url: `https://${host}`, detail: `failed to lookup address information: ${host}` });
    }
  }
}

function at(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route
          path="/"
          element={
            <>
              <OnlineStatusBanner />
              <DashboardPage />
            </>
          }
        />
        <Route path="/wallet/receive/:tokenId" element={<ReceiveTokenDetailPage />} />
        <Route path="/wallet/token/:tokenId" element={<TokenDetailPage />} />
      </Routes>
    </MemoryRouter>,
  );
}

describe('dashboard', () => {
  it('shows each network in its own state; the total reads unknown and names what it leaves out', () => {
    at('/');
    expect(screen.getByTestId('portfolio-total').textContent).toBe('Unknown');
    expect(screen.getByTestId('portfolio-left-out').textContent).toBe(
      '$4,520.00 counted so far. Not counted: the Bitcoin balance (not loaded) and BRETT on Base (no recent price). Loading 1 network…',
    );
    expect(within(screen.getByTestId('network-ethereum')).getByTestId('network-read').textContent).toBe('Read just now');
    expect(screen.getByTestId('network-bitcoin').dataset.status).toBe('error');
    expect(screen.getByTestId('network-bitcoin').textContent).toContain('Could not load the Bitcoin balance');
    expect(screen.getByTestId('network-solana').dataset.status).toBe('loading');
    const eth = within(screen.getByTestId('token-row-eth-ethereum'));
    expect(eth.getByTestId('token-balance').textContent).toBe('1.5 ETH');
    expect(eth.getByTestId('token-fiat').textContent).toBe('$4,500.00');
    expect(within(screen.getByTestId('token-row-usdt-ethereum')).getByTestId('token-fiat').textContent).toBe('$20.00');
    expect(within(screen.getByTestId('token-row-brett-base')).getByTestId('token-fiat').textContent).toBe('No recent price');
  });

  it('the total is a sum only when every balance and price it includes is known', () => {
    useSettingsStore.setState({ selectedNetworkIds: ['ethereum'] });
    useBalanceStore.setState({ pendingChains: [], chainErrors: {} });
    at('/');
    expect(screen.getByTestId('portfolio-total').textContent).toBe('$4,520.00');
    expect(screen.queryByTestId('portfolio-left-out')).toBeNull();
  });

  it('offline, the offline fact is said once and every card stays: last balance read and when, or "—", each opening its token page', () => {
    const ids = ['bitcoin', 'ethereum', 'solana', 'base'];
    const chainErrors = Object.fromEntries(ids.map((id) => [id, `No ${id} provider answered`]));
    const ethereum = { ...useBalanceStore.getState().byChain.ethereum!, updatedAt: NOW - 5 * 60_000 };
    useBalanceStore.setState({ byChain: { ethereum }, pendingChains: [], chainErrors });
    hostsFail('dns', ids);
    at('/');
    expect(screen.getAllByText(/offline|cannot reach the internet/i)).toHaveLength(1);
    expect(screen.getAllByText(OFFLINE_TEXT)).toHaveLength(1);
    expect(screen.getByTestId('dashboard-offline')).toBeTruthy();
    expect(screen.queryByTestId('network-failures')).toBeNull();
    const read = (id: string) => within(screen.getByTestId(`network-${id}`)).getByTestId('network-read').textContent;
    expect(ids.map(read)).toEqual(['—', 'Read 5 min ago', '—', '—']);
    for (const [id, token] of [
      ['bitcoin', 'btc-bitcoin'],
      ['solana', 'sol-solana'],
      ['base', 'eth-base'],
    ] as const) {
      const row = within(screen.getByTestId(`network-${id}`)).getByTestId(`token-row-${token}`);
      expect(row.getAttribute('href')).toBe(`/wallet/token/${token}`);
      expect(within(row).getByTestId('token-balance').textContent).toMatch(/^— /);
    }
    expect(within(screen.getByTestId('token-row-eth-ethereum')).getByTestId('token-balance').textContent).toBe('1.5 ETH');
    expect(screen.getByTestId('portfolio-total').textContent).toBe('Unknown');
  });

  it('identical failures share one line naming the networks; a node answering an error keeps its card', () => {
    useBalanceStore.setState({
      byChain: {},
      pendingChains: [],
      chainErrors: { bitcoin: 'x', ethereum: 'x', solana: 'HTTP 500', base: 'x' },
    });
    hostsFail('dns', ['bitcoin', 'base']);
    hostsFail('timeout', ['ethereum']);
    at('/');
    expect(screen.queryByTestId('dashboard-offline')).toBeNull();
    expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
    expect(screen.getAllByTestId('unreached-group').map((li) => li.textContent?.trim())).toEqual([
      'Could not reach Bitcoin and Base: their servers could not be found (name lookup failed). Qarn tries again shortly.',
      'Could not reach Ethereum: its servers did not answer in time. Qarn tries again shortly.',
    ]);
    expect(screen.getByTestId('network-solana').textContent).toContain('Could not load the Solana balance');
    // Every card stays, and the shared lines come after them so nothing above moves as they appear.
    const cards = ['bitcoin', 'ethereum', 'base'].map((id) => screen.getByTestId(`network-${id}`));
    for (const c of cards) expect(c.compareDocumentPosition(screen.getByTestId('network-failures')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('a refresh keeps the shown balances; a failed refresh says so beside them; hidden balances are masked', () => {
    useBalanceStore.setState({ pendingChains: ['ethereum'], chainErrors: { ethereum: 'rpc down' } });
    at('/');
    expect(screen.getByTestId('network-ethereum').dataset.status).toBe('ready');
    expect(within(screen.getByTestId('network-ethereum')).getByTestId('network-read').getAttribute('title')).toBe(
      'Could not refresh; showing the last balance read.',
    );
    fireEvent.click(screen.getByTestId('portfolio-total'));
    expect(screen.getByTestId('portfolio-total').textContent).toBe('••••••');
    expect(screen.queryByText('1.5 ETH')).toBeNull();
  });

  it('a card follows its own network as balances, prices and refreshes land after the first render', async () => {
    useSettingsStore.setState({ selectedNetworkIds: ['ethereum', 'base'] });
    useBalanceStore.setState({ pendingChains: [], chainErrors: {} });
    at('/');
    const card = (id: string) => within(screen.getByTestId(`network-${id}`));
    const changes: Array<[string, () => void, () => void]> = [
      // BRETT has no price: only its amount changes, not the card's value.
      [
        'a new balance',
        () =>
          useBalanceStore.setState((s) => ({
            byChain: { ...s.byChain, base: entry('0xB1', ['eth-base', '0'], [['brett-base', 'BRETT', '150', '0x532f27101965dd16442E59d40670FaF5eBB142E4']]) },
          })),
        () => expect(card('base').getByTestId('token-row-brett-base').textContent).toContain('150 BRETT'),
      ],
      [
        'a new price',
        () => usePriceStore.setState((s) => ({ prices: { ...s.prices, ethereum: { usd: 1000, updatedAt: NOW } } })),
        () => expect(card('ethereum').getAllByTestId('token-fiat')[0]!.textContent).toBe('$1,500.00'),
      ],
      ['a refresh starting', () => useBalanceStore.setState({ pendingChains: ['base'] }), () => expect(card('base').getByLabelText('Refreshing')).toBeTruthy()],
      [
        'a refresh failing',
        () => useBalanceStore.setState({ pendingChains: [], chainErrors: { base: 'rpc down' } }),
        () => expect(card('base').getByTestId('network-read').getAttribute('title')).toBe('Could not refresh; showing the last balance read.'),
      ],
      ['balances hidden', () => useSettingsStore.setState({ hideBalances: true }), () => expect(card('ethereum').queryByText('1.5 ETH')).toBeNull()],
    ];
    for (const [, change, shows] of changes) {
      await act(async () => change());
      shows();
    }
  });

  it('a network without an adapter says so and counts as neither loading nor failed', () => {
    const p = buildPortfolio({
      networkIds: ['cardano'],
      byChain: {},
      pendingChains: [],
      chainErrors: {},
      hasAdapter: () => false,
      price: () => null,
    });
    expect(p.networks[0]).toMatchObject({ status: 'no_adapter', name: 'Cardano' });
    expect(p.loading).toBe(0);
  });
});

describe('token page', () => {
  it('a network never read: "—" instead of a spinner, the address derived from the key, receive and history reachable', async () => {
    useWalletStore.setState({ activeWalletId: 'wallet-1' });
    // The page polls for an active wallet: nothing is fetched here.
    useBalanceStore.setState({
      byChain: {},
      chainErrors: { ethereum: 'No ethereum provider answered' },
      _activeWalletId: 'wallet-1',
      startPolling: () => {},
      stopPolling: () => {},
    });
    vi.spyOn(priceService, 'refresh').mockResolvedValue(undefined as never);
    host.handlers.set('signer_get_public_key', () => ({ pubkey_hex: '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798', address: '' }));
    at('/wallet/token/eth-ethereum');
    expect(screen.getByTestId('token-detail-balance').textContent).toBe('— ETH');
    await vi.waitFor(() => expect(screen.getByTestId('token-detail-address').textContent).toBe('0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf'), {
      timeout: 10_000,
    });
    expect(screen.getByText('Receive').closest('a')?.getAttribute('href')).toBe('/wallet/receive/eth-ethereum');
    const history = within(screen.getByTestId('token-detail-history'));
    expect(await history.findByText('No transactions of this token are stored in Qarn yet.')).toBeTruthy();
    expect(history.getByText(/transfers you received do not appear there/)).toBeTruthy();
  });
});

describe('receive', () => {
  it('shows the address held for the active wallet as text and QR, copies it, and derives it for another wallet', async () => {
    useWalletStore.setState({ activeWalletId: 'wallet-1' });
    useBalanceStore.setState({ _activeWalletId: 'wallet-1' });
    const write = vi.spyOn(getContainer().clipboard, 'write').mockResolvedValue({ ok: true, value: undefined });
    at('/wallet/receive/usdt-ethereum');
    expect(screen.getByTestId('receive-address').textContent).toBe('0xE1');
    expect(screen.getByTestId('receive-qr').querySelector('svg')).not.toBeNull();
    fireEvent.click(screen.getByText('Copy address'));
    await screen.findByText('Copied');
    expect(write).toHaveBeenCalledWith('0xE1', 'address');
    expect(screen.getByText('Send only USDT on Ethereum to this address. Coins sent on another network may be lost.')).toBeTruthy();

    // Another wallet: the held address is not its own, so its key gives the address.
    host.handlers.set('signer_get_public_key', () => ({ pubkey_hex: '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798', address: '' }));
    useWalletStore.setState({ activeWalletId: 'wallet-2' });
    await vi.waitFor(() => expect(screen.getByTestId('receive-address').textContent).toBe('0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf'), { timeout: 10_000 });
    expect(screen.getByText('Copy address')).toBeTruthy();
  });
});

describe('ways in', () => {
  function wallet(path: string) {
    render(
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/" element={<DashboardPage />} />
          <Route path="/wallet/token/:tokenId" element={<TokenDetailPage />} />
          <Route path="/wallet/add-token" element={<AddTokenPage />} />
          <Route path="/wallet/buy" element={<BuyPage />} />
          <Route path="/wallet/sell" element={<SellPage />} />
        </Routes>
      </MemoryRouter>,
    );
  }
  const hiddenToken: TokenRecord = {
    id: 'ethereum:0x00000000000000000000000000000000000c0ffe',
    symbol: 'QTK',
    name: 'Qarn Test Token',
    networkId: 'ethereum',
    decimals: 6,
    isNative: false,
    contractAddress: '0x00000000000000000000000000000000000C0FFE',
    category: 'token',
  } as TokenRecord;
  afterEach(() => {
    setRelayClientDeps(null);
    useExtraTokensStore.setState({ shown: [], hidden: [] });
  });

  it('the dashboard leads to Add token, and to its hidden tokens when there are any', async () => {
    wallet('/');
    expect(screen.queryByTestId('dashboard-hidden-tokens')).toBeNull();
    fireEvent.click(screen.getByTestId('dashboard-add-token'));
    await screen.findByTestId('add-token-page');
    cleanup();
    useExtraTokensStore.setState({ hidden: [{ token: hiddenToken, why: 'rejected' }] });
    wallet('/');
    fireEvent.click(screen.getByTestId('dashboard-hidden-tokens'));
    const list = await screen.findByTestId('hidden-tokens');
    expect(within(list).getByRole('button', { name: 'Show again' })).toBeTruthy();
  });

  it.each([
    ['without a relay, no Buy or Sell anywhere', null, 'eth-ethereum', false],
    ['with a relay, Buy and Sell for a token the ramp trades', { proxyUrl: 'https://relay.test', proxyFallbackUrls: [] }, 'eth-ethereum', true],
    ['with a relay, none for a token the ramp does not trade', { proxyUrl: 'https://relay.test', proxyFallbackUrls: [] }, 'brett-base', false],
  ])('%s', async (_name, config, tokenId, offered) => {
    setRelayClientDeps({ config: () => config as unknown as PublicConfig, signer: () => null });
    wallet('/');
    expect(!!screen.queryByRole('link', { name: /Buy/ })).toBe(config !== null);
    cleanup();
    wallet(`/wallet/token/${tokenId}`);
    expect(!!screen.queryByTestId('token-detail-buy')).toBe(offered);
    if (!offered) return;
    fireEvent.click(screen.getByTestId('token-detail-sell'));
    await screen.findByTestId('sell-page');
  });

  it('the welcome page leads to Recover', async () => {
    render(
      <MemoryRouter initialEntries={['/auth/welcome']}>
        <OnboardingRoutes />
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Lost access to a wallet? Recover it' }));
    await screen.findByTestId('recover-page');
  });
});
