// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import { currentNetworkMode } from '../core/stores/networkMode';
import { getAllTransactionsGlobal, setTxPersistence, TransactionHistoryService, type TxRecord } from './transactionHistory';
import { bytesToHex } from '@noble/hashes/utils.js';
import { WalletErrorCode } from '../core/errors/walletError';
import { decodeTronAddress } from '../chains/tron/address';
import { TronAdapter } from '../chains/tron/tronAdapter';
import { fakeTronNode, tronEndpoint, type Call } from '../chains/tron/testing/fakeNode';

const OWN = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const OTHER = 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';
const USDT = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';
const hex = (a: string) => bytesToHex(decodeTronAddress(a)!);

/** A TRX transfer as TronGrid's account index lists it (addresses in hex). */
function trxTx(id: string, from: string, to: string, amount: number | string, ts: number, type = 'TransferContract') {
  return {
    ret: [{ contractRet: 'SUCCESS', fee: 1100 }],
    signature: ['00'],
    txID: id.repeat(64),
    net_usage: 268,
    raw_data_hex: '0a02',
    net_fee: 0,
    energy_usage: 0,
    blockNumber: 70_000_000,
    block_timestamp: ts,
    energy_fee: 0,
    energy_usage_total: 0,
    raw_data: {
      contract: [{ parameter: { value: { amount, owner_address: hex(from), to_address: hex(to) }, type_url: `type.googleapis.com/protocol.${type}` }, type }],
      ref_block_bytes: '17c7',
      ref_block_hash: 'a4a5b0c1d2e3f405',
      expiration: ts + 60_000,
      timestamp: ts,
    },
    internal_transactions: [],
  };
}

function trc20Tx(id: string, from: string, to: string, value: string, ts: number, contract = USDT) {
  return {
    transaction_id: id.repeat(64),
    token_info: { symbol: 'USDT', address: contract, decimals: 6, name: 'Tether USD' },
    block_timestamp: ts,
    from,
    to,
    type: 'Transfer',
    value,
  };
}

const page = (data: unknown) => ({ data, success: true, meta: { at: 1_790_000_000_000, page_size: Array.isArray(data) ? data.length : 0 } });

function adapterWith(trx: unknown, trc20: unknown) {
  const calls: Record<string, Call> = {
    [`/v1/accounts/${OWN}/transactions`]: () => ({ body: trx }),
    [`/v1/accounts/${OWN}/transactions/trc20`]: () => ({ body: trc20 }),
  };
  const f = fakeTronNode({ n: calls });
  return new TronAdapter({ api: { endpoints: [tronEndpoint('n')], fetchImpl: f.fetch } });
}

describe('TRON history', () => {
  it('lists received and sent TRX and USDT transfers, newest first, and skips other calls and tokens', async () => {
    const adapter = adapterWith(
      page([
        trxTx('a', OTHER, OWN, 2_500_000, 1_790_000_300_000),
        trxTx('b', OWN, OTHER, 1_000_000, 1_790_000_100_000),
        trxTx('c', OWN, OTHER, 0, 1_790_000_200_000, 'TriggerSmartContract'),
      ]),
      page([trc20Tx('d', OTHER, OWN, '12345678', 1_790_000_200_000), trc20Tx('e', OTHER, OWN, '999', 1_790_000_400_000, 'TXLAQ63Xg1NAzckPwKHvzw7CSEmLMEqcdj')]),
    );
    const r = await adapter.getTransactions(OWN, 20);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash[0], e.direction, e.from, e.to, e.amountRaw, e.amount, e.symbol, e.contractAddress])).toEqual([
      ['a', 'received', OTHER, OWN, '2500000', '2.5', 'TRX', undefined],
      ['d', 'received', OTHER, OWN, '12345678', '12.345678', 'USDT', USDT],
      ['b', 'sent', OWN, OTHER, '1000000', '1', 'TRX', undefined],
    ]);
    expect(r.value[0]).toMatchObject({ networkId: 'tron', status: 'confirmed', timestamp: 1_790_000_300, fee: '0.0011', tokenId: 'trx-tron' });
    expect(r.value[1]).toMatchObject({ tokenId: 'usdt-tron' });
  });

  it('leaves out zero transfers that only plant a look-alike address, in either direction', async () => {
    const LOOKALIKE = 'TUjQ4teuAzMbboCGcQqhTc1Wot59fEJnBg';
    const cases: Array<[string, unknown, unknown]> = [
      ['a zero USDT transferFrom out of the wallet', page([]), page([trc20Tx('d', OWN, LOOKALIKE, '0', 1_790_000_200_000)])],
      ['a zero USDT transfer into the wallet', page([]), page([trc20Tx('e', LOOKALIKE, OWN, '0', 1_790_000_200_000)])],
      ['a zero TRX transfer', page([trxTx('f', LOOKALIKE, OWN, 0, 1_790_000_200_000)]), page([])],
    ];
    for (const [what, trx, trc20] of cases) {
      const r = await adapterWith(trx, trc20).getTransactions(OWN);
      expect(r, what).toEqual({ ok: true, value: [] });
    }
  });

  it('answers an empty history for an account the index has never seen', async () => {
    const r = await adapterWith(page([]), page([])).getTransactions(OWN);
    expect(r).toEqual({ ok: true, value: [] });
  });

  it.each([
    ['a TRX list that is not a list', page({}), page([])],
    ['a TRX amount with a fraction', page([trxTx('a', OTHER, OWN, '2.5', 1)]), page([])],
    ['a negative TRX amount', page([trxTx('a', OTHER, OWN, -5, 1)]), page([])],
    [
      'a TRX sender that is no address',
      page([
        {
          ...trxTx('a', OTHER, OWN, 5, 1),
          raw_data: { contract: [{ type: 'TransferContract', parameter: { value: { amount: 5, owner_address: 'zz', to_address: hex(OWN) } } }] },
        },
      ]),
      page([]),
    ],
    ['a transaction id that is no hash', page([{ ...trxTx('a', OTHER, OWN, 5, 1), txID: 'x' }]), page([])],
    ['a token value in exponent form', page([]), page([trc20Tx('d', OTHER, OWN, '1e6', 1)])],
    ['a token list without data', page([]), { success: true }],
    ['an answer that is not an object', 'null', page([])],
  ])('refuses %s as an unreadable history, never a partial one', async (_name, trx, trc20) => {
    const r = await adapterWith(trx, trc20).getTransactions(OWN);
    expect(r.ok).toBe(false);
    if (!r.ok) expect([WalletErrorCode.INVALID_RPC_RESPONSE, WalletErrorCode.PROVIDER_UNAVAILABLE]).toContain(r.error.code);
  });
});

describe('TRON history in the history service', () => {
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

  it('stores a received USDT transfer read from the index, and a malformed answer fails the read', async () => {
    registerAdapterFamily('tron', () => adapterWith(page([]), page([trc20Tx('d', OTHER, OWN, '5000000', 1_790_000_200_000)])));
    const service = TransactionHistoryService.getInstance();
    expect(await service.syncChain('tron', OWN)).toMatchObject({ ok: true, value: { added: 1 } });
    const recent = await getAllTransactionsGlobal({ limit: 10, networkMode: currentNetworkMode(), walletAddresses: [OWN] });
    expect(recent).toHaveLength(1);
    expect(recent[0]).toMatchObject({ networkId: 'tron', direction: 'received', from: OTHER, amount: '5', symbol: 'USDT' });

    clearAdapterCache();
    registerAdapterFamily('tron', () => adapterWith(page([trxTx('a', OTHER, OWN, '2.5', 1)]), page([])));
    expect((await service.syncChain('tron', OWN)).ok).toBe(false);
  });
});
