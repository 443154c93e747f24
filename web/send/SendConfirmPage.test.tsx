import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { useWalletStore } from '../core/stores/walletStore';
import { buildSponsorPolicy, setSponsorPolicy } from './sponsorPolicy';
import { setSponsorTokens } from './tokenHasPermit';
import { useSendStore, type SendDraft } from './sendStore';
import type { EvmSponsoredQuote } from './sponsoredSend';

/*
 * The confirmation of a token send that this wallet cannot pay the network
 * fee for: the ordinary send cannot be confirmed, and the gas-less send goes
 * through the sponsor's fee, the PIN and the native permit as ever.
 */

const TOKEN = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const SPENDER = '0x1111111254EEB25477B68fb85Ed929f73A960582';
const quote: EvmSponsoredQuote = {
  chain: 'evm',
  road: 'permit',
  quoteId: 'q1',
  spender: SPENDER,
  fee: 20_000n,
  value: 1_020_000n,
  feeText: '0.02 USDC',
  totalText: '1.02 USDC',
};

const fake = vi.hoisted(() => ({ approve: vi.fn(), quote: vi.fn(), send: vi.fn(), signAndSend: vi.fn() }));
vi.mock('../relay/relayClient', async (orig) => ({ ...(await orig<object>()), isProxyAvailable: () => true }));
vi.mock('./tokenHasPermit', async (orig) => ({ ...(await orig<object>()), refreshSponsorTokens: async () => null }));
vi.mock('../core/platform/container', () => ({ getContainer: () => ({ signer: { signDigest: vi.fn() } }) }));
vi.mock('../signing/useTransactionApproval', async (orig) => ({
  ...(await orig<object>()),
  useTransactionApproval: () => ({ approve: fake.approve, cancel: () => {}, pinDialog: null }),
}));
vi.mock('./sponsoredSend', async (orig) => ({ ...(await orig<object>()), quoteSponsored: fake.quote, sendSponsoredQuote: fake.send }));
vi.mock('./sendFlow', async (orig) => ({ ...(await orig<object>()), signAndSend: fake.signAndSend }));
vi.mock('./recordSend', () => ({ recordSend: async () => {} }));
vi.mock('../chains/chainAdapterFactory', async (orig) => ({ ...(await orig<object>()), getAdapter: () => ({}) }));

const draft: SendDraft = {
  id: 'd1',
  walletId: 'w1',
  networkId: 'ethereum',
  tokenId: 'usdc-ethereum',
  symbol: 'USDC',
  decimals: 6,
  contractAddress: TOKEN,
  from: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94',
  to: '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0',
  amount: '1',
  memo: '',
  unsigned: null,
  feeCoinShort: 'The ETH balance does not cover the network fee of up to 0.0001 ETH',
  fee: '0.0001',
  feeSymbol: 'ETH',
  total: null,
};

beforeEach(() => {
  setSponsorPolicy(buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? `ethereum:${SPENDER}` : '')));
  setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
  useWalletStore.setState({ activeWalletId: 'w1' });
  useSendStore.getState().setDraft(draft);
  fake.approve.mockReset().mockResolvedValue('approved');
  fake.quote.mockReset().mockResolvedValue({ kind: 'quoted', quote });
  fake.send.mockReset().mockResolvedValue({ kind: 'sent', txHash: `0x${'ab'.repeat(32)}`, explorerUrl: '' });
  fake.signAndSend.mockReset();
});
afterEach(() => {
  cleanup();
  setSponsorPolicy(null);
  setSponsorTokens(null);
});

describe('confirming a send whose network fee this wallet cannot pay', () => {
  it('says why, cannot send ordinarily, and sends gas-less after the fee and the PIN', async () => {
    const { SendConfirmPage } = await import('./SendConfirmPage');
    render(
      <MemoryRouter initialEntries={['/wallet/send/confirm']}>
        <Routes>
          <Route path="/wallet/send/confirm" element={<SendConfirmPage />} />
          <Route path="/wallet/send/success" element={<p>success page</p>} />
        </Routes>
      </MemoryRouter>,
    );
    expect(screen.getByTestId('confirm-fee-coin-short').textContent).toBe(
      'The ETH balance does not cover the network fee of up to 0.0001 ETH. You can send it gas-less instead.',
    );
    expect(screen.getByTestId('confirm-fee').textContent).toBe('0.0001 ETH');
    const ordinary = screen.getByText('Confirm and send').closest('button')!;
    expect(ordinary.disabled).toBe(true);
    await act(async () => void fireEvent.click(ordinary));
    expect(fake.approve).not.toHaveBeenCalled();

    await act(async () => void fireEvent.click(screen.getByText('Send gas-less instead')));
    expect(screen.getByTestId('gasless-fee').textContent).toBe('0.02 USDC');
    expect(fake.approve).not.toHaveBeenCalled();
    await act(async () => void fireEvent.click(screen.getByText('Confirm gas-less send')));
    await screen.findByText('success page');
    expect(fake.approve).toHaveBeenCalledWith('Confirm gas-less send', expect.any(Function));
    expect(fake.send).toHaveBeenCalledTimes(1);
    expect(fake.send.mock.calls[0]![0]).toMatchObject({ networkId: 'ethereum', token: TOKEN, to: draft.to, amountRaw: 1_000_000n });
    expect(fake.signAndSend).not.toHaveBeenCalled();
  });

  it.each([
    ['a memo', { memo: 'order 42' }],
    ['payment-link references', { linkExtras: { to: draft.to, memo: null, references: ['Ref1111111111111111111111111111111111111111'] } }],
  ])('does not offer a gas-less send that would leave out %s', async (_what, extra) => {
    useSendStore.getState().setDraft({ ...draft, id: 'd2', networkId: 'solana', tokenId: 'usdc-solana', ...extra });
    const { SendConfirmPage, GASLESS_NO_EXTRAS } = await import('./SendConfirmPage');
    render(
      <MemoryRouter initialEntries={['/wallet/send/confirm']}>
        <Routes>
          <Route path="/wallet/send/confirm" element={<SendConfirmPage />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(screen.getByTestId('confirm-fee-coin-short').textContent).toBe(
      `The ETH balance does not cover the network fee of up to 0.0001 ETH. ${GASLESS_NO_EXTRAS}`,
    );
    expect(screen.queryByText('Send gas-less instead')).toBeNull();
    expect(fake.quote).not.toHaveBeenCalled();
  });
});

describe('confirming a Solana token send whose mint withholds a transfer fee', () => {
  it('shows the fee and what the recipient receives, read from the built transfer, on the page and in the permit', async () => {
    const raw = { kind: 'spl', amount: '3000000', decimals: 6, transferFee: '40000', wire: '' };
    useSendStore.getState().setDraft({
      ...draft,
      id: 'd3',
      networkId: 'solana',
      tokenId: 'pyusd-solana',
      symbol: 'PYUSD',
      amount: '3',
      unsigned: { networkId: 'solana', raw, estimatedFee: '0.000005', estimatedFeeRaw: '5000' },
      feeCoinShort: undefined,
      fee: '0.000005',
      feeSymbol: 'SOL',
    });
    fake.signAndSend.mockResolvedValue({ kind: 'refused', message: 'stop here', refusal: null });
    const { SendConfirmPage } = await import('./SendConfirmPage');
    render(
      <MemoryRouter initialEntries={['/wallet/send/confirm']}>
        <Routes>
          <Route path="/wallet/send/confirm" element={<SendConfirmPage />} />
        </Routes>
      </MemoryRouter>,
    );
    const line = '0.04 PYUSD withheld by the token; the recipient receives 2.96 PYUSD';
    expect(screen.getByTestId('confirm-transfer-fee').textContent).toBe(line);
    await act(async () => void fireEvent.click(screen.getByText('Confirm and send')));
    expect(fake.signAndSend).toHaveBeenCalledTimes(1);
    expect(fake.signAndSend.mock.calls[0]![0].summary).toContain(`Token transfer fee: ${line}`);
  });
});
