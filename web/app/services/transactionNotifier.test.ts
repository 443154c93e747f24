import { describe, expect, it } from 'vitest';
import { FIRST_SCAN_DELAY_MS, SCAN_INTERVAL_MS, TransactionNotifier, type NotifierTx } from './transactionNotifier';

/** A clock whose timers run when the test advances it. */
function fakeClock() {
  let now = 0;
  let timers: { at: number; cb: () => void }[] = [];
  return {
    after(ms: number, cb: () => void) {
      const t = { at: now + ms, cb };
      timers.push(t);
      return () => void (timers = timers.filter((x) => x !== t));
    },
    async advance(ms: number) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.cb();
        for (let i = 0; i < 10; i++) await Promise.resolve();
      }
      now = until;
    },
  };
}

const tx = (over: Partial<NotifierTx>): NotifierTx => ({
  txHash: '0xa',
  networkId: 'ethereum',
  direction: 'received',
  status: 'confirmed',
  timestamp: 100,
  amount: '5',
  symbol: 'USDC',
  from: '0x1234567890abcdef1234567890abcdef12345678',
  ...over,
});

describe('transaction notifier', () => {
  it('stays silent on the first scan and announces only newer received transfers on the second', async () => {
    const clock = fakeClock();
    // The fake chain history: what the store holds at each scan.
    let stored: NotifierTx[] = [tx({ txHash: '0xold' })];
    const shown: { title: string; body: string; extra: Record<string, unknown> }[] = [];
    const notifier = new TransactionNotifier({
      resolveAddresses: async () => ['0xABC'],
      recentTransactions: async (addresses) => (addresses[0] === '0xabc' ? stored : []),
      notify: async (title, body, extra) => void shown.push({ title, body, extra }),
      isNetworkEnabled: () => true,
      clock,
    });
    notifier.start('w1', 'mainnet');
    await clock.advance(FIRST_SCAN_DELAY_MS);
    expect(shown).toEqual([]);

    stored = [
      tx({ txHash: '0xnew', timestamp: 200, tokenId: 'usdc' }),
      tx({ txHash: '0xsent', timestamp: 210, direction: 'sent' }),
      tx({ txHash: '0xpending', timestamp: 220, status: 'pending' }),
      tx({ txHash: '0xold' }),
    ];
    await clock.advance(SCAN_INTERVAL_MS);
    expect(shown).toEqual([
      {
        title: 'Received 5 USDC',
        body: 'From 0x1234…5678 on Ethereum',
        extra: { txHash: '0xnew', networkId: 'ethereum', tokenId: 'usdc' },
      },
    ]);

    await clock.advance(SCAN_INTERVAL_MS);
    expect(shown).toHaveLength(1);
    notifier.stop();
  });

  it('records but does not announce on a network switched off, and a new wallet starts silent again', async () => {
    const clock = fakeClock();
    let stored: NotifierTx[] = [tx({ networkId: 'tron', timestamp: 1 })];
    const shown: string[] = [];
    let enabled = false;
    const notifier = new TransactionNotifier({
      resolveAddresses: async () => ['T1'],
      recentTransactions: async () => stored,
      notify: async (title) => void shown.push(title),
      isNetworkEnabled: () => enabled,
      clock,
    });
    notifier.start('w1', 'mainnet');
    await clock.advance(FIRST_SCAN_DELAY_MS);
    stored = [tx({ networkId: 'tron', timestamp: 5 })];
    await clock.advance(SCAN_INTERVAL_MS);
    enabled = true;
    await clock.advance(SCAN_INTERVAL_MS);
    expect(shown).toEqual([]);

    notifier.start('w2', 'mainnet');
    stored = [tx({ networkId: 'tron', timestamp: 9 })];
    await clock.advance(FIRST_SCAN_DELAY_MS);
    expect(shown).toEqual([]);
    notifier.stop();
  });
});
