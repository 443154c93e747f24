import { describe, expect, it } from 'vitest';
import { HistoryAutoRefresh, type Chain, type HistoryChange } from './historyAutoRefresh';

const S = 1000;

/** A clock whose timers run as the test advances it, and a history that records syncs. */
function harness() {
  let now = 1_000_000;
  let timers: { at: number; cb: () => void }[] = [];
  const syncs: number[] = [];
  let listener: ((c: HistoryChange) => void) | null = null;
  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  const refresh = new HistoryAutoRefresh({
    history: {
      syncChain: async () => void syncs.push(now),
      isPending: async () => true,
      subscribe: (l) => {
        listener = l;
        return () => (listener = null);
      },
    },
    clock: {
      now: () => now,
      after: (ms, cb) => {
        const t = { at: now + ms, cb };
        timers.push(t);
        return () => void (timers = timers.filter((x) => x !== t));
      },
    },
    currentMode: () => 'mainnet',
    log: () => undefined,
  });
  refresh.start();
  return {
    refresh,
    syncs,
    pendingTimers: () => timers.length,
    emit: (c: HistoryChange) => listener?.(c),
    elapsed: (t: number) => t - 1_000_000,
    elapsedNow: () => now - 1_000_000,
    async advance(ms: number) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.cb();
        await flush();
      }
      now = until;
      await flush();
    },
  };
}

const btc: Chain = { networkId: 'bitcoin', address: 'bc1qxyz' };
const eth: Chain = { networkId: 'ethereum', address: '0xAbC' };

describe('own-send follow-ups', () => {
  it('a bitcoin send schedules nine checks, and the follow-up ends when the hash settles', async () => {
    const h = harness();
    h.refresh.ownSend({ ...btc, txHash: 'H1' });
    h.refresh.ownSend({ ...btc, txHash: 'h1' }); // the same hash again adds nothing
    expect(h.pendingTimers()).toBe(9);
    await h.advance(8 * S);
    expect(h.syncs.map(h.elapsed)).toEqual([8 * S]);
    h.emit({ ...btc, advanced: true, settledTxHashes: ['h1'], reconciled: false });
    expect(h.pendingTimers()).toBe(0);
    await h.advance(3600 * S);
    expect(h.syncs).toHaveLength(1);
  });

  it('a balance change during a follow-up is handled once, at its end, without an immediate duplicate sync', async () => {
    const h = harness();
    h.refresh.ownSend({ ...eth, txHash: '0xT' });
    h.refresh.balancesChanged([{ networkId: 'ethereum', address: '0xabc' }]);
    await h.advance(300 * S);
    // The four checks synced; the remembered balance change adds only its second look.
    expect(h.syncs.map(h.elapsed)).toEqual([8 * S, 30 * S, 150 * S, 300 * S]);
    await h.advance(150 * S);
    expect(h.syncs.map(h.elapsed)).toEqual([8 * S, 30 * S, 150 * S, 300 * S, 450 * S]);
  });
});

describe('sync spacing and balance triggers', () => {
  it('a sync asked 3 s after the last start waits the remaining 7 s', async () => {
    const h = harness();
    h.refresh.ownSend({ ...eth, txHash: '0xA' });
    await h.advance(3 * S);
    h.refresh.ownSend({ ...eth, txHash: '0xB' });
    await h.advance(20 * S);
    // A's first check syncs at 8 s; B's, asked at 11 s, runs at 18 s.
    expect(h.syncs.map(h.elapsed)).toEqual([8 * S, 18 * S]);
  });

  it('fruitless balance changes widen the window 120, 240, 480, 960 s, and an advancing history resets it', async () => {
    const h = harness();
    h.refresh.balancesChanged([eth]); // the first trigger, at once
    for (const at of [120, 360, 840, 1800]) {
      h.refresh.balancesChanged([eth]); // right after the previous trigger: deferred to the end of the window
      await h.advance(at * S - h.elapsedNow());
    }
    // Trigger syncs, each followed 150 s later by its second look unless the next trigger replaced it.
    expect(h.syncs.map(h.elapsed)).toEqual([0, 120, 270, 360, 510, 840, 990, 1800].map((x) => x * S));

    h.emit({ ...eth, advanced: true, settledTxHashes: [], reconciled: false });
    h.refresh.balancesChanged([eth]);
    await h.advance(120 * S);
    expect(h.syncs.map(h.elapsed).at(-1)).toBe(1920 * S);
  });
});
