import { describe, expect, it, vi } from 'vitest';
import { SWAP_UNCONFIRMED_NOTE } from '../swapBroadcast';
import { sendUnsyncedSwapRecords, type SwapReceived } from '../swapHistory';
import { flushUnsyncedSwaps, readReceiptState, swapSuccessView, unsyncedNotice, watchSwapReceived } from './swapReceipt';
import { tok } from '../swapTestTokens';
import type { SwapRecordInput } from '../types';

describe('watching what arrived', () => {
  function setup(reads: Array<SwapReceived | 'fail'>) {
    let now = 0;
    const queue: { at: number; run: () => void }[] = [];
    const delays: number[] = [];
    const seen: SwapReceived[] = [];
    const stop = watchSwapReceived(
      {
        readReceived: async () => {
          const r = reads.shift() ?? { kind: 'pending' };
          if (r === 'fail') throw new Error('rpc down');
          return r;
        },
        tokenById: (id) => tok(id),
        timers: {
          now: () => now,
          after: (ms, run) => {
            delays.push(ms);
            queue.push({ at: now + ms, run });
            return () => {};
          },
        },
      },
      { txHash: '0xabc', fromTokenId: 'eth-ethereum', toTokenId: 'usdt-ethereum', onRead: (r) => seen.push(r) },
    );
    // A read has been handled once the watch waits on a timer or has reported its last read.
    const handled = () =>
      vi.waitFor(
        () => {
          const last = seen.at(-1);
          if (queue.length === 0 && (!last || last.kind === 'pending')) throw new Error('the watch is still reading');
        },
        { interval: 1 },
      );
    const tick = async () => {
      await handled();
      const t = queue.shift();
      if (!t) return false;
      now = t.at;
      t.run();
      await handled();
      return true;
    };
    return { delays, seen, tick, stop };
  }

  it('backs off after failed reads: 8 s, 15 s, 15 s, and reports none of them', async () => {
    const w = setup(['fail', 'fail', 'fail', { kind: 'received', amount: '2999' }]);
    for (let i = 0; i < 3; i++) await w.tick();
    await w.tick();
    expect(w.delays).toEqual([8_000, 15_000, 15_000]);
    expect(w.seen).toEqual([{ kind: 'received', amount: '2999' }]);
  });

  it('settles a pending swap as unreadable after three minutes', async () => {
    const w = setup([]);
    while (await w.tick());
    expect(w.seen.at(-1)).toEqual({ kind: 'unreadable' });
    expect(w.seen.slice(0, -1).every((r) => r.kind === 'pending')).toBe(true);
    expect(w.delays.reduce((a, b) => a + b, 0)).toBe(180_000);
  });

  it('reports unreadable at once without a transaction hash', () => {
    const seen: SwapReceived[] = [];
    watchSwapReceived(
      { readReceived: async () => ({ kind: 'pending' }), tokenById: (id) => tok(id), timers: { now: () => 0, after: () => () => {} } },
      { txHash: '', fromTokenId: 'eth-ethereum', toTokenId: 'usdt-ethereum', onRead: (r) => seen.push(r) },
    );
    expect(seen).toEqual([{ kind: 'unreadable' }]);
  });
});

describe('the receipt', () => {
  const base = { fromSymbol: 'ETH', toSymbol: 'USDT', toAmount: '3000', minimumReceived: '2970', twoStepHub: null };
  it.each([
    [{ kind: 'pending' }, false, 'Swap Complete!', '≈ 3000 USDT', 'Confirming… at least 2970 USDT', null],
    [{ kind: 'pending' }, true, 'Swap sent — not confirmed yet', '≈ 3000 USDT', 'Confirming… at least 2970 USDT', SWAP_UNCONFIRMED_NOTE],
    [{ kind: 'received', amount: '2990.5' }, true, 'Swap Complete!', '2990.5 USDT', 'Received', null],
    [{ kind: 'unreadable' }, false, 'Swap Complete!', '≈ 3000 USDT', 'Estimated — at least 2970 USDT', null],
    [{ kind: 'failed' }, false, 'Swap failed', '≈ 3000 USDT', '', expect.stringContaining('your ETH stays in the wallet')],
  ] as const)('%o unconfirmed=%s', (received, unconfirmed, title, amount, amountNote, note) => {
    expect(swapSuccessView({ ...base, received, unconfirmed })).toMatchObject({ title, toAmount: amount, amountNote, note });
  });

  it('reads missing fields as empty and ignores a malformed two-step part', () => {
    expect(readReceiptState({ fromSymbol: 'ETH', twoStep: { hubSymbol: 'USDC' } })).toMatchObject({ txHash: '', twoStep: null, unconfirmed: false });
  });
});

describe('queued history records', () => {
  it('two queued records with one accepted leave one, in the singular', async () => {
    let queue: SwapRecordInput[] = [{ swapId: 'a' } as SwapRecordInput, { swapId: 'b' } as SwapRecordInput];
    const store = {
      getState: () => ({ unsyncedSwaps: queue, markSwapSynced: (id: string) => (queue = queue.filter((r) => r.swapId !== id)) }),
    };
    let calls = 0;
    const left = await flushUnsyncedSwaps(store, sendUnsyncedSwapRecords, async () =>
      calls++ === 0 ? { ok: true, value: {} as never } : { ok: false, error: { kind: 'network', message: 'down' } },
    );
    expect(left).toBe(1);
    expect(unsyncedNotice(left)).toBe('1 swap record could not be sent to the server yet. It will be retried the next time this screen loads.');
    expect(unsyncedNotice(2)).toMatch(/^2 swap records /);
  });
});
