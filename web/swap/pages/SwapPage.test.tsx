import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { err } from '../../core/errors/result';
import { useBalanceStore } from '../../chains/balanceStore';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { useWalletStore } from '../../core/stores/walletStore';
import { SWAP_MAINNET_ONLY_NOTICE } from '../providers/providerModel';
import { setRelayClientDeps, type RelayClientDeps } from '../../relay/relayClient';
import type { PublicConfig } from '../../relay/publicConfig';
import { SWAPS_UNAVAILABLE_TEXT } from '../quoting/swapAvailability';
import { setStonFiReferral } from '../providers/stonfi';
import { GasNeededPage } from '../../onboarding-settings/settings/GasNeededPage';
import { INSUFFICIENT_SWAP_BALANCE_MESSAGE } from '../swapErrors';
import { useSwapStore } from '../swapStore';
import { tok } from '../swapTestTokens';
import { reportChainDecimals, resetChainDecimalsForTests, setExtraTokens } from '../../chains/tokens';
import type { SwapQuote } from '../types';

vi.mock('./useSwapQuote', () => ({ useSwapQuote: () => ({}) }));
vi.mock('../../signing/useTransactionApproval', () => ({
  useTransactionApproval: () => ({ approve: async () => 'approved', cancel: () => {}, pinDialog: null }),
  approvalRefusalMessage: () => null,
}));
const permit = vi.hoisted(() => ({ fn: vi.fn() }));
vi.mock('../../signing/withSigningPermit', () => ({ withSigningPermit: (...a: unknown[]) => permit.fn(...a) }));

const initial = useSwapStore.getState();
const initialSettings = useSettingsStore.getState();
const initialBalances = useBalanceStore.getState();

function quote(): SwapQuote {
  return {
    provider: 'zerox',
    fromToken: tok('eth-ethereum'),
    toToken: tok('usdt-ethereum'),
    fromAmount: '1',
    toAmount: '3000',
    fromAmountRaw: '1000000000000000000',
    toAmountRaw: '3000000000',
    exchangeRate: '3000',
    priceImpact: 0.5,
    networkFee: '~$1.20',
    platformFee: '0.15%',
    minimumReceived: '2970',
    estimatedTimeSeconds: 30,
    route: '0x',
    providerData: { type: 'zerox', to: '0x', data: '0x', value: '0', gasPrice: '0', gas: '0', allowanceTarget: '0x' },
    expiry: Date.now() + 60_000,
  };
}

beforeEach(() => {
  useSwapStore.setState(initial, true);
  useSettingsStore.setState(initialSettings, true);
  useBalanceStore.setState(initialBalances, true);
  useWalletStore.setState({ activeWalletId: 'w1' });
  permit.fn.mockReset();
  // A relay that can be used, unless a test takes it away.
  setRelayClientDeps({
    config: () => ({ proxyUrl: 'https://relay.test', proxyFallbackUrls: [] }) as unknown as PublicConfig,
    signer: () => ({}) as unknown as ReturnType<RelayClientDeps['signer']>,
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setRelayClientDeps(null);
  setStonFiReferral(undefined);
});

async function openPage() {
  const { SwapPage } = await import('./SwapPage');
  render(
    <MemoryRouter initialEntries={['/swap']}>
      <Routes>
        <Route path="/swap" element={<SwapPage />} />
        <Route path="/wallet/swap/success" element={<p>receipt</p>} />
        <Route path="/wallet/gas-needed" element={<GasNeededPage />} />
      </Routes>
    </MemoryRouter>,
  );
  await screen.findByTestId('swap-page', undefined, { timeout: 20_000 });
}

const button = () => screen.getByTestId('swap-button').closest('button')!;

describe('swap page', { timeout: 30_000 }, () => {
  it('in testnet mode reads "Mainnet Only", shows the banner and no quote cards', async () => {
    useSettingsStore.setState({ isTestnet: true });
    useSwapStore.getState().setQuote(quote());
    await openPage();
    expect(screen.getByTestId('swap-button').textContent).toBe('Mainnet Only');
    expect(button().disabled).toBe(true);
    expect(screen.getByTestId('swap-mainnet-only').textContent).toBe(SWAP_MAINNET_ONLY_NOTICE);
    expect(screen.queryByTestId('swap-route-card')).toBeNull();
  });

  it('an amount above the balance reads "Insufficient Balance" and refreshes an old balance', async () => {
    const fetchChains = vi.fn(async () => {});
    const entry = { tokenId: 'eth-ethereum', symbol: 'ETH', balance: '0.5', balanceRaw: '500000000000000000' };
    useBalanceStore.setState({ fetchChains, byChain: { ethereum: { native: entry, tokens: [], address: '0x', updatedAt: Date.now() - 11_000 } } });
    await openPage();
    expect(screen.getByTestId('swap-button').textContent).toBe('Insufficient Balance');
    expect(screen.getByTestId('swap-balance-you-pay').textContent).toBe('Balance: 0.5');
    expect(fetchChains).toHaveBeenCalledWith(['ethereum'], true);
  });

  it('shows the balance of a token outside the registry, and Max, in the decimals its chain gave, not the relay’s', async () => {
    const FOUND = '0x00000000000000000000000000000000000000Fd';
    const relayed = { ...tok('usdc-ethereum'), id: 'user-found', symbol: 'FND', decimals: 2, contractAddress: FOUND, origin: 'discovered' as const };
    setExtraTokens([relayed]);
    // Picked before the chain answered, then counted by the adapter in 6.
    useSwapStore.getState().setFromToken(relayed);
    reportChainDecimals('ethereum', FOUND, 6, 'mainnet');
    const native = { tokenId: 'eth-ethereum', symbol: 'ETH', balance: '1', balanceRaw: '1000000000000000000' };
    const entry = { tokenId: 'user-found', symbol: 'FND', balance: '1.234567', balanceRaw: '1234567', contractAddress: FOUND };
    useBalanceStore.setState({ byChain: { ethereum: { native, tokens: [entry], address: '0x', updatedAt: Date.now() } } });
    try {
      await openPage();
      expect(screen.getByTestId('swap-balance-you-pay').textContent).toBe('Balance: 1.234567');
      fireEvent.click(screen.getByRole('button', { name: 'Max' }));
      expect(useSwapStore.getState().fromAmount).toBe('1.234567');
    } finally {
      setExtraTokens([]);
      resetChainDecimalsForTests();
    }
  });

  it('shows the route and fee cards, and the sheet stays open while the swap executes and closes on a wallet switch', async () => {
    useSwapStore.getState().setQuote(quote());
    await openPage();
    expect(screen.getByTestId('swap-provider').textContent).toBe('0x');
    expect(screen.getByTestId('swap-fee-card').textContent).toContain('Min. received: 2970 USDT');
    fireEvent.click(button());
    const sheet = await screen.findByTestId('swap-confirm-sheet');
    await act(async () => {
      useSwapStore.getState().beginExecution(useSwapStore.getState().quote!);
    });
    fireEvent.keyDown(sheet, { key: 'Escape' });
    expect(screen.queryByTestId('swap-confirm-sheet')).not.toBeNull();
    expect(screen.getByRole('button', { name: /Confirm Swap/ }).hasAttribute('disabled')).toBe(true);
    await act(async () => {
      useWalletStore.setState({ activeWalletId: 'w2' });
    });
    await waitFor(() => expect(screen.queryByTestId('swap-confirm-sheet')).toBeNull());
  });

  it('a quote error offers "Try Again", which empties the amount', async () => {
    useSwapStore.getState().setQuoteError('No route for this pair');
    await openPage();
    expect(await screen.findByText('Quote unavailable')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(useSwapStore.getState().fromAmount).toBe('');
  });

  it.each([
    ['ETH to USDT', 'eth-ethereum', 'usdt-ethereum'],
    ['TON to USDT on TON', 'ton-ton', 'usdt-ton'],
  ])(
    'a default copy (no relay, no STON.fi referral), %s: one sentence, no dialog on opening or on an amount change, no unread balance as 0',
    async (_name, from, to) => {
      setRelayClientDeps(null);
      setStonFiReferral(null);
      useSwapStore.getState().setFromToken(tok(from));
      useSwapStore.getState().setToToken(tok(to));
      await openPage();
      expect(screen.getByTestId('swap-no-relay').textContent).toBe(SWAPS_UNAVAILABLE_TEXT);
      fireEvent.change(screen.getByTestId('swap-amount-you-pay'), { target: { value: '2' } });
      // Even a quote error that reached the store opens no dialog while no provider can quote.
      await act(async () => {
        useSwapStore.getState().setQuoteError('STON.fi swaps are not set up');
      });
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(screen.getAllByText(SWAPS_UNAVAILABLE_TEXT)).toHaveLength(1);
      expect(document.body.textContent).not.toMatch(/this build|relay|right now|work as usual|0x|Jupiter|Li\.Fi|STON\.fi|THORChain|NEAR Intents/);
      expect(screen.getByTestId('swap-balance-you-pay').textContent).toBe('Balance: unknown');
    },
  );

  it.each([
    [
      'the two-step pre-flight lacks the fee coin',
      'usdt-ethereum',
      'execution',
      "Not enough ETH for both steps' network fees: about 0.004 ETH is needed and the wallet has 0.001. Nothing was sent.",
      true,
    ],
    ['a token swap the network refused for funds', 'usdt-ethereum', 'execution', INSUFFICIENT_SWAP_BALANCE_MESSAGE, true],
    ['a native swap short of its own coin', 'eth-ethereum', 'execution', INSUFFICIENT_SWAP_BALANCE_MESSAGE, false],
    ['a quote refused for funds', 'usdt-ethereum', 'quote', INSUFFICIENT_SWAP_BALANCE_MESSAGE, false],
  ] as const)('%s: the network-fee page is offered only for a missing fee coin', async (_case, from, origin, text, offered) => {
    useSwapStore.getState().setFromToken(tok(from));
    if (origin === 'quote') useSwapStore.getState().setQuoteError(text);
    else useSwapStore.getState().setError(text);
    await openPage();
    expect(await screen.findByText(text)).toBeTruthy();
    if (!offered) {
      expect(screen.queryByTestId('swap-fee-coin-short')).toBeNull();
      return;
    }
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    const note = screen.getByTestId('swap-fee-coin-short');
    expect(note.textContent).toBe('This wallet has not enough ETH on Ethereum for the network fee. How to get ETH');
    fireEvent.click(screen.getByRole('link', { name: 'How to get ETH' }));
    const page = await screen.findByTestId('gas-needed-page');
    expect(page.textContent).toContain('This swap needs ETH for its fee');
    expect(screen.getByRole('link', { name: 'Back to the swap' }).getAttribute('href')).toBe('/swap');
  });

  it('a refused permit shows "Swap not sent" and nothing is executed', async () => {
    permit.fn.mockResolvedValue(err({ kind: 'declined' }));
    useSwapStore.getState().setQuote(quote());
    await openPage();
    fireEvent.click(button());
    fireEvent.click(await screen.findByRole('button', { name: /Confirm Swap/ }));
    expect(await screen.findByText('Swap not sent')).toBeTruthy();
    expect(permit.fn.mock.calls[0]![0]).toMatchObject({ kind: 'swap', network: 'ethereum', signatures: 3 });
    expect(useSwapStore.getState()).toMatchObject({ executing: false, approving: false });
  });
});

describe('swap receipt page', { timeout: 30_000 }, () => {
  it('without a transaction hash says the receipt is missing', async () => {
    const { SwapSuccessPage } = await import('./SwapReceiptPages');
    render(
      <MemoryRouter initialEntries={[{ pathname: '/wallet/swap/success', state: { fromSymbol: 'ETH', toSymbol: 'USDT', fromAmount: '1' } }]}>
        <Routes>
          <Route path="/wallet/swap/success" element={<SwapSuccessPage />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(await screen.findByText('Missing swap receipt.', undefined, { timeout: 20_000 })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
  });
});
