import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { ok } from '../core/errors/result';
import { useWalletStore } from '../core/stores/walletStore';
import { useAddressBookStore } from '../portfolio/addressBookStore';
import { setTxPersistence, TransactionHistoryService } from '../portfolio/transactionHistory';
import type { SendAccount } from './useSendAccount';

/*
 * A batch that went out: one transaction pays every row, so the activity list
 * shows it once, and the recent recipients learn real addresses only.
 */

const OWN = 'bc1qown0000000000000000000000000000000000';
const A = 'bc1qaaaa000000000000000000000000000000000';
const B = 'bc1qbbbb000000000000000000000000000000000';

const fake = vi.hoisted(() => ({ signAndSend: vi.fn(), build: vi.fn() }));
vi.mock('../core/platform/container', () => ({ getContainer: () => ({ signer: {} }) }));
vi.mock('../chains/chainAdapterFactory', async (orig) => ({ ...(await orig<object>()), getAdapter: () => ({}) }));
vi.mock('../signing/useTransactionApproval', async (orig) => ({
  ...(await orig<object>()),
  useTransactionApproval: () => ({ approve: async () => 'approved', cancel: () => {}, pinDialog: null }),
}));
vi.mock('./sendFlow', async (orig) => ({ ...(await orig<object>()), signAndSend: fake.signAndSend }));
vi.mock('./useSendAccount', () => ({
  useSendAccount: (): SendAccount => ({
    adapter: { validateAddress: (a: string) => /^bc1q[a-z0-9]{37}$/.test(a), buildBatchTransaction: fake.build } as unknown as SendAccount['adapter'],
    address: OWN,
    walletId: 'w1',
    entry: null,
    spendableRaw: 100_000_000n,
    nativeEntry: null,
    error: null,
  }),
}));

beforeEach(() => {
  setTxPersistence({ loadAll: async () => [], putAll: async () => {}, removeAll: async () => {} });
  TransactionHistoryService.resetInstance();
  useWalletStore.setState({ activeWalletId: 'w1' });
  useAddressBookStore.setState({ contacts: [], recentRecipients: [{ networkId: 'bitcoin', address: A, lastUsedAt: 1 }] });
  fake.build.mockReset().mockResolvedValue(ok({ networkId: 'bitcoin', raw: { selectedUtxos: [{}] }, estimatedFee: '0.00001', estimatedFeeRaw: '1000' }));
  fake.signAndSend.mockReset().mockResolvedValue({ kind: 'sent', txHash: 'ab'.repeat(32), explorerUrl: '', unconfirmed: false });
});
afterEach(() => cleanup());

async function sendBatch(csv: string) {
  const { BatchTransferPage } = await import('./BatchTransferPage');
  render(
    <MemoryRouter initialEntries={['/wallet/batch-transfer/bitcoin']}>
      <Routes>
        <Route path="/wallet/batch-transfer/:networkId" element={<BatchTransferPage />} />
        <Route path="/wallet/send/success" element={<p>sent</p>} />
      </Routes>
    </MemoryRouter>,
  );
  fireEvent.change(await screen.findByTestId('batch-csv', undefined, { timeout: 20_000 }), { target: { value: csv } });
  fireEvent.click(screen.getByRole('button', { name: 'Review batch' }));
  fireEvent.click(await screen.findByRole('button', { name: 'Confirm and send' }));
  await screen.findByText('sent');
}

describe('a batch that went out', { timeout: 30_000 }, () => {
  it.each([
    ['many rows: no count of recipients among the recent ones', `${A},0.001\n${B},0.002`, [A], '2 recipients'],
    ['one row: its address is a recent recipient', `${B},0.001`, [B, A], B],
  ])('%s', async (_what, csv, recent, listedTo) => {
    await sendBatch(csv);
    await waitFor(async () => {
      const h = await TransactionHistoryService.getInstance().getHistory('bitcoin', OWN, { limit: 5 });
      expect(h.ok && h.value.map((t) => t.to)).toEqual([listedTo]);
    });
    expect(useAddressBookStore.getState().recentRecipients.map((r) => r.address)).toEqual(recent);
  });
});
