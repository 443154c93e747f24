import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Transaction } from 'bitcoinjs-lib';
import { setEndpointOverrides } from '../chains/registry';
import { WalletErrorCode } from '../core/errors/walletError';
import { initUtxoStorage } from '../core/stores/utxoStorage';
import type { UtxoRawTransaction } from '../chains/utxo/utxoBaseAdapter';
import { getUtxoManager } from '../chains/utxo/utxoManager';
import { memoryStorage, phraseSigner, text, type Route } from '../chains/utxo/testSupport';
import { bitcoinWith, BTC_ADDRESS, build, esplora, expectError, TXA, utxo } from '../chains/utxo/testing/esploraWallet';
import { rebroadcastHeld, reservationNotices } from './utxoReservations';

beforeEach(async () => {
  await initUtxoStorage(memoryStorage());
  setEndpointOverrides({
    bitcoin: [
      { id: 'esplora-a', kind: 'esplora', url: 'https://esplora-a.test/api' },
      { id: 'esplora-b', kind: 'esplora', url: 'https://esplora-b.test/api' },
    ],
  });
});

afterEach(() => setEndpointOverrides({}));

describe('coins held by a send whose broadcast timed out', () => {
  it('a send whose broadcast timed out is named by the next send, can be broadcast again byte for byte, and is released after a day unseen', async () => {
    let now = 1_800_000_000_000;
    const clock = vi.spyOn(Date, 'now').mockImplementation(() => now);
    try {
      const posted: string[] = [];
      const state: { utxos: unknown[]; broadcast?: Route } = {
        utxos: [utxo(TXA, 0, 600_000)],
        broadcast: (r) => (posted.push(r.body), text('upstream timed out', 504)),
      };
      const { adapter } = bitcoinWith({ ...esplora('esplora-a.test/api', state), ...esplora('esplora-b.test/api', state) });
      const built = await build(adapter);
      if (!built.ok) throw built.error;
      const signed = await adapter.signTransaction(built.value, phraseSigner(), 0);
      if (!signed.ok) throw signed.error;
      expectError(await adapter.broadcastTransaction(signed.value), WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
      const manager = getUtxoManager('bitcoin', 'mainnet');
      const txHash = signed.value.txHash as string;

      // The next send cannot use the coin and the page says which send holds it.
      expectError(await build(adapter, { amount: '0.0001' }), WalletErrorCode.NO_UTXOS);
      now += 3 * 3600_000;
      const [held, ...rest] = reservationNotices(manager, BTC_ADDRESS, { now, symbol: 'BTC', decimals: 8 });
      expect(rest).toEqual([]);
      expect(held).toMatchObject({ kind: 'held', txHash });
      expect(held!.text).toContain(`An earlier send (transaction ${txHash.slice(0, 8)}…${txHash.slice(-8)}, 3 h ago) holds 1 coin worth 0.006 BTC`);

      // Broadcast again: exactly the bytes signed before, not a new signature.
      const first = posted[0]!;
      expect(Transaction.fromHex(first).getId()).toBe(txHash);
      posted.length = 0;
      state.broadcast = (r) => (posted.push(r.body), text(Transaction.fromHex(r.body).getId()));
      const again = await rebroadcastHeld(adapter, 'bitcoin', held as Parameters<typeof rebroadcastHeld>[2]);
      expect(again && again.ok && again.value.txHash).toBe(txHash);
      expect(posted).toEqual([first]);
      state.broadcast = () => text('upstream timed out', 504);

      // No provider lists it a day after the last broadcast: the coin is spendable again, with a notice.
      now += 24 * 3600_000 - 1;
      expectError(await build(adapter, { amount: '0.0001' }), WalletErrorCode.NO_UTXOS);
      now += 1;
      const freed = await build(adapter, { amount: '0.0001' });
      if (!freed.ok) throw freed.error;
      expect((freed.value.raw as UtxoRawTransaction).selectedUtxos.map((u) => u.txid)).toEqual([TXA]);
      const notices = reservationNotices(manager, BTC_ADDRESS, { now, symbol: 'BTC', decimals: 8 });
      expect(notices).toEqual([{ kind: 'released', txHash, text: expect.stringContaining('so the 0.006 BTC it held can be spent again') }]);
      manager.dismissRelease(txHash);
      expect(reservationNotices(manager, BTC_ADDRESS, { now, symbol: 'BTC', decimals: 8 })).toEqual([]);
    } finally {
      clock.mockRestore();
    }
  });
});
