// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BinaryWriter } from 'cosmjs-types/binary';
import { TxRaw } from 'cosmjs-types/cosmos/tx/v1beta1/tx';
import {
  DirectSecp256k1HdWallet,
  DirectSecp256k1Wallet,
  encodePubkey,
  makeAuthInfoBytes,
  makeSignDoc,
  Registry,
  type GeneratedType,
} from '@cosmjs/proto-signing';
import { encodeSecp256k1Pubkey } from '@cosmjs/amino';
import { stringToPath } from '@cosmjs/crypto';
import { fromBase64, fromBech32, toHex } from '@cosmjs/encoding';
import { sha256 } from '@noble/hashes/sha2.js';
import { ThorchainAdapter, classifyThorBroadcast } from './thorchainAdapter';
import { baseToRune } from './amounts';
import { down, fakeThornode, thornodeEndpoint } from './testing/fakeThornode';
import { TEST_PHRASE, THORCHAIN_PATH, thorTestKey, thorTestSigner } from './testing/testSigner';
import type { UnsignedTransaction } from '../chainAdapter';

const ME = 'thor1gm00vwsfcp48enm4uv9e5dhm37jtd0ye27wrx0';
const OTHER = 'thor1dheycdevq39qlkxs2a6wuuzyn4aqxhve4qxtxt';
const THIRD = 'thor1zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz';
const NODE = thornodeEndpoint('thornode-a');

/** THORNode answering for an account with number 4321, sequence 17 and the given balance. */
function node(balance = '10000000000') {
  return fakeThornode({
    [new URL(NODE.url).host]: (url, init) => {
      if (url.pathname === `/cosmos/auth/v1beta1/accounts/${ME}`) {
        return { status: 200, body: { account: { '@type': '/cosmos.auth.v1beta1.BaseAccount', address: ME, account_number: '4321', sequence: '17' } } };
      }
      if (url.pathname === `/cosmos/bank/v1beta1/balances/${ME}`) return { status: 200, body: { balances: [{ denom: 'rune', amount: balance }] } };
      if (url.pathname === '/cosmos/tx/v1beta1/txs' && init?.method === 'POST') {
        const tx = fromBase64((JSON.parse(String(init.body)) as { tx_bytes: string }).tx_bytes);
        return { status: 200, body: { tx_response: { code: 0, txhash: toHex(sha256(tx)).toUpperCase(), raw_log: '' } } };
      }
      return undefined;
    },
  });
}

function adapter(fetchImpl = node().fetch) {
  return new ThorchainAdapter({ api: { endpoints: [NODE], fetchImpl, mode: 'mainnet' } });
}

/* Reference encodings of THORChain's two messages, written with cosmjs' protobuf writer. */
const asset = (w: BinaryWriter) => w.uint32(10).string('THOR').uint32(18).string('RUNE').uint32(26).string('RUNE');
const MsgSendRef: GeneratedType = {
  encode: (m: { from: Uint8Array; to: Uint8Array; amount: string }, w = BinaryWriter.create()) => {
    w.uint32(10).bytes(m.from).uint32(18).bytes(m.to);
    w.uint32(26).fork().uint32(10).string('rune').uint32(18).string(m.amount).ldelim();
    return w;
  },
  decode: () => ({}),
  fromPartial: (o: unknown) => o,
};
const MsgDepositRef: GeneratedType = {
  encode: (m: { amount: string; memo: string; signer: Uint8Array }, w = BinaryWriter.create()) => {
    w.uint32(10).fork();
    asset(w.uint32(10).fork()).ldelim();
    w.uint32(18).string(m.amount).ldelim();
    w.uint32(18).string(m.memo).uint32(26).bytes(m.signer);
    return w;
  },
  decode: () => ({}),
  fromPartial: (o: unknown) => o,
};

async function referenceTx(message: { typeUrl: string; value: unknown }, memo: string): Promise<Uint8Array> {
  const key = thorTestKey();
  const registry = new Registry([
    ['/types.MsgSend', MsgSendRef],
    ['/types.MsgDeposit', MsgDepositRef],
  ]);
  const bodyBytes = registry.encodeTxBody({ messages: [message], memo });
  const authInfoBytes = makeAuthInfoBytes(
    [{ pubkey: encodePubkey(encodeSecp256k1Pubkey(key.publicKey)), sequence: 17n }],
    [],
    20_000_000,
    undefined,
    undefined,
  );
  const wallet = await DirectSecp256k1Wallet.fromKey(key.privateKey, 'thor');
  const { signature } = await wallet.signDirect(ME, makeSignDoc(bodyBytes, authInfoBytes, 'thorchain-1', 4321n));
  return TxRaw.encode(TxRaw.fromPartial({ bodyBytes, authInfoBytes, signatures: [fromBase64(signature.signature)] })).finish();
}

async function signed(tx: UnsignedTransaction) {
  const s = await adapter().signTransaction(tx, thorTestSigner(), 0);
  if (!s.ok) throw s.error;
  return s.value;
}

describe('THORChain keys and amounts', () => {
  it('derives the reference address of the standard test phrase', async () => {
    const [ref] = await (await DirectSecp256k1HdWallet.fromMnemonic(TEST_PHRASE, { prefix: 'thor', hdPaths: [stringToPath(THORCHAIN_PATH)] })).getAccounts();
    expect(adapter().deriveAddress(thorTestKey().publicKey)).toBe(ref?.address);
    expect(ref?.address).toBe(ME);
  }, 30_000); // cosmjs derives the seed again in plain JavaScript: a ceiling for a loaded machine

  it.each([
    [ME, true],
    [OTHER, true],
    ['s' + ME.slice(0), false],
    ['cosmos19rl4cm2hmr8afy4kldpxz3fka4jguq0auqdal4', false],
    [ME.slice(0, -1) + 'q', false],
    ['', false],
  ])('validates %s', (text, valid) => {
    expect(adapter().validateAddress(text)).toBe(valid);
  });

  it.each([
    [0n, '0.00000000'],
    [2_000_000n, '0.02000000'],
    [1_105_120_000n, '11.05120000'],
    ['123456789012345678', '1234567890.12345678'],
  ])('baseToRune(%s)', (base, text) => {
    expect(baseToRune(base)).toBe(text);
  });
});

describe('THORChain transactions', () => {
  it('signs a RUNE send with a memo to the reference bytes and broadcasts them', async () => {
    const built = await adapter().buildTransaction({ from: ME, to: OTHER, amount: '1.5', memo: 'thanks' });
    if (!built.ok) throw built.error;
    const s = await signed(built.value);
    const ref = await referenceTx(
      { typeUrl: '/types.MsgSend', value: { from: fromBech32(ME, 90).data, to: fromBech32(OTHER, 90).data, amount: '150000000' } },
      'thanks',
    );
    expect(toHex(fromBase64(String(s.serialized)))).toBe(toHex(ref));
    expect(s.txHash).toBe(toHex(sha256(ref)).toUpperCase());
    const b = await adapter().broadcastTransaction(s);
    expect(b.ok && b.value).toEqual({ txHash: s.txHash, explorerUrl: `https://runescan.io/tx/${s.txHash}` });
  });

  it('signs a deposit with a swap memo to the reference bytes', async () => {
    const memo = '=:ETH.ETH:0x9858EfFD232B4033E47d90003D41EC34EcaEda94:0/1/0:qa:15';
    const built = await adapter().buildDepositTransaction({ from: ME, amount: '25', memo });
    if (!built.ok) throw built.error;
    expect(built.value.raw).toMatchObject({ memo: '', message: { type: 'deposit', amount: '2500000000', memo } });
    const ref = await referenceTx({ typeUrl: '/types.MsgDeposit', value: { amount: '2500000000', memo, signer: fromBech32(ME, 90).data } }, '');
    expect(toHex(fromBase64(String((await signed(built.value)).serialized)))).toBe(toHex(ref));
  });

  it.each([
    ['no depositor', { from: '', amount: '1', memo: '=:r:x' }, 'INVALID_ADDRESS'],
    ['a foreign depositor', { from: 'cosmos19rl4cm2hmr8afy4kldpxz3fka4jguq0auqdal4', amount: '1', memo: '=:r:x' }, 'INVALID_ADDRESS'],
    ['no memo', { from: ME, amount: '1', memo: '  ' }, 'BUILD_FAILED'],
    ['a negative amount', { from: ME, amount: '-1', memo: '=:r:x' }, 'INVALID_AMOUNT'],
    ['more than the balance with the fee', { from: ME, amount: '99.99', memo: '=:r:x' }, 'INSUFFICIENT_FUNDS'],
    ['a memo over 250 bytes', { from: ME, amount: '1', memo: `~:${'a'.repeat(249)}` }, 'BUILD_FAILED'],
  ])('refuses a deposit with %s', async (_name, req, code) => {
    const r = await adapter().buildDepositTransaction(req);
    expect(!r.ok && r.error.code).toBe(code);
  });

  it.each([
    ['1.12345678', '112345678'],
    ['1.123456780', '112345678'],
    ['0.00000001', '1'],
    // A THORName registration's deposit for two years as the swap page writes it (all 8 places): every base unit kept.
    ['12.10240000', '1210240000'],
  ])('deposits exactly %s RUNE', async (amount, base) => {
    const built = await adapter().buildDepositTransaction({ from: ME, amount, memo: '=:r:x' });
    expect(built.ok && built.value.raw).toMatchObject({ message: { type: 'deposit', amount: base } });
  });

  it.each([
    ['1.123456789', 'RUNE has 8 decimal places: enter at most 8 digits after the point.'],
    ['0.000000001', 'RUNE has 8 decimal places: enter at most 8 digits after the point.'],
    ['0', 'Enter an amount above zero.'],
    ['1e3', 'Enter the amount as a number, for example 1.5.'],
    ['-1', 'Enter the amount as a number, for example 1.5.'],
    ['', 'Enter the amount as a number, for example 1.5.'],
  ])('refuses a deposit of %j RUNE rather than cutting it', async (amount, sentence) => {
    const r = await adapter().buildDepositTransaction({ from: ME, amount, memo: '=:r:x' });
    expect(!r.ok && [r.error.code, r.error.message]).toEqual(['INVALID_AMOUNT', sentence]);
  });

  it('accepts a deposit of exactly the balance less the network fee', async () => {
    expect((await adapter().buildDepositTransaction({ from: ME, amount: '99.98', memo: '~:abc:THOR:' + ME })).ok).toBe(true);
  });

  it('refuses to sign for a key that is not the sender', async () => {
    const built = await adapter().buildTransaction({ from: ME, to: OTHER, amount: '1' });
    if (!built.ok) throw built.error;
    const tampered = { ...built.value, raw: { ...(built.value.raw as object), message: { type: 'send', from: OTHER, to: ME, amount: '1' } } };
    const r = await adapter().signTransaction(tampered, thorTestSigner(), 0);
    expect(!r.ok && r.error.code).toBe('SIGNING_FAILED');
  });
});

describe('THORChain broadcasts over two THORNode hosts', () => {
  const B = thornodeEndpoint('thornode-b');
  const seqMismatch = {
    status: 200,
    body: { tx_response: { code: 32, codespace: 'sdk', txhash: '', raw_log: 'account sequence mismatch, expected 18, got 17: incorrect account sequence' } },
  };
  const accepts = (_url: URL, init?: RequestInit) => {
    const tx = fromBase64((JSON.parse(String(init?.body)) as { tx_bytes: string }).tx_bytes);
    return { status: 200, body: { tx_response: { code: 0, txhash: toHex(sha256(tx)).toUpperCase(), raw_log: '' } } };
  };
  it.each([
    ['both refuse the sequence', () => seqMismatch, () => seqMismatch, { code: 'TX_REJECTED', outcome: 'rejected', reason: 'nonce_conflict' }],
    ['the first gateway fails and the second takes it', () => ({ status: 502, body: 'Bad Gateway' }), accepts, null],
    // A node naming another (confirmed) transaction's hash has not named this one: the wallet follows its own.
    ['a node takes it and names another hash', () => ({ status: 200, body: { tx_response: { code: 0, txhash: 'AB'.repeat(32), raw_log: '' } } }), down, null],
    [
      'a node already has it and names another hash',
      () => ({ status: 200, body: { tx_response: { code: 19, codespace: 'sdk', txhash: 'AB'.repeat(32), raw_log: 'tx already exists in cache' } } }),
      down,
      null,
    ],
    // The bytes may have reached a node behind the failed gateway: never "rejected" or "not sent" on one refusal.
    [
      'the first gateway fails and the second refuses',
      () => ({ status: 504, body: '' }),
      () => seqMismatch,
      { code: 'BROADCAST_OUTCOME_UNKNOWN', outcome: 'unknown_outcome', reason: null },
    ],
  ])('%s', async (_name, first, second, want) => {
    const f = fakeThornode({ 'thornode-a.test': first, 'thornode-b.test': second });
    const built = await adapter().buildTransaction({ from: ME, to: OTHER, amount: '1' });
    if (!built.ok) throw built.error;
    const tx = await signed(built.value);
    const r = await new ThorchainAdapter({ api: { endpoints: [NODE, B], fetchImpl: f.fetch, mode: 'mainnet' } }).broadcastTransaction(tx);
    if (want === null) {
      expect(r.ok && [r.value.txHash, r.value.explorerUrl]).toEqual([tx.txHash, `https://runescan.io/tx/${tx.txHash}`]);
    } else {
      expect(r.ok).toBe(false);
      if (!r.ok) {
        expect(r.error).toMatchObject({ code: want.code, chain: 'thorchain' });
        expect(r.error.details).toMatchObject({ outcome: want.outcome, rejectReason: want.reason });
      }
    }
  });
});

describe('classifyThorBroadcast', () => {
  const answer = (status: number, body: unknown) => ({
    url: 'https://thornode.test/cosmos/tx/v1beta1/txs',
    status,
    bodyText: JSON.stringify(body),
    json: body,
  });
  it.each([
    [answer(200, { tx_response: { code: 0, txhash: 'AB'.repeat(32) } }), { kind: 'accepted', txHash: 'AB'.repeat(32) }],
    [
      answer(200, { tx_response: { code: 32, codespace: 'sdk', raw_log: 'account sequence mismatch, expected 18, got 17' } }),
      { kind: 'rejected', reason: 'nonce_conflict' },
    ],
    [answer(200, { tx_response: { code: 19, codespace: 'sdk', txhash: 'CD'.repeat(32) } }), { kind: 'already_known', txHash: 'CD'.repeat(32) }],
    [answer(200, { tx_response: { code: 5, codespace: 'sdk', raw_log: 'insufficient funds' } }), { kind: 'rejected', reason: 'insufficient_funds' }],
    [answer(200, { tx_response: { code: 4, codespace: 'sdk', raw_log: 'signature verification failed' } }), { kind: 'rejected', reason: 'bad_signature' }],
    [answer(200, { tx_response: { code: 99, codespace: 'thorchain', raw_log: 'memo too long' } }), { kind: 'unrecognized', nodeMessage: 'memo too long' }],
    [answer(400, { code: 3, message: 'tx parse error' }), { kind: 'unrecognized', nodeMessage: 'tx parse error' }],
    [answer(500, { code: 13, message: 'internal' }), { kind: 'ambiguous' }],
  ])('%#', (a, verdict) => {
    expect(classifyThorBroadcast(a)).toMatchObject(verdict);
  });
});

describe('THORChain reads', () => {
  const HASH = 'AB'.repeat(32);
  const reading = (route: (url: URL) => { status: number; body: unknown } | undefined) =>
    new ThorchainAdapter({ api: { endpoints: [NODE], fetchImpl: fakeThornode({ 'thornode-a.test': route }).fetch, mode: 'mainnet' } });

  it.each([
    [{ status: 200, body: { tx: { body: { messages: [] } }, tx_response: { txhash: HASH, code: 0, height: '10' } } }, { kind: 'confirmed' }],
    [
      {
        status: 200,
        body: { tx: { body: { messages: [] } }, tx_response: { txhash: HASH, code: 99, raw_log: 'swap failed: emit asset below limit' } },
      },
      { kind: 'failed', reason: 'swap failed: emit asset below limit' },
    ],
    [{ status: 404, body: { code: 5, message: `tx not found: ${HASH}` } }, { kind: 'not_found' }],
  ])('reads a transaction status (%#)', async (answer, status) => {
    const r = await reading((url) => (url.pathname === `/cosmos/tx/v1beta1/txs/${HASH}` ? answer : undefined)).getTransactionStatus(HASH.toLowerCase());
    expect(r.ok && r.value).toEqual(status);
  });

  it.each([
    ['no result', { tx: { body: { messages: [] } } }],
    ['a result without its code', { tx: { body: { messages: [] } }, tx_response: { txhash: HASH, height: '10' } }],
    ['the result of another transaction', { tx: { body: { messages: [] } }, tx_response: { txhash: 'CD'.repeat(32), code: 0, height: '10' } }],
  ])('settles no status from an answer with %s', async (_name, body) => {
    const r = await reading((url) => (url.pathname === `/cosmos/tx/v1beta1/txs/${HASH}` ? { status: 200, body } : undefined)).getTransactionStatus(HASH);
    expect(!r.ok && r.error.code).toBe('PROVIDER_UNAVAILABLE');
  });

  it.each([
    ['no account number', { address: ME, sequence: '17' }],
    ['no sequence', { address: ME, account_number: '4321' }],
    ['another account', { address: OTHER, account_number: '4321', sequence: '17' }],
  ])('builds nothing from an account answer with %s', async (_name, account) => {
    const r = await reading((url) => {
      if (url.pathname === `/cosmos/auth/v1beta1/accounts/${ME}`)
        return { status: 200, body: { account: { '@type': '/cosmos.auth.v1beta1.BaseAccount', ...account } } };
      if (url.pathname === `/cosmos/bank/v1beta1/balances/${ME}`) return { status: 200, body: { balances: [{ denom: 'rune', amount: '10000000000' }] } };
      return undefined;
    }).buildTransaction({ from: ME, to: OTHER, amount: '1' });
    expect(!r.ok && r.error.code).toBe('INVALID_RPC_RESPONSE');
  });

  it('refuses a text that is not a transaction hash before any request', async () => {
    const r = await reading(() => {
      throw new Error('no request expected');
    }).getTransactionStatus('0x' + HASH);
    expect(!r.ok && r.error.code).toBe('INVALID_CONFIGURATION');
  });

  it('reads the RUNE balance', async () => {
    const r = await adapter().getBalances(ME);
    expect(r.ok && r.value).toEqual([{ tokenId: 'rune-thorchain', symbol: 'RUNE', balance: '100', balanceRaw: '10000000000' }]);
  });

  it('lists sends, receipts and deposits, newest first', async () => {
    const send = (hash: string, height: string, from: string, to: string, amount: string) => ({
      txhash: hash,
      height,
      code: 0,
      timestamp: '2026-01-02T03:04:05Z',
      tx: { body: { messages: [{ '@type': '/types.MsgSend', from_address: from, to_address: to, amount: [{ denom: 'rune', amount }] }] } },
    });
    const deposit = {
      txhash: 'D1'.repeat(32),
      height: '30',
      code: 0,
      tx: {
        body: {
          messages: [
            {
              '@type': '/types.MsgDeposit',
              signer: ME,
              memo: '=:b:bc1q',
              coins: [{ asset: { chain: 'THOR', symbol: 'RUNE', ticker: 'RUNE' }, amount: '500000000' }],
            },
          ],
        },
      },
    };
    const r = await reading((url) => {
      const q = url.searchParams.get('query');
      if (q === `message.sender='${ME}'`) return { status: 200, body: { tx_responses: [deposit, send('A1'.repeat(32), '20', ME, OTHER, '100000000')] } };
      if (q === `transfer.recipient='${ME}'`) {
        // Two other accounts' send only names this wallet elsewhere: not its transfer; in a batch, its own message is the one read.
        const others = send('E1'.repeat(32), '27', OTHER, THIRD, '900000000');
        const batch = send('F1'.repeat(32), '26', OTHER, THIRD, '700000000');
        batch.tx.body.messages.push(send('', '', OTHER, ME, '300000000').tx.body.messages[0]!);
        return { status: 200, body: { tx_responses: [others, batch, send('B1'.repeat(32), '25', OTHER, ME, '200000000'), deposit] } };
      }
      return undefined;
    }).getTransactions(ME, 10);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.blockNumber, e.direction, e.amount, e.to])).toEqual([
      [30, 'sent', '5', 'THORChain'],
      [26, 'received', '3', ME],
      [25, 'received', '2', ME],
      [20, 'sent', '1', OTHER],
    ]);
    expect(r.value[1]?.timestamp).toBe(Date.UTC(2026, 0, 2, 3, 4, 5) / 1000);
  });
});
