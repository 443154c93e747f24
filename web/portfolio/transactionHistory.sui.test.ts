// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';
import { clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import { currentNetworkMode } from '../core/stores/networkMode';
import { WalletErrorCode } from '../core/errors/walletError';
import { getAllTransactionsGlobal, historySourceOf, setTxPersistence, TransactionHistoryService, type TxRecord } from './transactionHistory';
import { fakeThornode as fakeRpc, thornodeEndpoint as rpcEndpoint, type Route } from '../chains/thorchain/testing/fakeThornode';
import { SuiAdapter } from '../chains/sui/suiAdapter';

const A = rpcEndpoint('sui-a');
const ME = `0x${'a1'.repeat(32)}`;
const BOB = `0x${'b0'.repeat(32)}`;
const SUI = '0x2::sui::SUI';
const USDC = '0xdba34672e30cb065b1f93e3ab55318768fd6fef66c15942c9f7cb846e2f900e7::usdc::USDC';
const JUNK = '0x5d4b302506645c37ff133b98c4b50a5ae14841659738d6d733d59d0d217a93bf::coin::COIN';

const digestOf = (i: number) => base58.encode(sha256(new Uint8Array([i])));
const change = (owner: string, coinType: string, amount: bigint) => ({ owner: { AddressOwner: owner }, coinType, amount: amount.toString() });

/** A transaction block as suix_queryTransactionBlocks lists it with showInput, showEffects and showBalanceChanges. */
function block(i: number, sender: string, changes: unknown[], status: 'success' | 'failure' = 'success') {
  return {
    digest: digestOf(i),
    transaction: {
      data: {
        messageVersion: 'v1',
        transaction: { kind: 'ProgrammableTransaction', inputs: [], transactions: [] },
        sender,
        gasData: { payment: [], owner: sender, price: '750', budget: '5000000' },
      },
      txSignatures: ['AA=='],
    },
    effects: {
      messageVersion: 'v1',
      status: status === 'success' ? { status } : { status, error: 'InsufficientCoinBalance in command 0' },
      executedEpoch: '610',
      gasUsed: { computationCost: '750000', storageCost: '1976000', storageRebate: '978120', nonRefundableStorageFee: '9880' },
      transactionDigest: digestOf(i),
    },
    balanceChanges: changes,
    timestampMs: String(1_790_000_000_000 + i * 1000),
    checkpoint: String(150_000_000 + i),
  };
}

const page = (data: unknown[]) => ({ data, nextCursor: data.length ? digestOf(99) : null, hasNextPage: false });

function adapterWith(sent: unknown, received: unknown) {
  const route: Route = (_url, init) => {
    const req = JSON.parse(String(init?.body)) as {
      id: unknown;
      method: string;
      params: [{ filter: Record<string, string>; options: Record<string, boolean> }, unknown, number, boolean];
    };
    if (req.method !== 'suix_queryTransactionBlocks') return undefined;
    const [{ filter, options }, , , descending] = req.params;
    if (!options.showBalanceChanges || !options.showInput || !descending) return undefined;
    const body = filter.FromAddress === ME ? sent : filter.ToAddress === ME ? received : undefined;
    return body === undefined ? undefined : { status: 200, body: { jsonrpc: '2.0', id: req.id, result: body } };
  };
  const rpc = fakeRpc({ [new URL(A.url).host]: route });
  return new SuiAdapter({ api: { endpoints: [A], fetchImpl: rpc.fetch, mode: 'mainnet' } });
}

// Sent 1.5 SUI to Bob (gas on top), sent 2.5 USDC to Bob, received 4 SUI and 7.5 USDC from Bob, a failed send, a coin the registry does not list.
const sentSui = block(1, ME, [change(ME, SUI, -1_501_747_880n), change(BOB, SUI, 1_500_000_000n)]);
const sentUsdc = block(2, ME, [
  change(ME, SUI, -1_747_880n),
  change(ME, USDC, -2_500_000n),
  change(BOB, `0x${'0'.repeat(63)}2::sui::SUI`, 0n),
  change(BOB, USDC, 2_500_000n),
]);
const gotSui = block(3, BOB, [change(BOB, SUI, -4_001_000_000n), change(ME, SUI, 4_000_000_000n)]);
const gotUsdc = block(4, BOB, [change(BOB, SUI, -1_000_000n), change(BOB, USDC, -7_500_000n), change(ME, USDC, 7_500_000n)]);
const failed = block(5, ME, [change(ME, SUI, -1_747_880n)], 'failure');
const junk = block(6, BOB, [change(BOB, JUNK, -9n), change(ME, JUNK, 9n)]);

describe('Sui history', () => {
  it('lists sent and received SUI and USDC from both queries once each, newest first', async () => {
    const r = await adapterWith(page([failed, sentUsdc, sentSui]), page([junk, gotUsdc, gotSui, sentUsdc])).getTransactions(ME, 20);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash, e.direction, e.from, e.to, e.amount, e.symbol, e.status])).toEqual([
      [digestOf(4), 'received', BOB, ME, '7.5', 'USDC', 'confirmed'],
      [digestOf(3), 'received', BOB, ME, '4', 'SUI', 'confirmed'],
      [digestOf(2), 'sent', ME, BOB, '2.5', 'USDC', 'confirmed'],
      [digestOf(1), 'sent', ME, BOB, '1.5', 'SUI', 'confirmed'],
    ]);
    expect(r.value[0]).toMatchObject({
      networkId: 'sui',
      tokenId: 'usdc-sui',
      contractAddress: USDC,
      amountRaw: '7500000',
      blockNumber: 150_000_004,
      timestamp: 1_790_000_004,
      fee: '0.00174788',
    });
    expect(r.value[1]).toMatchObject({ tokenId: 'sui-sui', explorerUrl: `https://suiscan.xyz/mainnet/tx/${digestOf(3)}` });
    expect(r.value[1]!.contractAddress).toBeUndefined();
  });

  it('a send counts what left the wallet: every recipient of a split, never a payout from a shared pool', async () => {
    const CAROL = `0x${'c0'.repeat(32)}`;
    const cases: Array<[string, unknown, [string, string, string]]> = [
      [
        'split between two recipients',
        block(7, ME, [change(ME, SUI, -3_001_747_880n), change(BOB, SUI, 1_000_000_000n), change(CAROL, SUI, 2_000_000_000n)]),
        ['3', 'SUI', BOB],
      ],
      // 1 USDC into a pool, which pays 900 USDC of its own to a third address in the same transaction.
      [
        'a pool payout beside the send',
        block(8, ME, [change(ME, SUI, -1_747_880n), change(ME, USDC, -1_000_000n), change(CAROL, USDC, 900_000_000n)]),
        ['1', 'USDC', CAROL],
      ],
    ];
    for (const [what, b, want] of cases) {
      const r = await adapterWith(page([b]), page([])).getTransactions(ME);
      if (!r.ok) throw r.error;
      expect(
        r.value.map((e) => [e.amount, e.symbol, e.to]),
        what,
      ).toEqual([want]);
    }
  });

  it.each([
    ['a list that is not a list', { data: {}, hasNextPage: false }],
    ['an amount with a fraction', page([block(1, BOB, [change(ME, SUI, 1n), { owner: { AddressOwner: ME }, coinType: SUI, amount: '1.5' }])])],
    ['an amount in exponent form', page([block(1, BOB, [{ owner: { AddressOwner: ME }, coinType: SUI, amount: '1e9' }])])],
    ['a digest that is no digest', page([{ ...block(1, BOB, []), digest: 'zz' }])],
    ['a sender that is no address', page([{ ...block(1, BOB, []), transaction: { data: { sender: 'bob' } } }])],
    ['an owner that is no address', page([block(1, BOB, [{ owner: { AddressOwner: '0x12' }, coinType: SUI, amount: '5' }])])],
    ['a block without effects', page([{ ...block(1, BOB, []), effects: undefined }])],
    ['an answer that is not an object', 'null'],
  ])('refuses %s as an unreadable history, never a partial one', async (_name, bad) => {
    const r = await adapterWith(page([]), bad).getTransactions(ME);
    expect(r.ok).toBe(false);
    if (!r.ok) expect([WalletErrorCode.INVALID_RPC_RESPONSE, WalletErrorCode.PROVIDER_UNAVAILABLE]).toContain(r.error.code);
  });
});

describe('Sui history in the history service', () => {
  beforeEach(() => {
    const stored = new Map<string, TxRecord>();
    setTxPersistence({
      loadAll: async () => [...stored.values()],
      putAll: async (records) => void records.forEach((r) => stored.set(r.id, structuredClone(r))),
      removeAll: async (ids) => void ids.forEach((id) => stored.delete(id)),
    });
    TransactionHistoryService.resetInstance();
    clearAdapterCache();
  });

  it('reads Sui from the chain: a received USDC transfer reaches Activity, and a malformed answer fails the read', async () => {
    expect(historySourceOf('sui')).toBe('chain');
    registerAdapterFamily('sui', () => adapterWith(page([]), page([gotUsdc])));
    const service = TransactionHistoryService.getInstance();
    expect(await service.syncChain('sui', ME)).toMatchObject({ ok: true, value: { added: 1 } });
    const recent = await getAllTransactionsGlobal({ limit: 10, networkMode: currentNetworkMode(), walletAddresses: [ME] });
    expect(recent).toHaveLength(1);
    expect(recent[0]).toMatchObject({ networkId: 'sui', direction: 'received', from: BOB, amount: '7.5', symbol: 'USDC', txHash: digestOf(4) });

    clearAdapterCache();
    registerAdapterFamily('sui', () => adapterWith(page([]), { data: [{ digest: 'x' }], hasNextPage: false }));
    expect((await service.syncChain('sui', ME)).ok).toBe(false);
  });
});
