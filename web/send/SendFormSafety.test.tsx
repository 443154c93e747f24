import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { useWalletStore } from '../core/stores/walletStore';
import { syncExtraTokens } from '../portfolio/extraTokens';
import { useUserTokensStore } from '../core/stores/userTokens';
import { GasNeededPage } from '../onboarding-settings/settings/GasNeededPage';
import type { SendAccount } from './useSendAccount';
import { SendFormRoute } from './SendFormRoute';

/*
 * The send form's token safety and fee-coin checks: a possible imitation
 * needs a confirmation before Review opens; a token send whose wallet lacks
 * the network's coin links to the network-fee page.
 */

const account: { current: SendAccount } = { current: null as never };
vi.mock('./useSendAccount', () => ({ useSendAccount: () => account.current }));

const FAKE = '0x00000000000000000000000000000000000c0ffe';
const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';

function fakeAccount(nativeBalance: string): SendAccount {
  return {
    adapter: {
      validateAddress: (a: string) => /^0x[0-9a-fA-F]{40}$/.test(a),
      estimateFee: async () => {
        const level = { feeRaw: '21000000000000', fee: '0.000021', timeEstimate: '~1 min' };
        return { ok: true, value: { slow: level, medium: level, fast: level } };
      },
    } as never,
    address: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94',
    walletId: 'wallet-1',
    entry: { tokenId: 'x', symbol: 'USDC', balance: '100', balanceRaw: '100000000' },
    spendableRaw: 100_000_000n,
    nativeEntry: { tokenId: 'eth-ethereum', symbol: 'ETH', balance: nativeBalance, balanceRaw: '0' },
    error: null,
  };
}

function show(tokenId: string) {
  render(
    <MemoryRouter initialEntries={[`/wallet/send/${tokenId}`]}>
      <Routes>
        <Route path="/wallet/send/:tokenId" element={<SendFormRoute />} />
        <Route path="/wallet/gas-needed" element={<GasNeededPage />} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  useWalletStore.setState({ activeWalletId: 'wallet-1' });
  useUserTokensStore.setState({ added: {}, hidden: {}, allowed: {} });
  useUserTokensStore.getState().addToken('wallet-1', {
    tokenId: `user-ethereum-${FAKE}`,
    networkId: 'ethereum',
    contractAddress: FAKE,
    symbol: 'USDC',
    name: 'USD Coin',
    decimals: 6,
  });
  syncExtraTokens();
});
afterEach(cleanup);

describe('send form', () => {
  it('asks before sending a possible imitation', async () => {
    account.current = fakeAccount('1');
    show(`user-ethereum-${FAKE}`);
    expect(screen.getByText('Possible imitation')).toBeTruthy();
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: RECIPIENT } });
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '5' } });
    await screen.findByText('0.000021 ETH', {}, { timeout: 5000 });
    const review = screen.getByRole('button', { name: 'Review' }) as HTMLButtonElement;
    expect(screen.getByTestId('token-warning').textContent).toMatch(/is not the USDC that Qarn lists/);
    expect(review.disabled).toBe(true);
    fireEvent.click(screen.getByTestId('token-warning-confirm'));
    expect(review.disabled).toBe(false);
    expect(screen.queryByTestId('send-fee-coin-short')).toBeNull();
  });

  it('links to the network-fee page when the wallet lacks the fee coin', async () => {
    account.current = fakeAccount('0.00001');
    show(`user-ethereum-${FAKE}`);
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: RECIPIENT } });
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '5' } });
    fireEvent.click(await screen.findByRole('link', { name: 'How to get ETH' }, { timeout: 5000 }));
    const page = await screen.findByTestId('gas-needed-page');
    expect(page.textContent).toMatch(/This send needs ETH for its fee/);
    expect(page.textContent).toMatch(/about 0\.000021 ETH/);
    expect(screen.getByRole('link', { name: 'Back to the send' }).getAttribute('href')).toBe(`/wallet/send/user-ethereum-${FAKE}`);
  });
});
