import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAdapterCache, registerAdapterFamily } from '../core/chains/chainAdapterFactory';
import type { ChainAdapter, HistoryEntry } from '../core/chains/chainAdapter';
import { canonicalTxHash, setTxPersistence, TransactionHistoryService, type HistoryChange, type TxRecord } from './transactionHistory';

const OWN = '0xAbC0000000000000000000000000000000000001';
let answer: HistoryEntry[];
let stored: Map<string, TxRecord>;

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
  });
  TransactionHistoryService.resetInstance();
  clearAdapterCache();
  registerAdapterFamily('evm', (networkId) => ({ networkId, getTransactions: async () => ({ ok: true, value: answer }) }) as unknown as ChainAdapter);
});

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
    expect(changes.map((c) => [c.advanced, c.settledTxHashes])).toEqual([[true, []], [true, ['0xaa']], [false, []]]);

    TransactionHistoryService.resetInstance();
    const reloaded = TransactionHistoryService.getInstance();
    const history = await reloaded.getHistory('ethereum', OWN, { limit: 10 });
    expect(history.ok && history.value.map((h) => [h.txHash, h.status])).toEqual([['0xaa', 'confirmed']]);
    expect(await reloaded.hasSynced('ethereum', OWN, 'mainnet')).toBe(true);
    expect(await reloaded.hasSynced('ethereum', OWN, 'testnet')).toBe(false);
  });

  it('a failed read stores nothing and answers the error', async () => {
    registerAdapterFamily('evm', (networkId) => ({ networkId, getTransactions: async () => ({ ok: false, error: new Error('down') }) }) as unknown as ChainAdapter);
    const r = await TransactionHistoryService.getInstance().syncChain('ethereum', OWN);
    expect(r.ok).toBe(false);
    expect(stored.size).toBe(0);
  });

  it('TON hashes compare in hex whichever form they come in', () => {
    const hex = 'ab'.repeat(32);
    const b64 = btoa(String.fromCharCode(...Array(32).fill(0xab)));
    expect(canonicalTxHash('ton', b64)).toBe(hex);
    expect(canonicalTxHash('ton', hex.toUpperCase())).toBe(hex);
    expect(canonicalTxHash('ethereum', b64)).toBe(b64);
  });
});
