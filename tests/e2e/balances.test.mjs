// Balances of the non-EVM families in the real executable: the wallet's
// address of each network comes from the native signer, and the family's
// adapter reads it through the native proxy from a loopback fake of the
// provider's documented API (Esplora for Bitcoin, Solana JSON-RPC, toncenter
// v3 for TON, the Cosmos SDK REST gateway for the Cosmos Hub and rippled
// JSON-RPC for the XRP Ledger). One executable serves every family.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip } from './harness.mjs';
import { CHAINS, desktopWithKeyring, importWallet, webRequire } from './wallet.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

const PIN = '975310';
const HOSTS = {
  bitcoin: 'esplora.test.invalid',
  solana: 'solana.test.invalid',
  ton: 'toncenter.test.invalid',
  cosmos: 'cosmos.test.invalid',
  xrp: 'xrpl.test.invalid',
};
const USDC_SOLANA = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const USDT_TON_MASTER = 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs';
const JETTON_WALLET = `0:${'5a'.repeat(32)}`;

const { Address, beginCell, Cell } = webRequire('@ton/core');

let front;
let desktop;
let session;
/** The account each fake was asked about, by family. */
const asked = {};
const unknown = [];

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

const stats = (funded, spent) => ({ funded_txo_count: 2, funded_txo_sum: funded, spent_txo_count: 1, spent_txo_sum: spent, tx_count: 3 });

function esplora(path, res) {
  // The history refresh that runs behind the frame also reads the address's transactions: none here.
  if (/^\/api\/address\/[^/]+\/txs$/.test(path)) {
    json(res, 200, []);
    return true;
  }
  const m = /^\/api\/address\/([^/]+)$/.exec(path);
  if (!m) return false;
  asked.bitcoin = decodeURIComponent(m[1]);
  json(res, 200, { address: asked.bitcoin, chain_stats: stats(150_000_000, 50_000_000), mempool_stats: stats(2_500_000, 0) });
  return true;
}

const tokenAccount = (owner, mint, amount) => ({
  pubkey: '7UX2i7SucgLMQcfZ75s3VXmZZY4YRUyJN9X1RgfMoDUi',
  account: {
    data: {
      parsed: {
        info: { isNative: false, mint, owner, state: 'initialized', tokenAmount: { amount, decimals: 6, uiAmount: Number(amount) / 1e6, uiAmountString: String(Number(amount) / 1e6) } },
        type: 'account',
      },
      program: 'spl-token',
      space: 165,
    },
    executable: false,
    lamports: 2_039_280,
    owner: 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA',
    rentEpoch: 18446744073709551615,
    space: 165,
  },
});

function solana({ id, method, params }) {
  const context = { apiVersion: '2.2.3', slot: 341_197_053 };
  if (method === 'getBalance') {
    asked.solana = params[0];
    return { jsonrpc: '2.0', id, result: { context, value: 1_500_000_000 } };
  }
  if (method === 'getTokenAccountsByOwner') {
    // The classic token program holds USDC and a mint the registry does not list; Token-2022 holds nothing.
    const classic = params[1].programId === 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
    const value = classic ? [tokenAccount(params[0], USDC_SOLANA, '2500000'), tokenAccount(params[0], 'So1unknownMint1111111111111111111111111111', '7')] : [];
    return { jsonrpc: '2.0', id, result: { context, value } };
  }
  return { jsonrpc: '2.0', id, error: { code: -32601, message: 'Method not found' } };
}

/** The owner the wallet asked the USDT master about: its jetton wallet says it belongs to it. */
let jettonOwner = null;

function toncenter(req, path, url, body, res) {
  if (req.method === 'GET' && path === '/api/v3/transactions') {
    json(res, 200, { transactions: [], address_book: {} });
    return true;
  }
  if (req.method === 'GET' && path === '/api/v3/walletInformation') {
    asked.ton = url.searchParams.get('address');
    json(res, 200, { balance: '3250000000', status: 'active', seqno: 4, wallet_type: 'wallet v4 r2', wallet_id: 698983191, last_transaction_lt: '55000000000001', last_transaction_hash: 'AAAA' });
    return true;
  }
  if (req.method === 'POST' && path === '/api/v3/runGetMethod') {
    const call = JSON.parse(body);
    const slice = (a) => beginCell().storeAddress(a).endCell().toBoc().toString('base64');
    if (call.method === 'get_wallet_address' && Address.parse(call.address).equals(Address.parse(USDT_TON_MASTER))) {
      jettonOwner = Cell.fromBase64(call.stack[0].value).beginParse().loadAddress();
      json(res, 200, { gas_used: 4_000, exit_code: 0, stack: [{ type: 'slice', value: slice(Address.parse(JETTON_WALLET)) }] });
    } else if (call.method === 'get_wallet_data' && Address.parse(call.address).equals(Address.parse(JETTON_WALLET)) && jettonOwner) {
      // TEP-74: balance, owner, master and wallet code; the wallet checks the owner and master.
      json(res, 200, {
        gas_used: 3_000,
        exit_code: 0,
        stack: [
          { type: 'num', value: '0x1e8480' },
          { type: 'slice', value: slice(jettonOwner) },
          { type: 'slice', value: slice(Address.parse(USDT_TON_MASTER)) },
          { type: 'cell', value: beginCell().endCell().toBoc().toString('base64') },
        ],
      });
    } else {
      json(res, 200, { gas_used: 0, exit_code: 11, stack: [] });
    }
    return true;
  }
  return false;
}

function cosmos(path, url, res) {
  // The history refresh searches the hub's transactions by sender and by recipient: none here.
  if (path === '/cosmos/tx/v1beta1/txs' && /^(message\.sender|transfer\.recipient)=/.test(url.searchParams.get('query') ?? '')) {
    json(res, 200, { txs: [], tx_responses: [], pagination: null, total: '0' });
    return true;
  }
  const m = /^\/cosmos\/bank\/v1beta1\/balances\/([^/]+)\/by_denom$/.exec(path);
  if (!m) return false;
  asked.cosmos = decodeURIComponent(m[1]);
  json(res, 200, { balance: { denom: url.searchParams.get('denom'), amount: '4200000' } });
  return true;
}

function xrpl({ method, params }) {
  if (method === 'account_info') {
    asked.xrp = params[0].account;
    return {
      result: {
        account_data: { Account: params[0].account, Balance: '25000000', Flags: 0, LedgerEntryType: 'AccountRoot', OwnerCount: 2, Sequence: 91_000_012 },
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

async function route(req, res) {
  const host = (req.headers.host ?? '').split(':')[0];
  const url = new URL(req.url, `https://${host}`);
  const path = url.pathname;
  const body = req.method === 'POST' ? (await readBody(req)).toString('utf8') : '';
  if (host === HOSTS.bitcoin && esplora(path, res)) return;
  if (host === HOSTS.solana && req.method === 'POST') return json(res, 200, solana(JSON.parse(body)));
  if (host === HOSTS.ton && toncenter(req, path, url, body, res)) return;
  if (host === HOSTS.cosmos && cosmos(path, url, res)) return;
  if (host === HOSTS.xrp && req.method === 'POST') return json(res, 200, xrpl(JSON.parse(body)));
  unknown.push(`${req.method} ${host}${req.url}`);
  json(res, 404, { error: 'not found' });
}

before(async () => {
  if (skip) return;
  front = await startTlsServer((req, res) => {
    route(req, res).catch((e) => json(res, 500, { error: String(e) }));
  });
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: Object.values(HOSTS).join(','), QARN_E2E_PROXY_CA: TEST_CA });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
});

/** Balance entries as "amount symbol", with the reserve where the network has one. */
const shown = (balances) => balances.map((b) => `${b.balance} ${b.symbol}${b.reserve ? ` (${b.reserve.reserved} reserved, ${b.reserve.spendable} spendable)` : ''}`);

test('the non-EVM families read the wallet balance through the native proxy', { skip, timeout: 120_000 }, async () => {
  await importWallet(session, { pin: PIN });

  const endpoints = {
    bitcoin: [{ id: 'fake-esplora', kind: 'esplora', url: `${front.url(HOSTS.bitcoin)}/api` }],
    solana: [{ id: 'fake-solana', kind: 'solana-rpc', url: front.url(HOSTS.solana) }],
    ton: [{ id: 'fake-toncenter', kind: 'toncenter', url: `${front.url(HOSTS.ton)}/api/v3` }],
    cosmos: [{ id: 'fake-cosmos', kind: 'cosmos-rest', url: front.url(HOSTS.cosmos) }],
    xrp: [{ id: 'fake-xrpl', kind: 'xrpl-rpc', url: front.url(HOSTS.xrp) }],
  };
  assert.equal((await session.hook(CHAINS, 'setEndpoints', endpoints))?.error, undefined);

  const cases = [
    // The first receiving address of the phrase on BIP-84.
    { networkId: 'bitcoin', address: /^bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu$/, balances: ['1.025 BTC'] },
    // USDC is listed; the mint the registry does not know is left out.
    { networkId: 'solana', address: /^[1-9A-HJ-NP-Za-km-z]{32,44}$/, balances: ['1.5 SOL', '2.5 USDC'] },
    { networkId: 'ton', address: /^[UE]Q[A-Za-z0-9_-]{46}$/, balances: ['3.25 TON', '2 USDT'] },
    { networkId: 'cosmos', address: /^cosmos1[02-9ac-hj-np-z]{38}$/, balances: ['4.2 ATOM'] },
    { networkId: 'xrp', address: /^r[1-9A-HJ-NP-Za-km-z]{24,34}$/, balances: ['25 XRP (1.4 reserved, 23.6 spendable)'] },
  ];
  for (const c of cases) {
    const read = await session.hook(CHAINS, 'balances', { networkId: c.networkId });
    assert.equal(read.error, undefined, `${c.networkId}: ${read.error}; the fakes were also asked ${unknown.join(', ')}`);
    assert.match(read.address, c.address, c.networkId);
    // The fake was asked about the wallet's own account (TON asks in the raw form).
    const expected = c.networkId === 'ton' ? Address.parse(read.address).toRawString() : read.address;
    assert.equal(asked[c.networkId], expected, `${c.networkId}: the account read`);
    assert.deepEqual(shown(read.balances), c.balances, c.networkId);
  }
  assert.deepEqual(unknown, [], 'every request was one of the documented calls');
});
