import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { ok } from '../core/errors/result';
import type { FeeEstimate, TransferParams } from '../chains/chainAdapter';
import { useAddressBookStore } from '../portfolio/addressBookStore';
import { setTestnetMode } from '../core/stores/networkMode';
import type { SendAccount } from './useSendAccount';
import { reportChainDecimals, resetChainDecimalsForTests, setExtraTokens, type TokenRecord } from '../chains/tokens';
import { toRaw } from './sendMath';
import { useSendStore } from './sendStore';
import { discoveredToken } from '../test/discoveredToken';

const OWN = '0x1111111111111111111111111111111111111111';
const ALICE = '0x2222222222222222222222222222222222222222';
const BOB = '0x3333333333333333333333333333333333333333';

const fees = (slow: string, medium: string, fast: string): FeeEstimate => ({
  slow: { fee: `0.0000${slow}`, feeRaw: `${slow}0000000000000`, timeEstimate: '~5 min' },
  medium: { fee: `0.0000${medium}`, feeRaw: `${medium}0000000000000`, timeEstimate: '~1 min' },
  fast: { fee: `0.0000${fast}`, feeRaw: `${fast}0000000000000`, timeEstimate: '~15 s' },
});

const fake = vi.hoisted(() => ({
  estimate: null as unknown,
  build: vi.fn(),
  adapter: null as unknown,
  account: {} as Record<string, unknown>,
  /** When set, the spendable amount is the balance entry read in the token's decimals, as the hook reads it. */
  spendableIn: null as ((token: TokenRecord) => bigint | null) | null,
}));
const camera = vi.hoisted(() => ({ available: true, answer: null as unknown, scans: 0 }));
vi.mock('../core/platform/container', () => ({
  getContainer: () => ({
    camera: {
      isAvailable: () => camera.available,
      scanQR: async () => {
        camera.scans += 1;
        return camera.answer;
      },
    },
  }),
}));
vi.mock('./useSendAccount', () => ({
  // One adapter for the page's life, as the real hook keeps it.
  useSendAccount: (_networkId: string | null, token: TokenRecord | null): SendAccount => ({
    adapter: (fake.adapter ??= {
      validateAddress: (a: string) => /^0x[0-9a-fA-F]{40}$/.test(a) || /^[1-9A-HJ-NP-Za-km-z]{43,44}$/.test(a),
      estimateFee: async () =>
        typeof fake.estimate === 'string' ? { ok: false, error: { details: { userMessage: fake.estimate } } } : ok(fake.estimate as FeeEstimate),
      buildTransaction: (p: TransferParams) => fake.build(p),
    }) as SendAccount['adapter'],
    address: OWN,
    walletId: 'w1',
    entry: { tokenId: 'eth-ethereum', symbol: 'ETH', balance: '10', balanceRaw: '10000000000000000000' },
    spendableRaw: 10_000_000_000_000_000_000n,
    nativeEntry: { tokenId: 'eth-ethereum', symbol: 'ETH', balance: '10', balanceRaw: '10000000000000000000' },
    error: null,
    ...fake.account,
    ...(fake.spendableIn && token ? { spendableRaw: fake.spendableIn(token) } : {}),
  }),
}));

beforeEach(() => {
  useSendStore.getState().clear();
  fake.account = {};
  fake.spendableIn = null;
  fake.estimate = fees('1', '2', '3');
  fake.build.mockReset();
  fake.build.mockImplementation(async (p: TransferParams) =>
    ok({ networkId: 'ethereum', raw: {}, estimatedFee: '0.00002', estimatedFeeRaw: p.feeLevel === 'fast' ? '30000000000000' : '20000000000000' }),
  );
  useAddressBookStore.setState({
    contacts: [
      { id: 'c1', name: 'Alice', networkId: 'ethereum', address: ALICE, createdAt: 1 },
      { id: 'c2', name: 'Tron friend', networkId: 'tron', address: 'TXYZ', createdAt: 2 },
    ],
    recentRecipients: [
      { networkId: 'ethereum', address: ALICE.toUpperCase().replace('0X', '0x'), lastUsedAt: 3 },
      { networkId: 'ethereum', address: BOB, lastUsedAt: 2 },
    ],
  });
});
afterEach(() => {
  cleanup();
  setTestnetMode(false);
});

async function openForm(tokenId = 'eth-ethereum') {
  const { SendFormRoute } = await import('./SendFormRoute');
  render(
    <MemoryRouter initialEntries={[`/wallet/send/${tokenId}`]}>
      <Routes>
        <Route path="/wallet/send/:tokenId" element={<SendFormRoute />} />
        <Route path="/wallet/send/confirm" element={<p>confirm page</p>} />
      </Routes>
    </MemoryRouter>,
  );
  await screen.findByTestId('send-form-page', undefined, { timeout: 20_000 });
}

describe('send form', { timeout: 30_000 }, () => {
  it("offers the network's contacts and recent recipients once each, and a pick fills the recipient", async () => {
    await openForm();
    expect(screen.getAllByTestId('send-contact').map((b) => b.textContent)).toEqual(['Alice0x222222…222222']);
    expect(screen.getAllByTestId('send-recent').map((b) => b.getAttribute('title'))).toEqual([BOB]);
    fireEvent.click(screen.getByTestId('send-contact'));
    expect((screen.getByTestId('send-recipient') as HTMLInputElement).value).toBe(ALICE);
    expect(screen.getByTestId('send-contact').getAttribute('aria-pressed')).toBe('true');
  });

  it('a picked contact brings the destination tag saved with it, and takes it away when another recipient is picked', async () => {
    const EXCHANGE = 'rExchange1111111111111111111111111';
    const FRIEND = 'rFriend22222222222222222222222222';
    useAddressBookStore.setState({
      contacts: [
        { id: 'x1', name: 'Exchange', networkId: 'xrp', address: EXCHANGE, memo: '4242', createdAt: 1 },
        { id: 'x2', name: 'Friend', networkId: 'xrp', address: FRIEND, createdAt: 2 },
      ],
      recentRecipients: [],
    });
    await openForm('xrp-xrp');
    const [exchange, friend] = screen.getAllByTestId('send-contact');
    const tag = () => (screen.getByTestId('send-memo') as HTMLInputElement).value;
    fireEvent.click(exchange!);
    expect((screen.getByTestId('send-recipient') as HTMLInputElement).value).toBe(EXCHANGE);
    expect(tag()).toBe('4242');
    fireEvent.click(friend!);
    expect(tag()).toBe('');
    // A tag the person typed is theirs: a contact without one leaves it.
    fireEvent.change(screen.getByTestId('send-memo'), { target: { value: '7' } });
    fireEvent.click(friend!);
    expect(tag()).toBe('7');
  });

  it('offers slow, normal and fast with their fees, builds with the chosen one, and Enter in the amount submits', async () => {
    await openForm();
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: BOB } });
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '1' } });
    await screen.findByTestId('send-fee-levels', undefined, { timeout: 5_000 });
    expect(screen.getByTestId('send-fee-medium').getAttribute('aria-checked')).toBe('true');
    expect(screen.getByTestId('send-fee-slow').textContent).toContain('0.00001 ETH');
    fireEvent.click(screen.getByTestId('send-fee-fast'));
    expect(screen.getByTestId('send-fee-value').textContent).toBe('0.00003 ETH');
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
    await screen.findByText('confirm page');
    expect(fake.build.mock.calls[0]![0]).toMatchObject({ to: BOB, amount: '1', feeLevel: 'fast' });
  });

  it('a network with one fee shows no level choice and builds without one', async () => {
    fake.estimate = fees('2', '2', '2');
    await openForm();
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: BOB } });
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '1' } });
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toBe('0.00002 ETH'), { timeout: 5_000 });
    expect(screen.queryByTestId('send-fee-levels')).toBeNull();
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-recipient'), { key: 'Enter' });
    });
    await screen.findByText('confirm page');
    expect(fake.build.mock.calls[0]![0]).not.toHaveProperty('feeLevel');
  });

  const recipient = () => (screen.getByTestId('send-recipient') as HTMLInputElement).value;
  const amountField = () => (screen.getByTestId('send-amount') as HTMLInputElement).value;
  const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';

  it('a pasted link fills recipient and amount, which are then built exactly as if typed', async () => {
    await openForm();
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ethereum:${BOB}@1?value=2.5e17` } });
    expect(recipient()).toBe(BOB);
    expect(amountField()).toBe('0.25');
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toBe('0.00002 ETH'), { timeout: 5_000 });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
    await screen.findByText('confirm page');
    expect(fake.build.mock.calls[0]![0]).toMatchObject({ to: BOB, amount: '0.25', tokenId: 'eth-ethereum' });
  });

  it('a link for another token says so and offers its form, which the link then fills', async () => {
    await openForm();
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ethereum:${USDC}@1/transfer?address=${BOB}&uint256=2500000` } });
    expect(screen.getByTestId('send-link-problem').textContent).toContain('This link is for USDC on Ethereum, not ETH on Ethereum.');
    expect(recipient()).toBe('');
    fireEvent.click(screen.getByText('Send USDC on Ethereum instead'));
    await screen.findByText('Send USDC');
    await waitFor(() => expect(recipient()).toBe(BOB));
    expect(amountField()).toBe('2.5');
    expect(screen.queryByTestId('send-link-problem')).toBeNull();
  });

  it('a refused link changes nothing and says why; an amount above the balance is said before any fee', async () => {
    await openForm();
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: ALICE } });
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ethereum:${BOB}?value=1&req-x=1` } });
    expect(screen.getByTestId('send-link-problem').textContent).toBe(
      'This payment link asks for "req-x", which Qarn Wallet does not understand, so it can\'t be paid from here.',
    );
    expect(recipient()).toBe(ALICE);
    // A link typed key by key stays as typed until the field is left.
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: '' } });
    const typedLink = `ethereum:${BOB}`;
    for (let i = 1; i <= typedLink.length; i++) fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: typedLink.slice(0, i) } });
    expect(recipient()).toBe(typedLink);
    fireEvent.blur(screen.getByTestId('send-recipient'));
    expect(recipient()).toBe(BOB);
    fake.estimate = new Promise(() => {});
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ethereum:${BOB}?value=11e18` } });
    expect(screen.getByText("Your ETH balance isn't enough for this amount plus the network fee.")).toBeTruthy();
    expect((screen.getByText('Review') as HTMLButtonElement).disabled).toBe(true);
  });

  it('without a camera the scan says so and offers the picture; a scanned code fills the form', async () => {
    await openForm();
    camera.available = false;
    camera.scans = 0;
    fireEvent.click(screen.getByText('Scan QR code'));
    await waitFor(() =>
      expect(screen.getByTestId('send-scan-note').textContent).toBe('No camera was found on this computer. Choose a picture of the QR code instead.'),
    );
    expect(camera.scans).toBe(0);
    expect(screen.getByText('From a picture')).toBeTruthy();
    camera.available = true;
    camera.answer = { ok: true, value: `ethereum:${BOB}?value=1e18` };
    await act(async () => {
      fireEvent.click(screen.getByText('Scan QR code'));
    });
    await waitFor(() => expect(recipient()).toBe(BOB));
    expect(amountField()).toBe('1');
    expect(camera.scans).toBe(1);
  });

  it("a Solana Pay link's memo and references go into the build and the draft, for its recipient only", async () => {
    const PAYEE = 'mvines9iiHiQTysrwkJjGf2gb9Ex9jXJX8ns3qwf2kN';
    const REF = '82ZJ7nbGpixjeDCmEhUcmwXYfvurzAgGdtSMuHnUgyny';
    await openForm('sol-solana');
    fireEvent.change(screen.getByTestId('send-recipient'), {
      target: { value: `solana:${PAYEE}?amount=0.5&reference=${REF}&memo=Order%20%E2%80%AE42&label=Caf%C3%A9` },
    });
    expect(recipient()).toBe(PAYEE);
    expect(amountField()).toBe('0.5');
    const notes = screen.getByTestId('send-link-notes').textContent ?? '';
    expect(notes).toContain('Label: Café');
    expect(notes).toContain('Memo: Order \\u202E42');
    expect(notes).toContain('one reference key');
    // Another recipient is not the payee: the link's memo and references are not for it.
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: REF } });
    expect(screen.getByTestId('send-link-notes').textContent).not.toContain('reference key');
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: PAYEE } });
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toContain('0.00002'), { timeout: 5_000 });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
    await screen.findByText('confirm page');
    expect(fake.build.mock.calls[0]![0]).toMatchObject({ to: PAYEE, amount: '0.5', memo: 'Order \u202e42', references: [REF] });
    expect(useSendStore.getState().draft?.memo).toBe('Order \u202e42');
    // Back from the confirmation page, the form comes back with them and can be reviewed again.
    cleanup();
    await openForm('sol-solana');
    expect(recipient()).toBe(PAYEE);
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toContain('0.00002'), { timeout: 5_000 });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
    await screen.findByText('confirm page');
    expect(fake.build.mock.calls[1]![0]).toMatchObject({ to: PAYEE, amount: '0.5', memo: 'Order \u202e42', references: [REF] });
  });

  it("a link's comment belongs to its recipient: the next link without one clears it, a typed comment stays", async () => {
    const A = 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs';
    const B = 'EQBxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs';
    await openForm('ton-ton');
    const memo = () => (screen.getByTestId('send-memo') as HTMLInputElement).value;
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ton://transfer/${A}?amount=1000000000&text=deposit-777` } });
    expect(memo()).toBe('deposit-777');
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ton://transfer/${B}` } });
    expect(recipient()).toBe(B);
    expect(memo()).toBe('');
    fireEvent.change(screen.getByTestId('send-memo'), { target: { value: 'typed' } });
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: `ton://transfer/${A}` } });
    expect(memo()).toBe('typed');
  });

  it('shows the amount available; Review stays disabled, with the reason, until the fee is known; a fee failure is said once', async () => {
    fake.estimate = 'No Ethereum provider answered. Qarn tries again shortly.';
    await openForm();
    expect(screen.getByTestId('send-available').textContent).toBe('Available: 10 ETH');
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: BOB } });
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '1' } });
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toBe(fake.estimate), { timeout: 5_000 });
    expect(screen.getAllByText(fake.estimate as string)).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Review' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByTestId('send-review-reason').textContent).toBe('Review opens once the network fee can be estimated.');
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
    expect(fake.build).not.toHaveBeenCalled();
  });

  it("on testnet a Polkadot send reads, maxes, builds and totals in Westend's 12 decimals", async () => {
    setTestnetMode(true);
    const dot = { tokenId: 'dot-polkadot', symbol: 'DOT', balance: '5', balanceRaw: '5000000000000' };
    fake.account = { entry: dot, nativeEntry: dot, spendableRaw: 5_000_000_000_000n };
    const one = { fee: '0.00016', feeRaw: '160000000', timeEstimate: '~12 sec' };
    fake.estimate = { slow: one, medium: one, fast: one };
    fake.build.mockImplementation(async () => ok({ networkId: 'polkadot', raw: {}, estimatedFee: '0.00016', estimatedFeeRaw: '160000000' }));
    await openForm('dot-polkadot');
    expect(screen.getByTestId('send-available').textContent).toBe('Available: 5 DOT');
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: BOB } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Max' }));
    });
    await waitFor(() => expect(amountField()).toBe('4.99984'));
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '1' } });
    await waitFor(() => expect(screen.getByTestId('send-total').textContent).toBe('1.00016 DOT'), { timeout: 5_000 });
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
    await screen.findByText('confirm page');
    expect(fake.build.mock.calls[0]![0]).toMatchObject({ to: BOB, amount: '1', tokenId: 'dot-polkadot' });
    expect(useSendStore.getState().draft).toMatchObject({ decimals: 12, amount: '1', fee: '0.00016', feeSymbol: 'DOT', total: '1.00016' });
  });
});

describe('send form for a token outside the registry', { timeout: 30_000 }, () => {
  const FOUND = '0x00000000000000000000000000000000000000Fd';
  const found = (decimals: number): TokenRecord => ({
    ...discoveredToken('ethereum', FOUND, decimals, 'user-ethereum-0x00000000000000000000000000000000000000fd'),
    swappable: true,
  });
  // The adapter writes the balance in the decimals it read from the contract.
  const entry = { tokenId: found(6).id, symbol: 'FND', balance: '1.234567', balanceRaw: '1234567', contractAddress: FOUND };
  const available = () => screen.getByTestId('send-available').textContent;
  const review = async () => {
    await act(async () => {
      fireEvent.keyDown(screen.getByTestId('send-amount'), { key: 'Enter' });
    });
  };
  beforeEach(() => {
    fake.account = { entry };
    fake.spendableIn = (t) => toRaw(entry.balance, t.decimals);
  });
  afterEach(() => {
    setExtraTokens([]);
    resetChainDecimalsForTests();
  });

  it.each([18, 0, 2])('shows, maxes and drafts the balance in the chain’s 6 decimals where the relay said %i', async (relay) => {
    setExtraTokens([found(relay)]);
    reportChainDecimals('ethereum', FOUND, 6, 'mainnet');
    await openForm(found(relay).id);
    expect(available()).toBe('Available: 1.234567 FND');
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: BOB } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Max' }));
    });
    await waitFor(() => expect((screen.getByTestId('send-amount') as HTMLInputElement).value).toBe('1.234567'));
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toBe('0.00002 ETH'), { timeout: 5_000 });
    await review();
    await screen.findByText('confirm page');
    expect(useSendStore.getState().draft).toMatchObject({ tokenId: found(6).id, amount: '1.234567', decimals: 6 });
  });

  it('drafts nothing in a figure its chain has not given, and counts anew once the build has read it', async () => {
    setExtraTokens([found(2)]);
    await openForm(found(2).id);
    expect(available()).toBe('Available: 1.23 FND');
    fireEvent.change(screen.getByTestId('send-recipient'), { target: { value: BOB } });
    fireEvent.change(screen.getByTestId('send-amount'), { target: { value: '1' } });
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toBe('0.00002 ETH'), { timeout: 5_000 });
    await review();
    expect(screen.getByTestId('send-form-problem').textContent).toBe(
      'Qarn has not yet read how many decimals FND has on Ethereum. Refresh your balances and try again.',
    );
    expect(useSendStore.getState().draft).toBeNull();

    // The adapter reads the contract as it builds: the form counted in 2, the chain says 6.
    const built = fake.build.getMockImplementation()!;
    fake.build.mockImplementation(async (p: TransferParams) => {
      reportChainDecimals('ethereum', FOUND, 6, 'mainnet');
      return built(p);
    });
    await review();
    expect(screen.getByTestId('send-form-problem').textContent).toBe('FND has 6 decimal places on Ethereum, not 2. Check the amount and review again.');
    expect(useSendStore.getState().draft).toBeNull();
    expect(available()).toBe('Available: 1.234567 FND');
    await waitFor(() => expect(screen.getByTestId('send-fee-value').textContent).toBe('0.00002 ETH'), { timeout: 5_000 });
    await review();
    await screen.findByText('confirm page');
    expect(useSendStore.getState().draft).toMatchObject({ amount: '1', decimals: 6 });
  });
});
