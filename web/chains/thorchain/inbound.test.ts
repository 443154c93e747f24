// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkInboundDeposit, fetchInboundState, type InboundState } from './inbound';
import { fetchLatestBlockHeight, fetchRuneBalance, fetchThorName, fetchTxMemo } from './thornode';
import { down, fakeThornode, thornodeEndpoint, type Route } from './testing/fakeThornode';

/* Answers shaped like THORNode's /thorchain/inbound_addresses and /thorchain/vaults/asgard. */
const INBOUND = [
  {
    chain: 'BTC',
    pub_key: 'thorpub1a',
    address: 'bc1qvault1',
    halted: false,
    global_trading_paused: false,
    chain_trading_paused: false,
    chain_lp_actions_paused: false,
    gas_rate: '10',
    dust_threshold: '10000',
  },
  {
    chain: 'ETH',
    pub_key: 'thorpub1a',
    address: '0xVault1',
    router: '0xRouter1',
    halted: false,
    global_trading_paused: false,
    chain_trading_paused: true,
    dust_threshold: '0',
  },
  { chain: 'DOGE', pub_key: 'thorpub1a', address: 'Dvault1', halted: true, global_trading_paused: false, chain_trading_paused: false, dust_threshold: 'n/a' },
];
const VAULTS = [
  {
    pub_key: 'thorpub1a',
    status: 'ActiveVault',
    addresses: [
      { chain: 'BTC', address: 'bc1qvault1' },
      { chain: 'ETH', address: '0xVault1' },
      { chain: 'DOGE', address: 'Dvault1' },
    ],
    routers: [{ chain: 'ETH', router: '0xRouter1' }],
  },
  {
    pub_key: 'thorpub1b',
    status: 'ActiveVault',
    addresses: [
      { chain: 'BTC', address: 'bc1qvault2' },
      { chain: 'ETH', address: '0xVault2' },
    ],
    routers: [{ chain: 'ETH', router: '0xRouter1' }],
  },
  { pub_key: 'thorpub1c', status: 'RetiringVault', addresses: [{ chain: 'BTC', address: 'bc1qold' }], routers: [{ chain: 'ETH', router: '0xOldRouter' }] },
];

function serves(inbound: unknown = INBOUND, vaults: unknown = VAULTS): Route {
  return (url) => {
    if (url.pathname === '/thorchain/inbound_addresses') return { status: 200, body: inbound };
    if (url.pathname === '/thorchain/vaults/asgard') return { status: 200, body: vaults };
    return undefined;
  };
}

const PRIMARY = thornodeEndpoint('thornode-primary');
const C1 = { ...thornodeEndpoint('community-one'), kind: 'thornode-community' as const };
const C2 = { ...thornodeEndpoint('community-two'), kind: 'thornode-community' as const };

function setup(primary: Route, one: Route = down, two: Route = down, mode: 'mainnet' | 'testnet' = 'mainnet') {
  const node = fakeThornode({ 'thornode-primary.test': primary, 'community-one.test': one, 'community-two.test': two });
  return { node, opts: { endpoints: [PRIMARY], communityEndpoints: [C1, C2], fetchImpl: node.fetch, mode } };
}

describe('fetchInboundState', () => {
  it.each<[string, Partial<InboundState>]>([
    ['BTC', { activeVaults: ['bc1qvault1', 'bc1qvault2'], routers: [], halted: false, tradingPaused: false, dustThreshold: 10000n }],
    ['ETH', { activeVaults: ['0xVault1', '0xVault2'], routers: ['0xRouter1'], halted: false, tradingPaused: true, dustThreshold: 0n }],
    ['doge', { chain: 'DOGE', activeVaults: ['Dvault1'], halted: true, tradingPaused: false, dustThreshold: 0n }],
  ])('reads %s from THORNode', async (chain, want) => {
    const { opts, node } = setup(serves());
    expect(await fetchInboundState(chain, opts)).toMatchObject(want);
    expect(node.requests).toEqual(['thornode-primary.test GET /thorchain/inbound_addresses', 'thornode-primary.test GET /thorchain/vaults/asgard']);
  });

  it('reads global trading pauses', async () => {
    const paused = INBOUND.map((e) => ({ ...e, global_trading_paused: true }));
    expect((await fetchInboundState('BTC', setup(serves(paused)).opts)).tradingPaused).toBe(true);
  });

  it('names a chain THORChain does not list', async () => {
    await expect(fetchInboundState('SOL', setup(serves()).opts)).rejects.toThrow('THORChain does not list SOL as an inbound chain');
  });

  it('takes the state two community sources agree on when THORNode is down', async () => {
    const { opts, node } = setup(down, serves(), serves([...INBOUND].reverse()));
    expect(await fetchInboundState('BTC', opts)).toMatchObject({ activeVaults: ['bc1qvault1', 'bc1qvault2'], dustThreshold: 10000n });
    expect(node.requests.filter((r) => r.startsWith('community'))).toHaveLength(4);
  });

  it.each([
    ['another vault', serves(INBOUND, [{ ...VAULTS[0], addresses: [{ chain: 'BTC', address: 'bc1qevil' }] }, VAULTS[1]])],
    ['another dust threshold', serves(INBOUND.map((e) => ({ ...e, dust_threshold: '20000' })))],
    ['no listing of the chain', serves(INBOUND.filter((e) => e.chain !== 'BTC'))],
  ])('refuses community sources that disagree about %s', async (_name, other) => {
    await expect(fetchInboundState('BTC', setup(down, serves(), other).opts)).rejects.toThrow(
      'THORChain sources disagree about BTC vaults right now — try again in a moment',
    );
  });

  it('fails as unavailable when one community source does not answer', async () => {
    await expect(fetchInboundState('BTC', setup(down, serves(), down).opts)).rejects.toMatchObject({ code: 'PROVIDER_UNAVAILABLE' });
  });

  it('asks no community source off mainnet', async () => {
    const { opts, node } = setup(down, serves(), serves(), 'testnet');
    await expect(fetchInboundState('BTC', opts)).rejects.toMatchObject({ code: 'PROVIDER_UNAVAILABLE' });
    expect(node.requests.some((r) => r.startsWith('community'))).toBe(false);
  });
});

describe('checkInboundDeposit', () => {
  const state: InboundState = { chain: 'ETH', activeVaults: ['0xVault1'], routers: ['0xRouter1'], halted: false, tradingPaused: false, dustThreshold: 1000n };
  const deposit = { inboundAddress: '0xvault1', router: '0xROUTER1', amountThorUnits: 1001n };
  it.each<[string, Partial<InboundState>, Partial<typeof deposit>, string | null]>([
    ['a good deposit', {}, {}, null],
    ['a halted chain, before the vault', { halted: true }, { inboundAddress: '0xOther' }, 'THORChain has paused trading on ETH right now — try again later'],
    ['paused trading', { tradingPaused: true }, {}, 'THORChain has paused trading on ETH right now — try again later'],
    ['a retired vault', {}, { inboundAddress: '0xOther' }, 'the deposit address is not a current THORChain vault — get a new quote'],
    ['another router', {}, { router: '0xRouter2' }, 'the quote calls a contract that is not the THORChain router'],
    ['an amount equal to the dust threshold', {}, { amountThorUnits: 1000n }, "the amount is below THORChain's minimum deposit on ETH"],
  ])('%s', (_name, s, d, detail) => {
    const r = checkInboundDeposit({ ...state, ...s }, { ...deposit, ...d });
    expect(r?.detail ?? null).toBe(detail);
  });
});

describe('THORNode reads', () => {
  const HASH = 'ab'.repeat(32);
  const read = (route: Route) => {
    const node = fakeThornode({ 'thornode-primary.test': route });
    return { endpoints: [PRIMARY], fetchImpl: node.fetch };
  };

  it('follows the pages of balances until RUNE shows, and reads none past the last page', async () => {
    const ADDR = 'thor1gm00vwsfcp48enm4uv9e5dhm37jtd0ye27wrx0';
    const pages = (runeOn: number | null, count: number) =>
      read((url) => {
        if (url.pathname !== `/cosmos/bank/v1beta1/balances/${ADDR}`) return undefined;
        const page = Number(url.searchParams.get('pagination.key')?.replace('p', '') ?? '0');
        const balances = [{ denom: `btc/btc${page}`, amount: '1' }, ...(page === runeOn ? [{ denom: 'rune', amount: '700' }] : [])];
        return { status: 200, body: { balances, pagination: { next_key: page + 1 < count ? `p${page + 1}` : null, total: '0' } } };
      });
    expect(await fetchRuneBalance(ADDR, pages(2, 3))).toBe(700n);
    expect(await fetchRuneBalance(ADDR, pages(null, 3))).toBe(0n);
    await expect(fetchRuneBalance(ADDR, pages(null, 1000))).rejects.toThrow('more pages than the wallet reads');
  });

  it('answers a THORName record, and nothing for a name that does not exist', async () => {
    const record = {
      name: 'qarn',
      expire_block_height: 25000000,
      owner: 'thor1owner',
      preferred_asset: '.',
      aliases: [{ chain: 'THOR', address: 'thor1alias' }],
      affiliate_collector_rune: '0',
    };
    const opts = read((url) =>
      url.pathname === '/thorchain/thorname/qarn'
        ? { status: 200, body: record }
        : { status: 404, body: { code: 5, message: "THORName doesn't exist", details: [] } },
    );
    expect(await fetchThorName('qarn', opts)).toEqual({
      name: 'qarn',
      expire_block_height: 25000000,
      owner: 'thor1owner',
      aliases: [{ chain: 'THOR', address: 'thor1alias' }],
    });
    expect(await fetchThorName('free', opts)).toBeNull();
    await expect(fetchThorName('qarn', read(down))).rejects.toThrow(/^THORName lookup failed: /);
    // A gateway's own 404 says nothing of the name: it is a failed lookup, not a free name.
    const gateway = read(() => ({ status: 404, body: '<html><body><h1>404 Not Found</h1>nginx</body></html>' }));
    await expect(fetchThorName('qarn', gateway)).rejects.toThrow(/^THORName lookup failed: /);
  });

  it.each([
    [
      {
        messages: [
          { '@type': '/types.MsgSend', memo: undefined },
          { '@type': '/types.MsgDeposit', memo: '~:qarn:THOR:thor1x' },
        ],
        memo: 'body',
      },
      '~:qarn:THOR:thor1x',
    ],
    [{ messages: [{ '@type': '/types.MsgSend' }], memo: 'name:Qarn' }, 'name:Qarn'],
    [{ messages: [] }, ''],
  ])('reads the memo of a transaction (%#)', async (body, memo) => {
    const opts = read((url) =>
      url.pathname === `/cosmos/tx/v1beta1/txs/${HASH.toUpperCase()}` ? { status: 200, body: { tx: { body }, tx_response: { code: 0 } } } : undefined,
    );
    expect(await fetchTxMemo(HASH, opts)).toBe(memo);
  });

  it('refuses a text that is not a transaction hash', async () => {
    await expect(fetchTxMemo('abc', read(down))).rejects.toThrow('abc is not a transaction hash');
  });

  it.each([
    ['24000123', 24000123],
    ['0', null],
  ])('reads the latest block height %s', async (height, want) => {
    const opts = read(() => ({ status: 200, body: { block_id: {}, block: { header: { chain_id: 'thorchain-1', height } } } }));
    if (want === null) await expect(fetchLatestBlockHeight(opts)).rejects.toThrow(/not a positive number/);
    else expect(await fetchLatestBlockHeight(opts)).toBe(want);
  });
});
