// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import { WalletErrorCode } from '../core/errors/walletError';
import { currentNetworkMode } from '../core/stores/networkMode';
import { getAllTransactionsGlobal, setTxPersistence, TransactionHistoryService, type TxRecord } from './transactionHistory';
import { CardanoAdapter } from '../chains/cardano/cardanoAdapter';
import { fakeKoios, koiosEndpoint, type Host, type Route } from '../chains/cardano/testing/fakeKoios';

const OWN = 'addr1qy8ac7qqy0vtulyl7wntmsxc6wex80gvcyjy33qffrhm7sh927ysx5sftuw0dlft05dz3c7revpf7jx0xnlcjz3g69mq4afdhv';
const OTHER = 'addr1vx2fxv2umyhttkxyxp8x0dlpdt3k6cwng5pxj3jhsydzers66hrl8';
const h = (c: string) => c.repeat(64);

/** An input or output as Koios' tx_info lists it. */
const utxo = (address: string, value: string, from = h('9')) => ({
  payment_addr: { bech32: address, cred: 'ab'.repeat(28) },
  stake_addr: null,
  tx_hash: from,
  tx_index: 0,
  value,
  datum_hash: null,
  inline_datum: null,
  reference_script: null,
  asset_list: [],
});

function txInfo(hash: string, height: number | null, inputs: unknown[], outputs: unknown[], fee = '170000') {
  return {
    tx_hash: hash,
    block_hash: 'cc'.repeat(32),
    block_height: height,
    epoch_no: 520,
    epoch_slot: 1000,
    absolute_slot: 140_000_000 + (height ?? 0),
    tx_timestamp: 1_730_000_000 + (height ?? 0),
    tx_block_index: 1,
    tx_size: 300,
    total_output: '0',
    fee,
    treasury_donation: '0',
    deposit: '0',
    invalid_before: null,
    invalid_after: null,
    collateral_inputs: null,
    collateral_output: null,
    reference_inputs: null,
    inputs,
    outputs,
  };
}

const RECEIVED = txInfo(h('a'), 300, [utxo(OTHER, '9000000')], [utxo(OWN, '2500000'), utxo(OTHER, '6330000')]);
const SENT = txInfo(h('b'), 200, [utxo(OWN, '10000000')], [utxo(OTHER, '4000000'), utxo(OWN, '5830000')]);
const SELF = txInfo(h('c'), 100, [utxo(OWN, '3000000')], [utxo(OWN, '2830000')]);

/** Koios answering address_txs (newest first) and tx_info from the given transactions. */
function koios(txs: unknown[], overrides: { addressTxs?: unknown; txInfo?: (hashes: string[]) => unknown } = {}): Route {
  return (path, body) => {
    if (path.startsWith('/address_txs')) {
      const b = body as { _addresses: string[] };
      if (b._addresses[0] !== OWN) return { body: [] };
      return {
        body:
          overrides.addressTxs ??
          (txs as Array<{ tx_hash: string; block_height: number }>).map((t) => ({
            tx_hash: t.tx_hash,
            epoch_no: 520,
            block_height: t.block_height,
            block_time: 1_730_000_000,
          })),
      };
    }
    if (path === '/tx_info') {
      const b = body as { _tx_hashes: string[]; _inputs: boolean };
      if (b._inputs !== true) return { status: 400, body: { message: 'inputs were not asked for' } };
      if (overrides.txInfo) return { body: overrides.txInfo(b._tx_hashes) };
      return { body: (txs as Array<{ tx_hash: string }>).filter((t) => b._tx_hashes.includes(t.tx_hash)) };
    }
    return undefined;
  };
}

function adapterWith(hosts: Record<string, Host>) {
  const f = fakeKoios(hosts);
  return {
    adapter: new CardanoAdapter({ api: { mode: 'mainnet', endpoints: Object.keys(hosts).map(koiosEndpoint), fetchImpl: f.fetch } }),
    requests: f.requests,
  };
}

describe('Cardano history', () => {
  it('reads receipts, sends and transfers to itself from Koios, newest first', async () => {
    const r = await adapterWith({ k: koios([RECEIVED, SENT, SELF]) }).adapter.getTransactions(OWN, 20);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash[0], e.direction, e.from, e.to, e.amount, e.fee, e.status])).toEqual([
      ['a', 'received', OTHER, OWN, '2.5', '0.17', 'confirmed'],
      ['b', 'sent', OWN, OTHER, '4', '0.17', 'confirmed'],
      ['c', 'self', OWN, OWN, '2.83', '0.17', 'confirmed'],
    ]);
    expect(r.value[0]).toMatchObject({
      networkId: 'cardano',
      symbol: 'ADA',
      tokenId: 'ada-cardano',
      amountRaw: '2500000',
      blockNumber: 300,
      timestamp: 1_730_000_300,
    });
    expect(r.value[0]!.explorerUrl).toContain(h('a'));
  });

  it('asks tx_info in batches small enough for the public tier, and fails over to the second host', async () => {
    const many = Array.from({ length: 23 }, (_, i) =>
      txInfo(i.toString(16).padStart(2, '0').repeat(32), 1000 - i, [utxo(OTHER, '5000000')], [utxo(OWN, '1000000')]),
    );
    const { adapter, requests } = adapterWith({ down: 'down', k: koios(many) });
    const r = await adapter.getTransactions(OWN, 50);
    expect(r.ok && r.value).toHaveLength(23);
    expect(requests.filter((x) => x.startsWith('k.test POST /tx_info'))).toHaveLength(3);
    expect(requests[0]).toBe('down.test POST /address_txs?order=block_height.desc&limit=50');
  });

  it('answers an empty history for an address Koios has never seen', async () => {
    expect(await adapterWith({ k: koios([]) }).adapter.getTransactions(OWN)).toEqual({ ok: true, value: [] });
  });

  it.each([
    ['a list that is not a list', { addressTxs: { tx_hash: h('a') } }],
    ['a hash that is no hash', { addressTxs: [{ tx_hash: 'zz', block_height: 1 }] }],
    ['an amount with a fraction', { txInfo: () => [{ ...RECEIVED, outputs: [utxo(OWN, '2.5')] }] }],
    ['an amount in exponent form', { txInfo: () => [{ ...RECEIVED, outputs: [utxo(OWN, '25e5')] }] }],
    ['an output without its address', { txInfo: () => [{ ...RECEIVED, outputs: [{ value: '1' }] }] }],
    ['a fee that is no number', { txInfo: () => [{ ...RECEIVED, fee: null }] }],
    ['an answer that is not JSON', { txInfo: () => 'null' }],
  ])('refuses %s as an unreadable history, never a partial one', async (_name, overrides) => {
    const r = await adapterWith({ k: koios([RECEIVED], overrides) }).adapter.getTransactions(OWN);
    expect(r.ok).toBe(false);
    if (!r.ok) expect([WalletErrorCode.INVALID_RPC_RESPONSE, WalletErrorCode.PROVIDER_UNAVAILABLE]).toContain(r.error.code);
  });

  it('ignores rows of transactions it did not ask about', async () => {
    const stranger = txInfo(h('e'), 50, [utxo(OTHER, '1')], [utxo(OWN, '99000000')]);
    const r = await adapterWith({ k: koios([RECEIVED], { txInfo: () => [RECEIVED, stranger] }) }).adapter.getTransactions(OWN);
    expect(r.ok && r.value.map((e) => e.txHash)).toEqual([h('a')]);
  });
});

describe('Cardano history in the history service', () => {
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

  it('stores a received ADA transfer for Activity, and a malformed answer fails the read', async () => {
    registerAdapterFamily('cardano', () => adapterWith({ k: koios([RECEIVED]) }).adapter);
    const service = TransactionHistoryService.getInstance();
    expect(await service.syncChain('cardano', OWN)).toMatchObject({ ok: true, value: { added: 1 } });
    const recent = await getAllTransactionsGlobal({ limit: 10, networkMode: currentNetworkMode(), walletAddresses: [OWN] });
    expect(recent).toHaveLength(1);
    expect(recent[0]).toMatchObject({ networkId: 'cardano', direction: 'received', from: OTHER, amount: '2.5', symbol: 'ADA' });

    clearAdapterCache();
    registerAdapterFamily('cardano', () => adapterWith({ k: koios([RECEIVED], { txInfo: () => [{ ...RECEIVED, fee: '-1' }] }) }).adapter);
    expect((await service.syncChain('cardano', OWN)).ok).toBe(false);
  });
});
