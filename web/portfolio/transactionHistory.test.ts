import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import type { ChainAdapter, HistoryEntry, TransactionStatus } from '../chains/chainAdapter';
import {
  canonicalTxHash,
  getAllTransactionsGlobal,
  planHistoryRefill,
  refillPendingHistory,
  setTxPersistence,
  TransactionHistoryService,
  type HistoryChange,
  type TxRecord,
  tonAccountKey,
} from './transactionHistory';

const OWN = '0xAbC0000000000000000000000000000000000001';
let answer: HistoryEntry[];
let stored: Map<string, TxRecord>;
let statuses: Record<string, TransactionStatus>;
let historyReads: string[];

const tx = (over: Partial<HistoryEntry>): HistoryEntry => ({
  txHash: '0xAA',
  networkId: 'ethereum',
  from: OWN,
  to: '0x2',
  amount: '1',
  amountRaw: '1',
  symbol: 'ETH',
  timestamp: 10,
  status: 'pending',
  fee: '0',
  blockNumber: 0,
  explorerUrl: '',
  direction: 'sent',
  ...over,
});

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  stored = new Map();
  setTxPersistence({
    loadAll: async () => [...stored.values()],
    putAll: async (records) => void records.forEach((r) => stored.set(r.id, structuredClone(r))),
    removeAll: async (ids) => void ids.forEach((id) => stored.delete(id)),
  });
  TransactionHistoryService.resetInstance();
  clearAdapterCache();
  statuses = {};
  historyReads = [];
  const fake = (networkId: string) =>
    ({
      networkId,
      getTransactions: async () => {
        historyReads.push(networkId);
        return { ok: true, value: answer };
      },
      getTransactionStatus: async (hash: string) => ({ ok: true, value: statuses[hash] ?? { kind: 'pending' } }),
    }) as unknown as ChainAdapter;
  registerAdapterFamily('evm', fake);
});

const SEND = { networkId: 'ethereum', address: OWN, txHash: '0xBEEF', to: '0x2', amount: '0.25', symbol: 'ETH', explorerUrl: 'https://x/tx/0xBEEF' };

describe('transaction history', () => {
  it('reports what advanced and settled, keeps one record per hash, and survives a reload', async () => {
    const service = TransactionHistoryService.getInstance();
    const changes: HistoryChange[] = [];
    service.subscribe((c) => changes.push(c));

    answer = [tx({})];
    expect(await service.syncChain('ethereum', OWN)).toMatchObject({ ok: true, value: { added: 1, settled: [] } });
    expect(await service.hasPendingTransaction('ethereum', OWN.toLowerCase(), '0xaa')).toBe(true);

    // The same transaction, confirmed, under another spelling of its hash.
    answer = [tx({ txHash: '0xaa', status: 'confirmed' })];
    expect(await service.syncChain('ethereum', OWN)).toMatchObject({ ok: true, value: { added: 0, settled: ['0xaa'] } });
    answer = [tx({ txHash: '0xaa', status: 'confirmed' })];
    await service.syncChain('ethereum', OWN);
    expect(changes.map((c) => [c.advanced, c.settledTxHashes])).toEqual([
      [true, []],
      [true, ['0xaa']],
      [false, []],
    ]);

    TransactionHistoryService.resetInstance();
    const reloaded = TransactionHistoryService.getInstance();
    const history = await reloaded.getHistory('ethereum', OWN, { limit: 10 });
    expect(history.ok && history.value.map((h) => [h.txHash, h.status])).toEqual([['0xaa', 'confirmed']]);
    expect(await reloaded.hasSynced('ethereum', OWN, 'mainnet')).toBe(true);
    expect(await reloaded.hasSynced('ethereum', OWN, 'testnet')).toBe(false);
  });

  it('stores a transfer read again with its amount written otherwise, as when a token’s chain has given its decimals', async () => {
    const service = TransactionHistoryService.getInstance();
    const changes: HistoryChange[] = [];
    service.subscribe((c) => changes.push(c));
    const found = (amount: string) => tx({ status: 'confirmed', amount, amountRaw: '2500000', symbol: 'FND', tokenId: 'user-ethereum-found' });
    for (const amount of ['0.0000000000025', '2.5', '2.5']) {
      answer = [found(amount)];
      await service.syncChain('ethereum', OWN);
    }
    expect(changes.map((c) => c.advanced)).toEqual([true, true, false]);
    expect([...stored.values()].flatMap((r) => (r.kind === 'tx' ? [r.amount] : []))).toEqual(['2.5']);
  });

  it('keeps one reading per hash and no failed receipt, whatever order the answer lists them in', async () => {
    const confirmed = (over: Partial<HistoryEntry>) => tx({ status: 'confirmed', ...over });
    const cases: Array<[string, HistoryEntry[], Array<[string, string, string]>]> = [
      // One transaction moving two tokens, listed by both token lists: the first reading stands.
      [
        'twice',
        [confirmed({ txHash: '0x01', amount: '5', symbol: 'USDT' }), confirmed({ txHash: '0x01', amount: '7', symbol: 'USDC' })],
        [['0x01', '5', 'USDT']],
      ],
      ['a failed receipt', [confirmed({ txHash: '0x02', direction: 'received', status: 'failed', from: '0x9', to: OWN })], []],
      ['a failed send', [confirmed({ txHash: '0x03', status: 'failed' })], [['0x03', '1', 'ETH']]],
    ];
    for (const [what, rows, want] of cases) {
      stored.clear();
      TransactionHistoryService.resetInstance();
      const fresh = TransactionHistoryService.getInstance();
      for (let i = 0; i < 2; i++) {
        answer = rows;
        await fresh.syncChain('ethereum', OWN);
      }
      const h = await fresh.getHistory('ethereum', OWN, { limit: 10 });
      expect(h.ok && h.value.map((e) => [e.txHash, e.amount, e.symbol]), what).toEqual(want);
    }

    // A receipt read as pending that later reads as failed goes; a send of the same hash is left to its own status.
    stored.clear();
    TransactionHistoryService.resetInstance();
    const service = TransactionHistoryService.getInstance();
    const changes: HistoryChange[] = [];
    service.subscribe((c) => changes.push(c));
    answer = [tx({ txHash: '0x04', direction: 'received', from: '0x9', to: OWN }), tx({ txHash: '0x05' })];
    await service.syncChain('ethereum', OWN);
    answer = [tx({ txHash: '0x04', direction: 'received', status: 'failed' }), tx({ txHash: '0x05', direction: 'received', status: 'failed' })];
    await service.syncChain('ethereum', OWN);
    const h = await service.getHistory('ethereum', OWN, { limit: 10 });
    expect(h.ok && h.value.map((e) => [e.txHash, e.direction, e.status])).toEqual([['0x05', 'sent', 'pending']]);
    expect(changes.map((c) => c.advanced)).toEqual([true, true]);
    expect([...stored.keys()].filter((k) => k.endsWith(':0x04'))).toEqual([]);
  });

  it('a failed read stores nothing but still settles pending sends by their status, and answers the error', async () => {
    const btcOwn = 'bc1qown';
    registerAdapterFamily(
      'bitcoin',
      (networkId) =>
        ({
          networkId,
          getTransactions: async () => ({ ok: false, error: new Error('down') }),
          getTransactionStatus: async () => ({ ok: true, value: { kind: 'failed', reason: 'x' } }),
        }) as unknown as ChainAdapter,
    );
    const service = TransactionHistoryService.getInstance();
    expect((await service.syncChain('bitcoin', btcOwn)).ok).toBe(false);
    expect(stored.size).toBe(0);
    await service.recordOwnSend({ ...SEND, networkId: 'bitcoin', address: btcOwn, txHash: 'ff'.repeat(32), to: 'bc1qother' });
    const r = await service.syncChain('bitcoin', btcOwn);
    expect(r.ok).toBe(false);
    const h = await service.getHistory('bitcoin', btcOwn, { limit: 5 });
    expect(h.ok && h.value.map((e) => e.status)).toEqual(['failed']);
    expect(await service.hasSynced('bitcoin', btcOwn, 'mainnet')).toBe(false);
  });

  it('an own send shows at once, is followed up, and settles by its status where history cannot be read', async () => {
    registerAdapterFamily(
      'evm',
      (networkId) =>
        ({
          networkId,
          getTransactions: async () => ({ ok: false, error: new Error('history needs an indexer') }),
          getTransactionStatus: async (hash: string) => ({ ok: true, value: statuses[hash] ?? { kind: 'pending' } }),
        }) as unknown as ChainAdapter,
    );
    const service = TransactionHistoryService.getInstance();
    service.setClock(() => 1_700_000_000_000);
    const changes: HistoryChange[] = [];
    const followed: string[] = [];
    service.subscribe((c) => changes.push(c));
    service.onOwnSend((s) => followed.push(s.txHash));

    await service.recordOwnSend(SEND);
    await service.recordOwnSend({ ...SEND, txHash: '0xbeef', amount: '9' }); // the same send again keeps the first record
    const listed = await getAllTransactionsGlobal({ limit: 10, networkMode: 'mainnet', walletAddresses: [OWN.toLowerCase()] });
    expect(listed).toMatchObject([
      { txHash: '0xBEEF', status: 'pending', direction: 'sent', amount: '0.25', timestamp: 1_700_000_000, explorerUrl: SEND.explorerUrl },
    ]);
    expect(followed).toEqual(['0xBEEF', '0xbeef']);
    expect(await service.hasPendingTransaction('ethereum', OWN, '0xbeef')).toBe(true);

    // Still pending: nothing advances. Then the receipt is there.
    expect(await service.syncChain('ethereum', OWN)).toMatchObject({ ok: true, value: { settled: [] } });
    statuses['0xBEEF'] = { kind: 'confirmed' };
    expect(await service.syncChain('ethereum', OWN)).toMatchObject({ ok: true, value: { settled: ['0xBEEF'] } });
    expect(changes.map((c) => [c.advanced, c.settledTxHashes, c.reconciled])).toEqual([
      [true, [], false],
      [false, [], false],
      [true, ['0xBEEF'], true],
    ]);
    expect(await service.findTransaction('0xbeef', [OWN])).toMatchObject({ status: 'confirmed', to: '0x2' });
    expect(await service.findTransaction('0xbeef', ['0xsomeoneelse'])).toBeNull();
  });

  it('a TON send known by its message hash is replaced by the transaction it landed as', async () => {
    const account = Array.from({ length: 32 }, (_, i) => i * 7 + 1);
    const friendly = (flag: number) =>
      btoa(String.fromCharCode(flag, 0, ...account, 0, 0))
        .replace(/\+/g, '-')
        .replace(/\//g, '_');
    const own = 'UQ' + 'A'.repeat(46);
    const msgHash = 'cd'.repeat(32);
    const landed = tx({
      networkId: 'ton',
      txHash: 'ef'.repeat(32),
      from: own,
      to: friendly(0x11),
      amountRaw: '1500000000',
      amount: '1.5',
      symbol: 'TON',
      timestamp: 1_000_020,
      status: 'confirmed',
    });
    const receivedSameAmount = { ...landed, txHash: '01'.repeat(32), direction: 'received' as const, from: friendly(0x11), to: own };
    answer = [landed, receivedSameAmount];
    registerAdapterFamily(
      'ton',
      (networkId) =>
        ({
          networkId,
          getTransactions: async () => ({ ok: true, value: answer }),
          getTransactionStatus: async () => ({ ok: true, value: { kind: 'pending' } }),
        }) as unknown as ChainAdapter,
    );
    const service = TransactionHistoryService.getInstance();
    const changes: HistoryChange[] = [];
    service.subscribe((c) => changes.push(c));
    const send = { networkId: 'ton', address: own, to: friendly(0x51), amount: '1.5', amountRaw: '1500000000', symbol: 'TON' };
    await service.recordOwnSend({ ...send, txHash: msgHash, timestamp: 1_000_000 });
    await service.recordOwnSend({ ...send, txHash: 'aa'.repeat(32), timestamp: 1_005_000 }); // far later: another send
    await service.syncChain('ton', own);

    const h = await service.getHistory('ton', own, { limit: 10 });
    expect(h.ok && h.value.map((e) => [e.txHash, e.status, e.direction])).toEqual([
      ['aa'.repeat(32), 'pending', 'sent'],
      [landed.txHash, 'confirmed', 'sent'],
      [receivedSameAmount.txHash, 'confirmed', 'received'],
    ]);
    expect(changes.at(-1)).toMatchObject({ reconciled: true, settledTxHashes: expect.arrayContaining([msgHash]) });
    expect(await service.hasPendingTransaction('ton', own, msgHash)).toBe(false);
    expect([...stored.keys()].some((k) => k.endsWith(msgHash))).toBe(false);
    const rawForm = `0:${account.map((b) => b.toString(16).padStart(2, '0')).join('')}`;
    expect([tonAccountKey(friendly(0x11)), tonAccountKey(friendly(0x51)), tonAccountKey(rawForm.toUpperCase().replace('0X', '0x'))]).toEqual([
      rawForm,
      rawForm,
      rawForm,
    ]);
    expect(tonAccountKey('EQshort')).toBeNull();
  });

  it('TON hashes compare in hex whichever form they come in', () => {
    const bytes = Array.from({ length: 32 }, (_, i) => 0xf0 + (i % 16));
    const hex = bytes.map((b) => b.toString(16)).join('');
    const b64 = btoa(String.fromCharCode(...bytes));
    const b64url = b64.replace(/\+/g, '-').replace(/\//g, '_').replace(/=$/, '');
    expect(b64).toMatch(/[+/]/);
    for (const [network, hash, want] of [
      ['ton', b64, hex],
      ['ton', b64url, hex],
      ['ton', hex.toUpperCase(), hex],
      ['ton', 'not-a-hash', 'not-a-hash'],
      ['ton', btoa('short'), btoa('short')],
      ['ethereum', b64, b64],
      ['ethereum', '0xABC', '0xABC'],
    ]) {
      expect(canonicalTxHash(network!, hash!), `${network} ${hash}`).toBe(want);
    }
  });

  it('plans refills only where an address is known and a read is needed, and asks again before reading', async () => {
    const plan = await planHistoryRefill({
      pendingNetworks: ['bitcoin', 'solana', 'ton'],
      knownAddresses: { bitcoin: 'bc1q', solana: 'So1', ethereum: '0x1' },
      needsRefill: (n) => n !== 'solana',
    });
    expect(plan).toEqual({ refill: { bitcoin: 'bc1q' }, waitFor: ['ton'] });

    const synced: string[] = [];
    const out = await refillPendingHistory({
      addresses: { bitcoin: 'bc1q', litecoin: 'ltc1q', dogecoin: 'D1' },
      needsRefill: (n) => n !== 'litecoin', // read meanwhile by a sync of its own
      service: {
        syncChain: async (n) => {
          synced.push(n);
          return n === 'dogecoin' ? { ok: false, error: new Error('down') } : { ok: true, value: { added: 0, settled: [] } };
        },
      },
    });
    expect(synced).toEqual(['bitcoin', 'dogecoin']);
    expect(out).toEqual({ refilled: ['bitcoin'], failed: ['dogecoin'] });
  });
});
