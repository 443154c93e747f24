// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { beginCell, Cell, Dictionary } from '@ton/core';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { TON_COINS_MAX, WALLET_V4_SUBWALLET_ID } from './constants';
import { parseTonAddress, rawOf, tonRawAddress } from './address';
import { classifyTonBroadcast, TonAdapter, type TonSpends } from './tonAdapter';
import { fetchJettonWalletAddress, jettonContentDecimals, JettonUnreadable } from './jetton';
import { resetChainDecimalsForTests, setExtraTokens, tokenRegistry, type TokenRecord } from '../tokens';
import { testSeed, tonTestKey } from './testing/testSigner';
import type { Endpoint } from '../registry';
import { WalletContractV4 } from '@ton/ton/dist/wallets/v4/WalletContractV4';
import { clearDiscoveredTokensAfterEach, discoveredToken } from '../../test/discoveredToken';

const USDT_MASTER = 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs';
const ME = 'UQAzWZa6nM5mJev91wGc7VCSfBoIsYRqKJpV78N8Add9-RKY';
const MY_JETTON_WALLET = '0:' + 'ab'.repeat(32);
const ELSEWHERE = '0:' + 'cd'.repeat(32);
const ENDPOINT: Endpoint = { id: 'toncenter-fake', kind: 'toncenter', url: 'https://toncenter.test/api/v3' };

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

const slice = (address: string) => beginCell().storeAddress(parseTonAddress(address)?.address).endCell().toBoc().toString('base64');

/**
 * toncenter's v3 answers for one funded wallet holding 5 USDT (and 5 of any
 * other jetton asked for, each in a jetton wallet of its own). A jetton wallet
 * says it belongs to the wallet and its master, unless `walletData` answers
 * otherwise.
 */
function fakeToncenter(overrides: { getWalletAddress?: () => Response; walletData?: { owner: string; master: string } } = {}): typeof fetch {
  const masters = new Map<string, string>();
  const walletOf = (master: string) => {
    const raw = tonRawAddress(master) ?? '';
    const wallet = raw === tonRawAddress(USDT_MASTER) ? MY_JETTON_WALLET : `0:${raw.slice(2, 64)}ee`;
    masters.set(wallet, master);
    return wallet;
  };
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const path = url.pathname.replace('/api/v3', '');
    if (path === '/walletInformation') return json(200, { balance: '3000000000', status: 'active', seqno: 4 });
    if (path === '/runGetMethod') {
      const body = JSON.parse(String(init?.body)) as { address: string; method: string; stack: Array<{ value: string }> };
      if (body.method === 'get_wallet_address') {
        if (overrides.getWalletAddress) return overrides.getWalletAddress();
        const owner = Cell.fromBase64(body.stack[0]?.value ?? '')
          .beginParse()
          .loadAddress();
        expect(rawOf(owner)).toBe(tonRawAddress(ME));
        const answer = beginCell()
          .storeAddress(parseTonAddress(walletOf(body.address))?.address)
          .endCell();
        return json(200, { gas_used: 1, exit_code: 0, stack: [{ type: 'slice', value: answer.toBoc().toString('base64') }] });
      }
      if (body.method === 'get_wallet_data') {
        const says = overrides.walletData ?? { owner: ME, master: masters.get(tonRawAddress(body.address) ?? '') ?? ELSEWHERE };
        return json(200, {
          gas_used: 1,
          exit_code: 0,
          stack: [
            { type: 'num', value: '0x4c4b40' },
            { type: 'slice', value: slice(says.owner) },
            { type: 'slice', value: slice(says.master) },
            { type: 'cell', value: beginCell().endCell().toBoc().toString('base64') },
          ],
        });
      }
    }
    return json(404, { error: 'no route' });
  }) as typeof fetch;
}

function adapter(fetchImpl = fakeToncenter()): TonAdapter {
  return new TonAdapter({ api: { endpoints: [ENDPOINT], fetchImpl }, now: () => 1_800_000_000 });
}

describe('TON addresses', () => {
  it('derives the reference address of the standard test phrase at the signer path', async () => {
    // SLIP-0010 for Ed25519 by hand, independent of the TON libraries' own derivation.
    let I = hmac(sha512, new TextEncoder().encode('ed25519 seed'), testSeed());
    for (const index of [44, 607, 0]) {
      const data = new Uint8Array(37);
      data.set(I.slice(0, 32), 1);
      new DataView(data.buffer).setUint32(33, (index | 0x80000000) >>> 0);
      I = hmac(sha512, I.slice(32), data);
    }
    const publicKey = ed25519.getPublicKey(I.slice(0, 32));
    expect(Buffer.from(publicKey)).toEqual((await tonTestKey()).publicKey);
    expect(adapter().deriveAddress(publicKey)).toBe(ME);
    expect(() => adapter().deriveAddress(new Uint8Array(33))).toThrow();
  }, 30_000);

  it('derives, from the wallet code it keeps, the address the wallet library builds for any key', () => {
    const keys = [new Uint8Array(32).fill(7), ed25519.getPublicKey(new Uint8Array(32).fill(1)), new Uint8Array(32).fill(7)];
    for (const key of keys) {
      const wallet = WalletContractV4.create({ workchain: 0, publicKey: Buffer.from(key), walletId: WALLET_V4_SUBWALLET_ID });
      expect(tonRawAddress(adapter().deriveAddress(key))).toBe(rawOf(wallet.address));
    }
  });

  it.each([
    [ME, '0:3359' + '96ba9cce6625ebfdd7019ced50927c1a08b1846a289a55efc37c01d77df9'],
    ['0:' + 'AB'.repeat(32), '0:' + 'ab'.repeat(32)],
    ['-1:' + '01'.repeat(32), '-1:' + '01'.repeat(32)],
    ['0:' + 'ab'.repeat(31), null],
    ['1:' + 'ab'.repeat(32), null],
    [ME.slice(0, -1) + 'A', null],
    ['', null],
  ])('reads %s in raw form', (text, raw) => {
    expect(tonRawAddress(text)).toBe(raw);
    expect(adapter().validateAddress(text)).toBe(raw !== null);
  });
});

describe('TON amounts and spends', () => {
  it.each([
    ['2^120 nanotons', 1n << 120n, 'INVALID_AMOUNT'],
    ['zero', 0n, 'INVALID_AMOUNT'],
    ['the largest coins value, more than the wallet holds', TON_COINS_MAX, 'BUILD_FAILED'],
  ])('an internal message of %s', async (_name, value, code) => {
    const r = await adapter().buildInternalMessageTransaction({
      from: ME,
      to: ELSEWHERE,
      value,
      body: new Cell(),
      bounce: true,
      spends: { kind: 'ton', amount: 1n },
    });
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error.code).toBe(code);
  });

  it('refuses a transfer of 2^120 nanotons as an invalid amount', async () => {
    const r = await adapter().buildTransaction({ from: ME, to: ELSEWHERE, amount: '1329227995784915872903807060.280344576' });
    expect(!r.ok && r.error.code).toBe('INVALID_AMOUNT');
  });

  it.each<[string, string, TonSpends, RegExp | null]>([
    ['a jetton spend through the own jetton wallet', MY_JETTON_WALLET, { kind: 'jetton', contractAddress: USDT_MASTER, amount: 5_000_000n }, null],
    [
      'a jetton spend sent elsewhere',
      ELSEWHERE,
      { kind: 'jetton', contractAddress: USDT_MASTER, amount: 1n },
      /not go to this wallet's own USDT jetton wallet/,
    ],
    ['more jetton than the wallet holds', MY_JETTON_WALLET, { kind: 'jetton', contractAddress: USDT_MASTER, amount: 5_000_001n }, /Not enough USDT/],
    ['an unknown jetton', MY_JETTON_WALLET, { kind: 'jetton', contractAddress: ELSEWHERE, amount: 1n }, /jetton the wallet does not know/],
    ['a TON spend above the value', ELSEWHERE, { kind: 'ton', amount: 300_000_001n }, /spends more TON than it carries/],
  ])('%s', async (_name, to, spends, refusal) => {
    const r = await adapter().buildInternalMessageTransaction({ from: ME, to, value: 300_000_000n, body: new Cell(), bounce: true, spends });
    if (refusal === null) {
      expect(r.ok).toBe(true);
      if (r.ok)
        expect(r.value.raw).toMatchObject({
          seqno: 4,
          deploy: false,
          validUntil: 1_800_000_300,
          messages: [{ to: MY_JETTON_WALLET, bounce: true, value: '300000000' }],
        });
    } else {
      expect(r.ok).toBe(false);
      if (!r.ok) {
        expect(r.error.code).toBe('BUILD_FAILED');
        expect(r.error.message).toMatch(refusal);
      }
    }
  });

  it('builds a jetton transfer to the own jetton wallet with the memo in the forward payload', async () => {
    const r = await adapter().buildTransaction({ from: ME, to: ELSEWHERE, amount: '1.25', contractAddress: USDT_MASTER, memo: 'order 9' });
    if (!r.ok) throw r.error;
    const m = (r.value.raw as { messages: Array<{ to: string; body: string; bounce: boolean; value: string }> }).messages[0]!;
    expect(m).toMatchObject({ to: MY_JETTON_WALLET, bounce: true, value: '50000000' });
    const s = Cell.fromBase64(m.body).beginParse();
    expect(s.loadUint(32)).toBe(0x0f8a7ea5);
    s.loadUintBig(64);
    expect(s.loadCoins()).toBe(1_250_000n);
    expect(rawOf(s.loadAddress())).toBe(ELSEWHERE);
    expect(rawOf(s.loadAddress())).toBe(tonRawAddress(ME));
    expect(s.loadBit()).toBe(false);
    expect(s.loadCoins()).toBe(1n);
    expect(s.loadBit()).toBe(true);
    const note = s.loadRef().beginParse();
    expect([note.loadUint(32), note.loadStringTail()]).toEqual([0, 'order 9']);
  });
});

describe('a jetton wallet the node names for another owner or jetton', () => {
  const NOT_MASTER = 'EQAvlWFDxGF2lXm67y4yzC17wYKD9A0guwPkMs1gOsM__NOT';
  it.each([
    ['another jetton (the wallet’s own wallet of it)', { owner: ME, master: NOT_MASTER }],
    ['another owner', { owner: ELSEWHERE, master: USDT_MASTER }],
  ])('is refused before anything is signed when it belongs to %s', async (_what, walletData) => {
    const a = adapter(fakeToncenter({ walletData }));
    const sent = await a.buildTransaction({ from: ME, to: ELSEWHERE, amount: '1', contractAddress: USDT_MASTER });
    expect(!sent.ok && [sent.error.code, sent.error.details.userMessage]).toEqual([
      'INVALID_CONFIGURATION',
      "USDT can't be sent: the TON node named a jetton wallet that belongs to another owner or jetton. Nothing was sent.",
    ]);
    const spend = await a.buildInternalMessageTransaction({
      from: ME,
      to: MY_JETTON_WALLET,
      value: 300_000_000n,
      body: new Cell(),
      bounce: true,
      spends: { kind: 'jetton', contractAddress: USDT_MASTER, amount: 1n },
    });
    expect(spend.ok).toBe(false);
    await expect(fetchJettonWalletAddress(USDT_MASTER, ME, { endpoints: [ENDPOINT], fetchImpl: fakeToncenter({ walletData }) })).rejects.toMatchObject({
      code: 'INVALID_CONFIGURATION',
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const balances = await a.getBalances(ME);
    warn.mockRestore();
    expect(balances.ok && balances.value.map((e) => e.symbol)).toEqual(['TON']);
  });
});

describe('fetchJettonWalletAddress', () => {
  const opts = (fetchImpl: typeof fetch) => ({ endpoints: [ENDPOINT], fetchImpl });

  it('answers the master’s get_wallet_address in raw form', async () => {
    expect(await fetchJettonWalletAddress(USDT_MASTER, ME, opts(fakeToncenter()))).toBe(MY_JETTON_WALLET);
  });

  it.each([
    ['a failed get-method', () => json(200, { gas_used: 1, exit_code: 9, stack: [] }), /^TON get_wallet_address: .*exit code 9/],
    ['an unreachable provider', () => json(503, { error: 'down' }), /^TON get_wallet_address: .*HTTP 503/],
  ])('throws PROVIDER_UNAVAILABLE for %s', async (_name, answer, text) => {
    const p = fetchJettonWalletAddress(USDT_MASTER, ME, opts(fakeToncenter({ getWalletAddress: answer })));
    await expect(p).rejects.toMatchObject({ code: 'PROVIDER_UNAVAILABLE', message: expect.stringMatching(text) });
  });

  it('throws for an unreadable argument before any request', async () => {
    await expect(fetchJettonWalletAddress('not-an-address', ME, opts(fakeToncenter()))).rejects.toMatchObject({ code: 'INVALID_ADDRESS' });
  });
});

describe('classifyTonBroadcast', () => {
  const answer = (status: number, body: unknown) => ({ url: 'https://toncenter.test/api/v3/message', status, bodyText: JSON.stringify(body), json: body });
  it.each([
    [answer(200, { message_hash: Buffer.alloc(32, 1).toString('base64') }), { kind: 'accepted', txHash: '01'.repeat(32) }],
    [answer(200, { message_hash: 'AB'.repeat(32) }), { kind: 'accepted', txHash: 'ab'.repeat(32) }],
    [answer(200, {}), { kind: 'accepted', txHash: '' }],
    [answer(500, { error: 'cannot apply external message: exitcode=33, steps=20' }), { kind: 'rejected', reason: 'nonce_conflict' }],
    [answer(500, { error: 'cannot apply external message: exitcode=36' }), { kind: 'rejected', reason: 'expired' }],
    [answer(500, { error: 'cannot apply external message: exitcode=35' }), { kind: 'rejected', reason: 'bad_signature' }],
    [answer(500, { error: 'cannot apply external message to current state' }), { kind: 'unrecognized' }],
    [answer(500, { error: 'internal error' }), { kind: 'ambiguous' }],
  ])('%#', (a, verdict) => {
    expect(classifyTonBroadcast(a)).toMatchObject(verdict);
  });
});

describe('TON reads', () => {
  const HASH = 'ef'.repeat(32);
  const tx = (description: object) => ({ hash: Buffer.alloc(32, 2).toString('base64'), lt: '1', now: 1_700_000_000, description });
  const reading = (route: (path: string, url: URL) => unknown) =>
    adapter((async (input: RequestInfo | URL) => {
      const url = new URL(String(input));
      const body = route(url.pathname.replace('/api/v3', ''), url);
      return body === undefined ? json(404, { error: 'no route' }) : json(200, body);
    }) as typeof fetch);

  it.each([
    [[tx({ aborted: false, compute_ph: { success: true, exit_code: 0 } })], { kind: 'confirmed' }],
    [[tx({ aborted: true, compute_ph: { success: false, exit_code: 33 } })], { kind: 'failed', reason: 'the wallet refused the message (exit code 33)' }],
    [[], { kind: 'not_found' }],
  ])('reads the status of a sent message (%#)', async (transactions, status) => {
    const a = reading((path, url) => {
      expect(Buffer.from(url.searchParams.get('msg_hash') ?? '', 'base64').toString('hex')).toBe(HASH);
      return path === '/transactionsByMessage' ? { transactions } : undefined;
    });
    const r = await a.getTransactionStatus(HASH.toUpperCase());
    expect(r.ok && r.value).toEqual(status);
  });

  it('refuses a text that is not a message hash before any request', async () => {
    const r = await reading(() => {
      throw new Error('no request expected');
    }).getTransactionStatus('abc');
    expect(!r.ok && r.error.code).toBe('INVALID_CONFIGURATION');
  });

  it('lists sent and received transfers', async () => {
    const me = tonRawAddress(ME) ?? '';
    const a = reading((path) =>
      path === '/transactions'
        ? {
            transactions: [
              {
                ...tx({ aborted: false }),
                total_fees: '3000000',
                in_msg: { source: null, destination: me.toUpperCase() },
                out_msgs: [{ source: me, destination: ELSEWHERE.toUpperCase(), value: '1500000000' }],
              },
              { ...tx({ aborted: false }), in_msg: { source: ELSEWHERE, destination: me, value: '250000000' }, out_msgs: [] },
              { ...tx({ aborted: false }), in_msg: { source: null, destination: me }, out_msgs: [] },
            ],
          }
        : undefined,
    );
    const r = await a.getTransactions(ME, 10);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.direction, e.amount, e.fee, tonRawAddress(e.direction === 'sent' ? e.to : e.from)])).toEqual([
      ['sent', '1.5', '0.003', ELSEWHERE],
      ['received', '0.25', '0', ELSEWHERE],
    ]);
    expect(r.value[0]?.txHash).toBe('02'.repeat(32));
  });

  it('lists only transfers the wallet itself sent or was paid', async () => {
    const me = tonRawAddress(ME) ?? '';
    const third = `0:${'cd'.repeat(32)}`;
    const ok = tx({ aborted: false });
    const cases: Array<[string, object]> = [
      // A bounceable transfer to the wallet before it is deployed goes back to its sender.
      [
        'a returned transfer',
        {
          ...tx({ aborted: true, compute_ph: { skipped: true } }),
          in_msg: { source: ELSEWHERE, destination: me, value: '1000000000' },
          out_msgs: [{ source: me, destination: ELSEWHERE, value: '999000000', bounced: true }],
        },
      ],
      ['a message that brings nothing', { ...ok, in_msg: { source: ELSEWHERE, destination: me, value: '0' }, out_msgs: [] }],
      ['a payment to another account', { ...ok, in_msg: { source: ELSEWHERE, destination: third, value: '5000000000' }, out_msgs: [] }],
      [
        'a message another account sent',
        { ...ok, in_msg: { source: null, destination: third }, out_msgs: [{ source: third, destination: ELSEWHERE, value: '7' }] },
      ],
    ];
    for (const [what, t] of cases) {
      const r = await reading((path) => (path === '/transactions' ? { transactions: [t] } : undefined)).getTransactions(ME, 10);
      expect(r, what).toEqual({ ok: true, value: [] });
    }
  });

  it('reads the TON and jetton balances', async () => {
    const r = await adapter().getBalances(ME);
    if (!r.ok) throw r.error;
    expect(r.value).toEqual([
      { tokenId: 'ton-ton', symbol: 'TON', balance: '3', balanceRaw: '3000000000' },
      { tokenId: 'usdt-ton', symbol: 'USDT', balance: '5', balanceRaw: '5000000', contractAddress: USDT_MASTER },
    ]);
  });

  it('asks for the wallet state and the jetton wallet at once, without one waiting for the other', async () => {
    // Every answer is held until the test lets it go: a read that waits for the
    // wallet state before its jetton reads never asks for its jetton wallet here.
    const answer = fakeToncenter();
    const held: Array<{ what: string; release: () => void }> = [];
    const holding = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = new URL(String(input)).pathname.replace('/api/v3', '');
      const what = path === '/runGetMethod' ? (JSON.parse(String(init?.body)) as { method: string }).method : path;
      await new Promise<void>((release) => held.push({ what, release }));
      return answer(input, init);
    }) as typeof fetch;
    const read = adapter(holding).getBalances(ME);
    await vi.waitFor(() => expect(held.map((h) => h.what).sort()).toEqual(['/walletInformation', 'get_wallet_address']));
    for (const h of held.splice(0)) h.release();
    await vi.waitFor(() => expect(held.map((h) => h.what)).toEqual(['get_wallet_data']));
    held[0]?.release();
    const r = await read;
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => e.balanceRaw)).toEqual(['3000000000', '5000000']);
  });
});

describe('jettons outside the registry', () => {
  const FOUND = '0:' + '12'.repeat(32);
  const snake = (text: string) => beginCell().storeUint(0, 8).storeStringTail(text).endCell();
  const key = (name: string) => BigInt(`0x${bytesToHex(sha256(new TextEncoder().encode(name)))}`);
  /** TEP-64 on-chain content with the given entries. */
  function onChain(entries: Record<string, Cell>): Cell {
    const d = Dictionary.empty(Dictionary.Keys.BigUint(256), Dictionary.Values.Cell());
    for (const [name, value] of Object.entries(entries)) d.set(key(name), value);
    return beginCell().storeUint(0, 8).storeDict(d).endCell();
  }
  const offChain = beginCell().storeUint(1, 8).storeStringTail('https://jetton.example/meta.json').endCell();
  const discovered = (decimals: number) => discoveredToken('ton', FOUND, decimals);
  clearDiscoveredTokensAfterEach();

  it.each<[string, Cell, number | 'off_chain' | 'unreadable']>([
    ['on-chain decimals', onChain({ decimals: snake('6'), symbol: snake('FND') }), 6],
    ['on-chain content without decimals', onChain({ symbol: snake('FND') }), 9],
    ['on-chain decimals beside an off-chain document', onChain({ decimals: snake('6'), uri: snake('https://jetton.example/meta.json') }), 6],
    ['on-chain content leaving the rest to an off-chain document', onChain({ uri: snake('https://jetton.example/meta.json') }), 'off_chain'],
    ['off-chain content', offChain, 'off_chain'],
    ['decimals that are not digits', onChain({ decimals: snake('six') }), 'unreadable'],
    ['more decimals than an amount can carry', onChain({ decimals: snake('78') }), 'unreadable'],
    ['decimals without the snake prefix', onChain({ decimals: beginCell().storeStringTail('6').endCell() }), 'unreadable'],
    ['an unknown layout', beginCell().storeUint(2, 8).endCell(), 'unreadable'],
    ['empty content', beginCell().endCell(), 'unreadable'],
  ])('reads the decimals of %s', (_name, content, expected) => {
    if (typeof expected === 'number') {
      expect(jettonContentDecimals(content)).toBe(expected);
      return;
    }
    let kind: string | null = null;
    try {
      jettonContentDecimals(content);
    } catch (e) {
      kind = e instanceof JettonUnreadable ? e.kind : 'other';
    }
    expect(kind).toBe(expected);
  });

  /** toncenter for the USDT wallet above, with the discovered master's get_jetton_data answered by `jettonData` (its content says 6 decimals by default). */
  function withJetton(jettonData: () => Response = () => jettonDataAnswer(onChain({ decimals: snake('6') })), asked: string[] = [], base = fakeToncenter()) {
    return (async (input: RequestInfo | URL, init?: RequestInit) => {
      const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as { address: string; method: string }) : null;
      if (body?.method === 'get_jetton_data') {
        expect(tonRawAddress(body.address)).toBe(FOUND);
        asked.push(body.method);
        return jettonData();
      }
      return base(input, init);
    }) as typeof fetch;
  }
  function jettonDataAnswer(content: Cell): Response {
    const boc = (c: Cell) => c.toBoc().toString('base64');
    const none = beginCell().storeUint(0, 2).endCell();
    return json(200, {
      gas_used: 1,
      exit_code: 0,
      stack: [
        { type: 'num', value: '0x3b9aca00' },
        { type: 'num', value: '-0x1' },
        { type: 'slice', value: boc(none) },
        { type: 'cell', value: boc(content) },
        { type: 'cell', value: boc(beginCell().endCell()) },
      ],
    });
  }

  it.each([9, 18, 0])('shows the balance and sends the amount in the content’s 6 decimals when the relay said %i', async (relayDecimals) => {
    setExtraTokens([discovered(relayDecimals)]);
    const asked: string[] = [];
    const a = adapter(withJetton(undefined, asked));
    const r = await a.getBalances(ME);
    if (!r.ok) throw r.error;
    expect(r.value.find((e) => e.contractAddress === FOUND)).toEqual({
      tokenId: 'user-ton-found',
      symbol: 'FND',
      balance: '5',
      balanceRaw: '5000000',
      contractAddress: FOUND,
    });
    // Everything else (the swap, the send form, activity) reads the jetton through the registry.
    expect(tokenRegistry.getById('user-ton-found')?.decimals).toBe(6);
    const built = await a.buildTransaction({ from: ME, to: ELSEWHERE, amount: '1.25', contractAddress: FOUND });
    if (!built.ok) throw built.error;
    const m = (built.value.raw as { messages: Array<{ body: string }> }).messages[0]!;
    const s = Cell.fromBase64(m.body).beginParse();
    s.loadUint(32);
    s.loadUintBig(64);
    expect(s.loadCoins()).toBe(1_250_000n);
    expect(asked).toEqual(['get_jetton_data']);
  });

  it('leaves out and refuses to send a jetton whose decimals the chain does not give, and fails the read when no provider answers', async () => {
    setExtraTokens([discovered(6)]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cases: Array<[string, () => Response, string]> = [
      [
        'off-chain content',
        () => jettonDataAnswer(offChain),
        "FND can't be sent: this jetton keeps its decimals off the TON network, so the amount can't be counted",
      ],
      [
        'a master that is no jetton',
        () => json(200, { gas_used: 0, exit_code: 11, stack: [] }),
        "FND can't be sent: its jetton master does not say how many decimals it has, so the amount can't be counted",
      ],
    ];
    for (const [name, answer, refusal] of cases) {
      const a = adapter(withJetton(answer));
      const r = await a.getBalances(ME);
      expect(r.ok && r.value.map((e) => e.symbol), name).toEqual(['TON', 'USDT']);
      const sent = await a.buildTransaction({ from: ME, to: ELSEWHERE, amount: '1', contractAddress: FOUND });
      expect(!sent.ok && [sent.error.code, sent.error.details.userMessage], name).toEqual(['INVALID_CONFIGURATION', refusal]);
      expect(tokenRegistry.withChainDecimals(discovered(6)), name).toBeNull();
    }
    // A master whose wallet lookup fails its get-method is left out too, the other jettons kept.
    const noWallet = await adapter(
      withJetton(undefined, [], fakeToncenter({ getWalletAddress: () => json(200, { gas_used: 0, exit_code: 9, stack: [] }) })),
    ).getBalances(ME);
    expect(noWallet.ok && noWallet.value.map((e) => e.symbol)).toEqual(['TON']);
    warn.mockRestore();

    const unreachable = await adapter(withJetton(() => json(503, { error: 'down' }))).getBalances(ME);
    expect(!unreachable.ok && unreachable.error.code).toBe('PROVIDER_UNAVAILABLE');
    const refused = await adapter(withJetton(() => json(503, { error: 'down' }))).buildTransaction({
      from: ME,
      to: ELSEWHERE,
      amount: '1',
      contractAddress: FOUND,
    });
    expect(!refused.ok && refused.error.code).toBe('PROVIDER_UNAVAILABLE');
    const walletDown = await adapter(withJetton(undefined, [], fakeToncenter({ getWalletAddress: () => json(503, { error: 'down' }) }))).getBalances(ME);
    expect(!walletDown.ok && walletDown.error.code).toBe('PROVIDER_UNAVAILABLE');
  });
});
