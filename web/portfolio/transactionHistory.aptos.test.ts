// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import { WalletErrorCode } from '../core/errors/walletError';
import { currentNetworkMode } from '../core/stores/networkMode';
import { getAllTransactionsGlobal, setTxPersistence, TransactionHistoryService, type TxRecord } from './transactionHistory';
import { fakeThornode as fakeRest, thornodeEndpoint as restEndpoint, down, type Route } from '../chains/thorchain/testing/fakeThornode';
import { AptosAdapter } from '../chains/aptos/aptosAdapter';

const ME = `0x${'a1'.repeat(32)}`;
const BOB = `0x${'b0'.repeat(32)}`;
const USDC = '0xbae207659db88bea0cbead6da0ed00aac12edcdda169e591cd41c94180b46f3b';
const STRANGE = `0x${'5e'.repeat(32)}`;
const NODE_A = restEndpoint('node-a');
const NODE_B = restEndpoint('node-b');
const INDEXER = restEndpoint('indexer');
const host = (e: { url: string }) => new URL(e.url).host;
const hash = (c: string) => `0x${c.repeat(64)}`;

/** A committed user transaction as the fullnode's REST API answers it. */
function userTx(version: number, sender: string, payload: unknown, opts: { success?: boolean; hash?: string } = {}) {
  return {
    version: String(version),
    hash: opts.hash ?? hash(version.toString(16).slice(-1)),
    state_change_hash: hash('0'),
    event_root_hash: hash('0'),
    state_checkpoint_hash: null,
    gas_used: '12',
    success: opts.success ?? true,
    vm_status: opts.success === false ? 'Move abort in 0x1::coin: EINSUFFICIENT_BALANCE(0x10006)' : 'Executed successfully',
    accumulator_root_hash: hash('0'),
    changes: [],
    sender,
    sequence_number: '0',
    max_gas_amount: '2000',
    gas_unit_price: '100',
    expiration_timestamp_secs: '1790000600',
    payload,
    signature: { type: 'ed25519_signature', public_key: hash('1'), signature: `0x${'2'.repeat(128)}` },
    events: [],
    timestamp: String((1_790_000_000 + version) * 1_000_000),
    type: 'user_transaction',
  };
}

const call = (fn: string, typeArgs: string[], args: unknown[]) => ({ type: 'entry_function_payload', function: fn, type_arguments: typeArgs, arguments: args });
const aptTo = (to: string, octas: string) => call('0x1::aptos_account::transfer', [], [to, octas]);
const usdcTo = (to: string, units: string) => call('0x1::primary_fungible_store::transfer', ['0x1::fungible_asset::Metadata'], [{ inner: USDC }, to, units]);

/** A deposit as the indexer's fungible_asset_activities lists it. */
const deposit = (version: number, amount: number | string, assetType: string, type = '0x1::fungible_asset::Deposit') => ({
  transaction_version: version,
  amount,
  asset_type: assetType,
  type,
});

interface Chain {
  sequence?: number | null;
  sent?: unknown[];
  deposits?: unknown[];
  byVersion?: Record<string, unknown>;
  indexerAnswer?: unknown;
  sentAnswer?: unknown;
}

function fullnode(c: Chain): Route {
  return (url) => {
    const path = url.pathname;
    if (path === `/accounts/${ME}`) {
      if (c.sequence === null) return { status: 404, body: { message: 'Account not found', error_code: 'account_not_found', vm_error_code: null } };
      return { status: 200, body: { sequence_number: String(c.sequence ?? (c.sent ?? []).length), authentication_key: ME } };
    }
    if (path === `/accounts/${ME}/transactions`) {
      const start = Number(url.searchParams.get('start'));
      const limit = Number(url.searchParams.get('limit'));
      return { status: 200, body: c.sentAnswer ?? (c.sent ?? []).slice(start, start + limit) };
    }
    const v = /^\/transactions\/by_version\/(\d+)$/.exec(path)?.[1];
    if (v !== undefined && c.byVersion?.[v]) return { status: 200, body: c.byVersion[v] };
    return undefined;
  };
}

function indexer(c: Chain, seen: unknown[] = []): Route {
  return (_url, init) => {
    const q = JSON.parse(String(init?.body)) as { query: string; variables: { owner: string; types: string[]; limit: number } };
    seen.push(q.variables);
    if (!q.query.includes('fungible_asset_activities') || q.variables.owner !== ME) return { status: 200, body: { errors: [{ message: 'unexpected query' }] } };
    return { status: 200, body: c.indexerAnswer ?? { data: { fungible_asset_activities: c.deposits ?? [] } } };
  };
}

function adapterWith(c: Chain, routes?: Record<string, Route>) {
  const seen: unknown[] = [];
  const rest = fakeRest(routes ?? { [host(NODE_A)]: fullnode(c), [host(INDEXER)]: indexer(c, seen) });
  const adapter = new AptosAdapter({ api: { endpoints: [NODE_A, NODE_B], indexerEndpoints: [INDEXER], fetchImpl: rest.fetch, mode: 'mainnet' } });
  return { adapter, requests: rest.requests, seen };
}

const RECEIVED_APT = userTx(900, BOB, aptTo(ME, '250000000'), { hash: hash('9') });
const RECEIVED_USDC = userTx(800, BOB, usdcTo(ME, '5000000'), { hash: hash('8') });

describe('Aptos history', () => {
  it('lists sends from the account and receipts from the indexer, APT and USDC, newest first', async () => {
    const chain: Chain = {
      sent: [
        userTx(100, ME, aptTo(BOB, '120000000'), { hash: hash('1') }),
        userTx(200, ME, usdcTo(BOB, '1500000'), { hash: hash('2'), success: false }),
        userTx(300, ME, call('0x1::some_dex::swap', [], ['1']), { hash: hash('3') }),
        userTx(400, ME, aptTo(ME, '1'), { hash: hash('4') }),
      ],
      deposits: [
        deposit(900, 250000000, '0x1::aptos_coin::AptosCoin', '0x1::coin::DepositEvent'),
        deposit(800, '5000000', USDC),
        deposit(400, 1, `0x${'a'.padStart(64, '0')}`),
        deposit(700, 9, STRANGE),
      ],
      byVersion: { 900: RECEIVED_APT, 800: RECEIVED_USDC },
    };
    const { adapter, seen } = adapterWith(chain);
    const r = await adapter.getTransactions(ME, 20);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.blockNumber, e.direction, e.from, e.to, e.amount, e.symbol, e.status, e.fee])).toEqual([
      [900, 'received', BOB, ME, '2.5', 'APT', 'confirmed', '0'],
      [800, 'received', BOB, ME, '5', 'USDC', 'confirmed', '0'],
      [400, 'self', ME, ME, '0.00000001', 'APT', 'confirmed', '0.000012'],
      [200, 'sent', ME, BOB, '1.5', 'USDC', 'failed', '0.000012'],
      [100, 'sent', ME, BOB, '1.2', 'APT', 'confirmed', '0.000012'],
    ]);
    expect(r.value[0]).toMatchObject({ networkId: 'aptos', txHash: hash('9'), tokenId: 'apt-aptos', timestamp: 1_790_000_900 });
    expect(r.value[1]).toMatchObject({ tokenId: 'usdc-aptos', contractAddress: USDC });
    expect(seen[0]).toMatchObject({ owner: ME, limit: 20, types: expect.arrayContaining(['0x1::fungible_asset::Deposit', '0x1::coin::DepositEvent']) });
  });

  it('reads an account the chain has never seen as an empty history, and fails over to the second node', async () => {
    expect(await adapterWith({ sequence: null }).adapter.getTransactions(ME)).toEqual({ ok: true, value: [] });
    const chain: Chain = { deposits: [deposit(900, 250000000, '0x1::aptos_coin::AptosCoin')], byVersion: { 900: RECEIVED_APT } };
    const { adapter, requests } = adapterWith(chain, { [host(NODE_A)]: down, [host(NODE_B)]: fullnode(chain), [host(INDEXER)]: indexer(chain) });
    const r = await adapter.getTransactions(ME);
    expect(r.ok && r.value.map((e) => e.direction)).toEqual(['received']);
    expect(requests.filter((x) => x.includes('/transactions/by_version/900')).map((x) => x.split(' ')[0])).toEqual(['node-a.test', 'node-b.test']);
  });

  it.each<[string, Chain]>([
    ['a GraphQL error instead of data', { indexerAnswer: { errors: [{ message: 'rate limited' }] } }],
    ['an amount with a fraction', { deposits: [deposit(900, '2.5', '0x1::aptos_coin::AptosCoin')], byVersion: { 900: RECEIVED_APT } }],
    ['an amount too large to be exact as a number', { deposits: [deposit(900, 2 ** 60, '0x1::aptos_coin::AptosCoin')], byVersion: { 900: RECEIVED_APT } }],
    ['a looked-up transaction of another version', { deposits: [deposit(900, 1, '0x1::aptos_coin::AptosCoin')], byVersion: { 900: RECEIVED_USDC } }],
    ['a transaction hash that is no hash', { deposits: [deposit(900, 1, '0x1::aptos_coin::AptosCoin')], byVersion: { 900: { ...RECEIVED_APT, hash: 'zz' } } }],
    ['a sent list that is not a list', { sequence: 3, sentAnswer: { transactions: [] } }],
    ['a sent transaction without its gas', { sequence: 1, sentAnswer: [{ ...userTx(1, ME, aptTo(BOB, '1')), gas_used: undefined }] }],
  ])('refuses %s as an unreadable history, never a partial one', async (_name, chain) => {
    const r = await adapterWith(chain).adapter.getTransactions(ME);
    expect(r.ok).toBe(false);
    if (!r.ok) expect([WalletErrorCode.INVALID_RPC_RESPONSE, WalletErrorCode.PROVIDER_UNAVAILABLE]).toContain(r.error.code);
  });

  it('asks for the newest sends by sequence number', async () => {
    const sent = Array.from({ length: 30 }, (_, i) => userTx(1000 + i, ME, aptTo(BOB, '1')));
    const { adapter, requests } = adapterWith({ sent });
    const r = await adapter.getTransactions(ME, 10);
    expect(r.ok && r.value.map((e) => e.blockNumber)).toEqual([1029, 1028, 1027, 1026, 1025, 1024, 1023, 1022, 1021, 1020]);
    expect(requests).toContain(`node-a.test GET /accounts/${ME}/transactions`);
  });
});

describe('Aptos history in the history service', () => {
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

  it('stores a received USDC transfer for Activity, and a malformed answer fails the read', async () => {
    registerAdapterFamily('aptos', () => adapterWith({ deposits: [deposit(800, '5000000', USDC)], byVersion: { 800: RECEIVED_USDC } }).adapter);
    const service = TransactionHistoryService.getInstance();
    expect(await service.syncChain('aptos', ME)).toMatchObject({ ok: true, value: { added: 1 } });
    const recent = await getAllTransactionsGlobal({ limit: 10, networkMode: currentNetworkMode(), walletAddresses: [ME] });
    expect(recent).toHaveLength(1);
    expect(recent[0]).toMatchObject({ networkId: 'aptos', direction: 'received', from: BOB, amount: '5', symbol: 'USDC' });

    clearAdapterCache();
    registerAdapterFamily('aptos', () => adapterWith({ indexerAnswer: { data: null } }).adapter);
    expect((await service.syncChain('aptos', ME)).ok).toBe(false);
  });
});
