import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { installFakeHost } from '../../test/fakeHost';
import { registerDesktopAdapters, initDesktopStorage } from '../../core/platform/container';
import { Err, Ok } from '../../core/errors/result';

const OWNER = 'thor1ownerownerownerownerownerownerowner';
const balance = { raw: '1107000000', fails: 0 };

vi.mock('../../chains/lazyAdapter', () => ({
  loadAdapter: async () => ({
    deriveAddress: () => OWNER,
    validateAddress: (a: string) => a.startsWith('thor1'),
    getBalances: async () =>
      balance.fails-- > 0
        ? Err(new Error('thornode: HTTP 503'))
        : Ok([{ tokenId: 'rune-thorchain', symbol: 'RUNE', balance: (Number(balance.raw) / 1e8).toFixed(8), balanceRaw: balance.raw }]),
  }),
}));
vi.mock('../../chains/thorchain/thornode', () => ({
  fetchThorName: async (name: string) =>
    name === 'taken' ? { name, owner: 'thor1someoneelse', expire_block_height: 9_000_000, aliases: [{ chain: 'THOR', address: 'thor1someoneelse' }] } : null,
  fetchLatestBlockHeight: async () => 8_000_000,
  fetchTxMemo: async () => '',
}));

beforeEach(async () => {
  installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  vi.useFakeTimers({ shouldAdvanceTime: true });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function openPage() {
  const { ThorNameSettingsPage } = await import('./ThorNameSettingsPage');
  render(
    <MemoryRouter>
      <ThorNameSettingsPage />
    </MemoryRouter>,
  );
  await screen.findByText(OWNER, undefined, { timeout: 20_000 });
}

async function type(text: string) {
  fireEvent.change(screen.getByLabelText('Name'), { target: { value: text } });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(500);
  });
}

// The first render loads the page's modules; a loaded machine needs room for it.
describe('THORName settings page', { timeout: 30_000 }, () => {
  it('shows a taken name with its owner and expiry after the typing pause', async () => {
    await openPage();
    await type('Taken');
    expect(await screen.findByText('taken is already taken')).toBeTruthy();
    expect(screen.getByText('Owner: thor1someoneelse')).toBeTruthy();
    expect(screen.getByText(/Expires at block 9.000.000/)).toBeTruthy();
  });

  it('shows the one-year total and keeps the button disabled with 11.07 RUNE', async () => {
    balance.raw = '1107000000';
    await openPage();
    await type('freename');
    expect(await screen.findByText('freename is available')).toBeTruthy();
    expect(screen.getByText('11.0712 RUNE')).toBeTruthy();
    expect(screen.getByTestId('thorname-short').textContent).toBe('Not enough RUNE: this account holds 11.07 RUNE and needs 11.0712 RUNE.');
    expect((screen.getByRole('button', { name: 'Register THORName' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a balance that cannot be read says so instead of waiting forever, and Try again reads it', async () => {
    balance.raw = '1107000000';
    balance.fails = 1;
    const { THORNAME_BALANCE_FAILED } = await import('./ThorNameSettingsPage');
    await openPage();
    expect((await screen.findByTestId('thorname-account-problem')).textContent).toContain(THORNAME_BALANCE_FAILED);
    expect(screen.getByTestId('thorname-balance').textContent).toBe('Could not be read');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('11.07 RUNE')).toBeTruthy();
    expect(screen.queryByTestId('thorname-account-problem')).toBeNull();
  });

  it('enables the button once the balance covers the total', async () => {
    balance.raw = '1107120000';
    await openPage();
    await type('freename');
    await screen.findByText('freename is available');
    expect((screen.getByRole('button', { name: 'Register THORName' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
