// Loopback fakes of every enabled network's balance API, answering from
// fixtures shaped like each API's documented answers: EVM JSON-RPC, Esplora,
// Blockbook, Solana JSON-RPC, toncenter v3, TronGrid, rippled JSON-RPC, Koios,
// Horizon, Substrate JSON-RPC, the Cosmos SDK REST gateway, THORNode, NEAR,
// Sui and Aptos. Each network has a host of its own, "<network id>.test.invalid".
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const webRequire = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', 'web', 'package.json'));
const { Address, beginCell } = webRequire('@ton/core');

const EVM_CHAIN_IDS = { ethereum: 1, polygon: 137, arbitrum: 42161, bsc: 56, optimism: 10, avalanche: 43114, base: 8453 };

/** The endpoint kind and the path below the host of each network's fake. */
export const NETWORKS = {
  bitcoin: ['esplora', '/api'],
  litecoin: ['esplora', '/api'],
  dogecoin: ['blockbook', ''],
  ...Object.fromEntries(Object.keys(EVM_CHAIN_IDS).map((id) => [id, ['evm-rpc', '']])),
  solana: ['solana-rpc', ''],
  ton: ['toncenter', '/api/v3'],
  tron: ['trongrid', ''],
  xrp: ['xrpl-rpc', ''],
  cardano: ['koios', '/api/v1'],
  stellar: ['horizon', ''],
  polkadot: ['substrate-rpc', ''],
  cosmos: ['cosmos-rest', ''],
  thorchain: ['thornode', ''],
  near: ['near-rpc', ''],
  sui: ['sui-rpc', ''],
  aptos: ['aptos-rest', '/v1'],
};

export const hostOf = (networkId) => `${networkId}.test.invalid`;

/** Further providers a network reads besides its main one: Aptos' indexer, on the same fake host. */
const EXTRA_ENDPOINTS = { aptos: [['aptos-indexer', '/v1/graphql']] };

/** The endpoint overrides that point every network at its fake on `front`. */
export function endpointsFor(front) {
  return Object.fromEntries(
    Object.entries(NETWORKS).map(([id, [kind, path]]) => [
      id,
      [[kind, path], ...(EXTRA_ENDPOINTS[id] ?? [])].map(([k, p], i) => ({ id: i === 0 ? `fake-${id}` : `fake-${id}-${k}`, kind: k, url: `${front.url(hostOf(id))}${p}` })),
    ]),
  );
}

const USDT_TON_MASTER = 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs';
const JETTON_WALLET = `0:${'5a'.repeat(32)}`;

function rpc(body, answer) {
  const one = (call) => {
    const r = answer(call.method, call.params ?? []);
    return r && 'error' in r ? { jsonrpc: '2.0', id: call.id, error: r.error } : { jsonrpc: '2.0', id: call.id, result: r?.result ?? null };
  };
  const parsed = JSON.parse(body);
  return Array.isArray(parsed) ? parsed.map(one) : one(parsed);
}

const unknownMethod = { error: { code: -32601, message: 'Method not found' } };

function evm(chainId) {
  return (method) => {
    if (method === 'eth_chainId') return { result: `0x${chainId.toString(16)}` };
    if (method === 'eth_getBalance') return { result: '0xde0b6b3a7640000' };
    if (method === 'eth_call') return { result: `0x${'0'.repeat(63)}1` };
    if (method === 'eth_blockNumber') return { result: '0x1312d00' };
    return unknownMethod;
  };
}

const context = { apiVersion: '2.2.3', slot: 341_197_053 };
function solana(method) {
  if (method === 'getBalance') return { result: { context, value: 1_500_000_000 } };
  if (method === 'getTokenAccountsByOwner') return { result: { context, value: [] } };
  return unknownMethod;
}

function xrpl(method, params) {
  if (method === 'account_info') {
    return {
      result: {
        account_data: { Account: params[0]?.account, Balance: '25000000', Flags: 0, LedgerEntryType: 'AccountRoot', OwnerCount: 2, Sequence: 91_000_012 },
        ledger_index: 99_000_000,
        validated: true,
        status: 'success',
      },
    };
  }
  if (method === 'server_state') {
    return { result: { state: { validated_ledger: { base_fee: 10, close_time: 800_000_000, hash: 'AB'.repeat(32), reserve_base: 1_000_000, reserve_inc: 200_000, seq: 99_000_000 } }, status: 'success' } };
  }
  return { result: { error: 'unknownCmd', error_message: 'Unknown method.', status: 'error' } };
}

function near(method, params) {
  if (method === 'query' && params?.request_type === 'view_account') {
    return { result: { amount: '2000000000000000000000000', locked: '0', code_hash: '11111111111111111111111111111111', storage_usage: 182, storage_paid_at: 0, block_height: 140_000_000, block_hash: 'GJ9vJw1eWdyVhMZjQtTmPHGXnHmrCCvEBbJkvNDxvPQq' } };
  }
  return unknownMethod;
}

const SUI_COIN_TYPE = '0x2::sui::SUI';

function sui(method, params) {
  if (method === 'suix_getBalance') {
    // The answer names the coin type asked for; a coin this account never held reads as 0.
    const coinType = params[1] ?? SUI_COIN_TYPE;
    if (coinType !== SUI_COIN_TYPE) return { result: { coinType, coinObjectCount: 0, totalBalance: '0', lockedBalance: {} } };
    return { result: { coinType, coinObjectCount: 1, totalBalance: '3000000000', lockedBalance: {} } };
  }
  // The transaction query (sent and received): no past transfers.
  if (method === 'suix_queryTransactionBlocks') return { result: { data: [], nextCursor: null, hasNextPage: false } };
  return unknownMethod;
}

/** Aptos view functions: the APT coin balance, and a fungible asset's primary store (0 for one never held). */
function aptosView(body) {
  const view = JSON.parse(body);
  if (view.function === '0x1::coin::balance') return { status: 200, body: ['100000000'] };
  if (view.function === '0x1::primary_fungible_store::balance') return { status: 200, body: ['0'] };
  return null;
}

function substrate(method) {
  // An account the chain does not hold yet reads as no storage.
  if (method === 'state_getStorage') return { result: null };
  return unknownMethod;
}

const stats = (funded, spent) => ({ funded_txo_count: 2, funded_txo_sum: funded, spent_txo_count: 1, spent_txo_sum: spent, tx_count: 3 });

/**
 * Answers one request to network `id`'s fake: {status, body} (body as JSON
 * value), or null when the fake does not know the call.
 */
export function answer(id, method, path, search, body) {
  const [kind] = NETWORKS[id] ?? [];
  const post = method === 'POST';
  switch (kind) {
    case 'evm-rpc':
      return post ? { status: 200, body: rpc(body, evm(EVM_CHAIN_IDS[id])) } : null;
    case 'solana-rpc':
      return post ? { status: 200, body: rpc(body, solana) } : null;
    case 'xrpl-rpc':
      return post ? { status: 200, body: ((c) => xrpl(c.method, c.params ?? []))(JSON.parse(body)) } : null;
    case 'near-rpc':
      return post ? { status: 200, body: rpc(body, near) } : null;
    case 'sui-rpc':
      return post ? { status: 200, body: rpc(body, sui) } : null;
    case 'substrate-rpc':
      return post ? { status: 200, body: rpc(body, substrate) } : null;
    case 'esplora': {
      if (/^\/api\/address\/[^/]+\/txs$/.test(path)) return { status: 200, body: [] };
      const m = /^\/api\/address\/([^/]+)$/.exec(path);
      return m ? { status: 200, body: { address: decodeURIComponent(m[1]), chain_stats: stats(150_000_000, 50_000_000), mempool_stats: stats(0, 0) } } : null;
    }
    case 'blockbook': {
      const m = /^\/api\/v2\/address\/([^/]+)$/.exec(path);
      if (!m) return null;
      if (search.get('details') === 'txs') return { status: 200, body: { address: decodeURIComponent(m[1]), transactions: [] } };
      return { status: 200, body: { address: decodeURIComponent(m[1]), balance: '420000000', unconfirmedBalance: '0', txs: 0 } };
    }
    case 'toncenter': {
      if (path === '/api/v3/transactions') return { status: 200, body: { transactions: [], address_book: {} } };
      if (path === '/api/v3/walletInformation') {
        return { status: 200, body: { balance: '3250000000', status: 'active', seqno: 4, wallet_type: 'wallet v4 r2', wallet_id: 698983191, last_transaction_lt: '55000000000001', last_transaction_hash: 'AAAA' } };
      }
      if (post && path === '/api/v3/runGetMethod') {
        const call = JSON.parse(body);
        if (call.method === 'get_wallet_address' && Address.parse(call.address).equals(Address.parse(USDT_TON_MASTER))) {
          const slice = beginCell().storeAddress(Address.parse(JETTON_WALLET)).endCell().toBoc().toString('base64');
          return { status: 200, body: { gas_used: 4_000, exit_code: 0, stack: [{ type: 'slice', value: slice }] } };
        }
        if (call.method === 'get_wallet_data') return { status: 200, body: { gas_used: 3_000, exit_code: 0, stack: [{ type: 'num', value: '0x1e8480' }] } };
        return { status: 200, body: { gas_used: 0, exit_code: 11, stack: [] } };
      }
      return null;
    }
    case 'trongrid':
      if (post && path === '/wallet/getaccount') return { status: 200, body: { address: JSON.parse(body).address, balance: 5_000_000, create_time: 1_600_000_000_000 } };
      // TRC-20 balanceOf as a constant call: 2 USDT.
      if (post && path === '/wallet/triggerconstantcontract') return { status: 200, body: { result: { result: true }, energy_used: 1_000, constant_result: [(2_000_000).toString(16).padStart(64, '0')] } };
      // The account index: no past TRX or TRC-20 transfers.
      if (/^\/v1\/accounts\/[^/]+\/transactions(\/trc20)?$/.test(path)) return { status: 200, body: { data: [], success: true, meta: { at: 1_790_000_000_000, page_size: 0 } } };
      return null;
    case 'koios':
      if (post && path === '/api/v1/address_info') return { status: 200, body: [{ address: JSON.parse(body)._addresses[0], balance: '7000000', stake_address: null, script_address: false, utxo_set: [] }] };
      // The address's transactions: none, so tx_info is never asked.
      if (post && path === '/api/v1/address_txs') return { status: 200, body: [] };
      if (post && path === '/api/v1/tx_info') return { status: 200, body: [] };
      return null;
    case 'horizon': {
      if (path.startsWith('/accounts/')) {
        const account = decodeURIComponent(path.slice('/accounts/'.length));
        return { status: 200, body: { id: account, account_id: account, sequence: '123456789', subentry_count: 0, num_sponsoring: 0, num_sponsored: 0, balances: [{ balance: '10.0000000', buying_liabilities: '0.0000000', selling_liabilities: '0.0000000', asset_type: 'native' }] } };
      }
      if (path === '/ledgers') return { status: 200, body: { _embedded: { records: [{ sequence: 50_000_000, base_fee_in_stroops: 100, base_reserve_in_stroops: 5_000_000 }] } } };
      return null;
    }
    case 'cosmos-rest': {
      if (/^\/cosmos\/bank\/v1beta1\/balances\/[^/]+\/by_denom$/.test(path)) return { status: 200, body: { balance: { denom: search.get('denom'), amount: '4200000' } } };
      // The transaction search: no past transfers.
      if (!post && path === '/cosmos/tx/v1beta1/txs') return { status: 200, body: { txs: [], tx_responses: [], pagination: null, total: '0' } };
      return null;
    }
    case 'thornode': {
      if (/^\/cosmos\/bank\/v1beta1\/balances\/[^/]+$/.test(path)) return { status: 200, body: { balances: [{ denom: 'rune', amount: '150000000' }], pagination: { next_key: null, total: '1' } } };
      return null;
    }
    case 'aptos-rest':
      if (post && path === '/v1/view') return aptosView(body);
      // An account that has sent nothing yet, and an indexer that lists no deposits.
      if (!post && /^\/v1\/accounts\/0x[0-9a-f]{64}$/.test(path)) return { status: 200, body: { sequence_number: '0', authentication_key: path.slice('/v1/accounts/'.length) } };
      if (post && path === '/v1/graphql') return { status: 200, body: { data: { fungible_asset_activities: [] } } };
      return null;
    default:
      return null;
  }
}
