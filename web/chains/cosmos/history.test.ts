// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { WalletErrorCode } from '../../core/errors/walletError';
import { CosmosAdapter } from './cosmosAdapter';
import { cosmosAddressOf } from './address';
import { cosmosTestKey } from './testing/testSigner';
import { fakeThornode as fakeRest, thornodeEndpoint as restEndpoint, type Route } from '../thorchain/testing/fakeThornode';

const OTHER = 'cosmos1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu';
const A = restEndpoint('cosmos-a');

/** A transaction as the hub's search lists it in tx_responses. */
function tx(hash: string, height: number, messages: unknown[], code = 0) {
  return {
    height: String(height),
    txhash: hash.repeat(64),
    codespace: '',
    code,
    data: '',
    raw_log: '',
    logs: [],
    gas_wanted: '200000',
    gas_used: '80000',
    tx: {
      '@type': '/cosmos.tx.v1beta1.Tx',
      body: { messages, memo: '', timeout_height: '0', extension_options: [], non_critical_extension_options: [] },
      auth_info: { signer_infos: [], fee: { amount: [{ denom: 'uatom', amount: '2000' }], gas_limit: '200000', payer: '', granter: '' } },
      signatures: [],
    },
    timestamp: `2026-12-0${(height % 9) + 1}T10:00:00Z`,
    events: [],
  };
}

const send = (from: string, to: string, amount: string, denom = 'uatom') => ({
  '@type': '/cosmos.bank.v1beta1.MsgSend',
  from_address: from,
  to_address: to,
  amount: [{ denom, amount }],
});

const page = (txs: unknown[]) => ({ txs: [], tx_responses: txs, pagination: null, total: String(txs.length) });

function adapterWith(me: string, received: unknown, sent: unknown) {
  const route: Route = (url) => {
    if (url.pathname !== '/cosmos/tx/v1beta1/txs') return undefined;
    const q = url.searchParams.get('query');
    if (q === `transfer.recipient='${me}'`) return { status: 200, body: received };
    if (q === `message.sender='${me}'`) return { status: 200, body: sent };
    return undefined;
  };
  const rest = fakeRest({ [new URL(A.url).host]: route });
  return new CosmosAdapter({ api: { endpoints: [A], fetchImpl: rest.fetch, mode: 'mainnet' } });
}

describe('Cosmos Hub history', () => {
  const ME = cosmosAddressOf(cosmosTestKey().publicKey);

  it('lists received and sent ATOM sends from both searches once each, newest first', async () => {
    const received = tx('a', 300, [send(OTHER, ME, '1500000')]);
    const both = tx('b', 200, [send(ME, OTHER, '250000'), send(ME, OTHER, '50000')], 5);
    const staking = tx('c', 250, [
      { '@type': '/cosmos.staking.v1beta1.MsgDelegate', delegator_address: ME, validator_address: 'x', amount: { denom: 'uatom', amount: '1' } },
    ]);
    const ibc = tx('d', 260, [send(OTHER, ME, '7', 'ibc/27394FB092D2ECCD56123C74F36E4C1F926001CEADA9CA97EA622B25F41E5EB2')]);
    const r = await adapterWith(ME, page([received, ibc]), page([both, staking])).getTransactions(ME, 20);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash[0], e.direction, e.from, e.to, e.amountRaw, e.amount, e.symbol, e.status])).toEqual([
      ['A', 'received', OTHER, ME, '1500000', '1.5', 'ATOM', 'confirmed'],
      ['B', 'sent', ME, OTHER, '300000', '0.3', 'ATOM', 'failed'],
    ]);
    expect(r.value[0]).toMatchObject({
      networkId: 'cosmos',
      tokenId: 'atom-cosmos',
      blockNumber: 300,
      fee: '0.002',
      timestamp: Date.parse('2026-12-04T10:00:00Z') / 1000,
    });
  });

  it('answers an empty history for an address the hub has never seen', async () => {
    const empty = { txs: [], tx_responses: [], pagination: null, total: '0' };
    expect(await adapterWith(ME, empty, empty).getTransactions(ME)).toEqual({ ok: true, value: [] });
  });

  it.each([
    ['a list that is not a list', { tx_responses: {} }],
    ['an amount with a fraction', page([tx('a', 1, [send(OTHER, ME, '1.5')])])],
    ['an amount in exponent form', page([tx('a', 1, [send(OTHER, ME, '1e6')])])],
    ['a send without its recipient', page([tx('a', 1, [{ '@type': '/cosmos.bank.v1beta1.MsgSend', from_address: OTHER, amount: [] }])])],
    ['a hash that is no hash', page([{ ...tx('a', 1, []), txhash: 'zz' }])],
    ['a timestamp that is no time', page([{ ...tx('a', 1, []), timestamp: 'soon' }])],
    ['an answer that is not JSON', 'null'],
  ])('refuses %s as an unreadable history, never a partial one', async (_name, bad) => {
    const r = await adapterWith(ME, bad, page([])).getTransactions(ME);
    expect(r.ok).toBe(false);
    if (!r.ok) expect([WalletErrorCode.INVALID_RPC_RESPONSE, WalletErrorCode.PROVIDER_UNAVAILABLE]).toContain(r.error.code);
  });
});
