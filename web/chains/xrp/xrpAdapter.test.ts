// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decode, encode, encodeForSigning } from 'ripple-binary-codec';
import { transactionID } from 'ripple-binary-codec/dist/hashes';
import { sign as rippleSign } from 'ripple-keypairs';
import { classicAddressToXAddress } from 'ripple-address-codec';
import { bytesToHex } from '@noble/hashes/utils.js';
import { WalletErrorCode } from '../../core/errors/walletError';
import type { Answer } from '../../core/broadcast/runBroadcast';
import { classifyXrpBroadcast, XrpAdapter, type XrpPaymentRaw, type XrpTransferParams } from './xrpAdapter';
import { LSF_REQUIRE_DEST_TAG } from './constants';
import { fakeRippled, failure, rippledEndpoint, success, type Method, type Server } from './testing/fakeRippled';
import { xrpTestKey, xrpTestSigner } from './testing/testSigner';

/** The standard test phrase's XRP Ledger account at m/44'/144'/0'/0/0. */
const OWN = 'rHsMGQEkVNJmpGWs8XUBoTBiAAbwxZN5v3';
const OTHER = 'rPT1Sjq2YGrBMTttX4GZHjKu9dyfzbpAYe';

function account(address: string, balance: string, extra: Record<string, unknown> = {}) {
  return success({ account_data: { Account: address, Balance: balance, Flags: 0, OwnerCount: 0, Sequence: 7, ...extra }, validated: true });
}

/** A healthy server: the sender holds 50 XRP, the recipient exists unless told otherwise. */
function server(
  opts: {
    recipient?: 'missing' | Record<string, unknown>;
    sender?: Record<string, unknown>;
    fees?: Record<string, string>;
    submit?: () => { body: unknown };
  } = {},
): Record<string, Method> {
  return {
    account_info: (p) => {
      if (p.account === OWN) return account(OWN, '50000000', opts.sender);
      if (opts.recipient === 'missing') return failure('actNotFound', 'Account not found.');
      return account(String(p.account), '20000000', opts.recipient);
    },
    server_state: () => success({ state: { validated_ledger: { base_fee: 10, reserve_base: 1000000, reserve_inc: 200000, seq: 90000000 } } }),
    fee: () =>
      success({ drops: { base_fee: '10', median_fee: '5000', minimum_fee: '10', open_ledger_fee: '12', ...opts.fees }, ledger_current_index: 90000002 }),
    submit:
      opts.submit ??
      (() => success({ engine_result: 'tesSUCCESS', engine_result_message: 'The transaction was applied.', tx_json: { hash: 'AB'.repeat(32) } })),
  };
}

function adapterWith(servers: Record<string, Server>) {
  const f = fakeRippled(servers);
  const adapter = new XrpAdapter({ api: { endpoints: Object.keys(servers).map(rippledEndpoint), fetchImpl: f.fetch } });
  return { adapter, calls: f.calls };
}

const transfer = (p: Partial<XrpTransferParams> = {}): XrpTransferParams => ({ from: OWN, to: OTHER, amount: '1.5', ...p });

describe('XrpAdapter', () => {
  it('derives the reference address of the standard test phrase', () => {
    expect(new XrpAdapter().deriveAddress(xrpTestKey().publicKey)).toBe(OWN);
  });

  it('signs a payment to the same bytes as the reference libraries, with its tag and note', async () => {
    const { adapter } = adapterWith({ a: server() });
    const built = await adapter.buildTransaction(transfer({ amount: '1.234567', memo: '=:BTC.BTC:bc1qxyz', destinationTag: '12345' }));
    if (!built.ok) throw built.error;
    const raw = built.value.raw as XrpPaymentRaw;
    expect(raw.tx).toMatchObject({ Amount: '1234567', Fee: '12', Sequence: 7, LastLedgerSequence: 90000020, DestinationTag: 12345 });
    const signer = xrpTestSigner();
    const signed = await adapter.signTransaction(built.value, signer, 0);
    if (!signed.ok) throw signed.error;

    const key = xrpTestKey();
    const unsigned = { ...raw.tx, SigningPubKey: bytesToHex(key.publicKey).toUpperCase() };
    const reference = encode({ ...unsigned, TxnSignature: rippleSign(encodeForSigning(unsigned), `00${bytesToHex(key.privateKey)}`) });
    expect(signed.value.serialized).toBe(reference);
    expect(signed.value.txHash).toBe(transactionID(Buffer.from(reference, 'hex')).toHex());
    const decoded = decode(reference) as { Memos: Array<{ Memo: { MemoData: string } }> };
    expect(Buffer.from(decoded.Memos[0]!.Memo.MemoData, 'hex').toString()).toBe('=:BTC.BTC:bc1qxyz');
  });

  it.each([
    ['a memo of digits is the destination tag', { memo: '42' }, { DestinationTag: 42 }],
    ['an X-address carries its tag', { to: classicAddressToXAddress(OTHER, 7, false) }, { Destination: OTHER, DestinationTag: 7 }],
    ['the slow level pays the minimum fee', { feeLevel: 'slow' as const }, { Fee: '10' }],
    ['the fast level pays the median fee', { feeLevel: 'fast' as const }, { Fee: '5000' }],
  ])('%s', async (_name, params, expected) => {
    const { adapter } = adapterWith({ a: server() });
    const built = await adapter.buildTransaction(transfer(params));
    if (!built.ok) throw built.error;
    expect((built.value.raw as XrpPaymentRaw).tx).toMatchObject(expected);
  });

  it.each([
    [
      'a payment below the base reserve to an account that does not exist',
      { recipient: 'missing' as const },
      { amount: '0.9' },
      WalletErrorCode.DUST_THRESHOLD,
      /does not exist yet: a payment of at least 1 XRP/,
    ],
    [
      'a recipient that requires a destination tag without one',
      { recipient: { Flags: LSF_REQUIRE_DEST_TAG } },
      {},
      WalletErrorCode.INVALID_ADDRESS,
      /requires a destination tag/,
    ],
    ['a spend into the reserve', { sender: { OwnerCount: 5 } }, { amount: '48' }, WalletErrorCode.INSUFFICIENT_FUNDS, /keeps 2 XRP .* at most 47.999988 XRP/],
    [
      'a tag that differs from the X-address tag',
      {},
      { to: classicAddressToXAddress(OTHER, 7, false), destinationTag: 8 },
      WalletErrorCode.INVALID_ADDRESS,
      /differs/,
    ],
    [
      'a fee the server raises past 1 XRP',
      { fees: { open_ledger_fee: '5000000' } },
      {},
      WalletErrorCode.FEE_TOO_HIGH,
      /asks a network fee of 5 XRP, which is unusually high/,
    ],
    ['a tag beyond 32 bits', {}, { destinationTag: '4294967296' }, WalletErrorCode.INVALID_ADDRESS, /whole number/],
    ['an amount finer than a drop', {}, { amount: '1.2345678' }, WalletErrorCode.INVALID_AMOUNT, /^XRP has 6 decimal places/],
  ])('refuses %s before signing', async (_name, serverOpts, params, code, text) => {
    const { adapter } = adapterWith({ a: server(serverOpts) });
    const built = await adapter.buildTransaction(transfer(params));
    expect(built.ok).toBe(false);
    if (built.ok) return;
    expect(built.error.code).toBe(code);
    expect(built.error.message).toMatch(text);
  });

  it('names what a spend into the reserve needs, so that a Max send drops to what the account can spend', async () => {
    const { adapter } = adapterWith({ a: server({ sender: { OwnerCount: 5 } }) });
    const short = await adapter.buildTransaction(transfer({ amount: '50' }));
    if (short.ok) throw new Error('built a spend into the reserve');
    expect(short.error.meta).toEqual({ required: '52000012', available: '50000000', symbol: 'XRP' });
    const built = await adapter.buildTransaction(transfer({ amount: '47.999988' }));
    expect(built.ok && (built.value.raw as XrpPaymentRaw).tx).toMatchObject({ Amount: '47999988', Fee: '12' });
  });

  it('creates a missing account with a payment of the full base reserve', async () => {
    const { adapter } = adapterWith({ a: server({ recipient: 'missing' }) });
    expect((await adapter.buildTransaction(transfer({ amount: '1' }))).ok).toBe(true);
  });

  it('reads the balance with its reserve, and an unfunded account as zero', async () => {
    const { adapter } = adapterWith({ a: server({ sender: { OwnerCount: 2 } }) });
    const r = await adapter.getBalances(OWN);
    if (!r.ok) throw r.error;
    expect(r.value[0]).toMatchObject({ balance: '50', balanceRaw: '50000000', reserve: { reserved: '1.4', spendable: '48.6' } });
    const missing = adapterWith({ a: server({ recipient: 'missing' }) });
    const m = await missing.adapter.getBalances(OTHER);
    if (!m.ok) throw m.error;
    expect(m.value[0]).toMatchObject({ balanceRaw: '0' });
    expect(m.value[0]!.reserve).toBeUndefined();
  });

  it('reads the fee levels and fails over past a busy or down server', async () => {
    const { adapter, calls } = adapterWith({ busy: { fee: () => failure('tooBusy') }, down: 'down', good: server() });
    const r = await adapter.estimateFee(transfer());
    if (!r.ok) throw r.error;
    expect([r.value.slow.feeRaw, r.value.medium.feeRaw, r.value.fast.feeRaw]).toEqual(['10', '12', '5000']);
    expect(calls).toEqual(['busy.test fee', 'down.test fee', 'good.test fee']);
  });

  it('names every failed server when none answers, and takes a malformed account as final', async () => {
    const none = adapterWith({ a: 'down', b: { fee: () => failure('noNetwork') } });
    const r = await none.adapter.estimateFee(transfer());
    expect(!r.ok && r.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!r.ok && r.error.message).toMatch(/a: HTTP 503.*b: fee error noNetwork/);
    const bad = adapterWith({ a: { ...server(), account_info: () => failure('actMalformed', 'Account malformed.') } as Server, b: server() });
    const b = await bad.adapter.getBalances(OWN);
    expect(!b.ok && b.error.message).toMatch(/account_info: Account malformed/);
    expect(bad.calls).not.toContain('b.test account_info');
  });
});

describe('XRP Ledger history', () => {
  it("lists this wallet's payments and leaves out one between two other accounts", async () => {
    const THIRD = 'rDsbeomae4FXwgQTJp9Rs64Qg9vDiTCdBv';
    const payment = (hash: string, from: string, to: string, drops: string) => ({
      tx: { TransactionType: 'Payment', Account: from, Destination: to, Amount: drops, Fee: '12', hash, date: 1, ledger_index: 5 },
      meta: { TransactionResult: 'tesSUCCESS', delivered_amount: drops },
      validated: true,
    });
    const { adapter } = adapterWith({
      s: {
        ...server(),
        account_tx: () =>
          success({ transactions: [payment('A1', OTHER, OWN, '2000000'), payment('B2', OTHER, THIRD, '5000000'), payment('C3', OWN, OTHER, '1000000')] }),
      },
    });
    const r = await adapter.getTransactions(OWN);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash, e.direction, e.amount])).toEqual([
      ['A1', 'received', '2'],
      ['C3', 'sent', '1'],
    ]);
  });

  it('counts a partial payment at what it delivered, never at its Amount', async () => {
    const partial = (hash: string, meta: Record<string, unknown>) => ({
      tx: { TransactionType: 'Payment', Account: OTHER, Destination: OWN, Amount: '900000000', Flags: 0x00020000, Fee: '12', hash, date: 1 },
      meta: { TransactionResult: 'tesSUCCESS', ...meta },
      validated: true,
    });
    const { adapter } = adapterWith({
      s: {
        ...server(),
        account_tx: () =>
          success({
            transactions: [
              partial('D1', { delivered_amount: '1000' }),
              // The ledger's own field, where a server leaves out the delivered_amount it adds.
              partial('D2', { DeliveredAmount: '2000' }),
              partial('D3', {}),
              partial('D4', { delivered_amount: 'unavailable' }),
            ],
          }),
      },
    });
    const r = await adapter.getTransactions(OWN);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash, e.amountRaw])).toEqual([
      ['D1', '1000'],
      ['D2', '2000'],
    ]);
  });
});

describe('XRP Ledger broadcasts', () => {
  const answer = (json: unknown, status = 200): Answer => ({ status, json, bodyText: JSON.stringify(json) }) as Answer;
  const engine = (code: string) =>
    answer({ result: { engine_result: code, engine_result_message: 'msg', status: 'success', tx_json: { hash: 'cd'.repeat(32) } } });

  it.each([
    ['tesSUCCESS', { kind: 'accepted', txHash: 'CD'.repeat(32) }],
    ['terQUEUED', { kind: 'accepted', txHash: 'CD'.repeat(32) }],
    ['tefALREADY', { kind: 'already_known', txHash: 'CD'.repeat(32) }],
    ['tecNO_DST_INSUF_XRP', { kind: 'rejected', reason: 'below_minimum', feeCharged: true }],
    ['tecDST_TAG_NEEDED', { kind: 'rejected', reason: 'invalid_destination', feeCharged: true }],
    ['telINSUF_FEE_P', { kind: 'rejected', reason: 'fee_too_low' }],
    ['tefPAST_SEQ', { kind: 'rejected', reason: 'nonce_conflict' }],
    ['temBAD_SIGNATURE', { kind: 'rejected', reason: 'bad_signature' }],
    ['terRETRY', { kind: 'unrecognized' }],
  ])('classifies the engine result %s', (code, expected) => {
    expect(classifyXrpBroadcast(engine(code))).toMatchObject(expected);
  });

  it('takes a busy server as unavailable and an unreadable answer as open', () => {
    expect(classifyXrpBroadcast(answer({ result: { error: 'tooBusy', status: 'error' } })).kind).toBe('node_unavailable');
    expect(classifyXrpBroadcast(answer({ result: { error: 'invalidTransaction', error_exception: 'x', status: 'error' } })).kind).toBe('unrecognized');
    expect(classifyXrpBroadcast(answer({ nothing: true })).kind).toBe('ambiguous');
  });

  it('submits the blob and follows its own hash, whatever hash the server names; a server that drops the connection leaves the outcome open with the local hash', async () => {
    const blob = '1200002280000000';
    const submit = (code: string, hash: string) => () => success({ engine_result: code, engine_result_message: 'msg', tx_json: { hash } });
    // The server naming the same hash in small letters, and naming another (validated) transaction.
    for (const named of ['ef'.repeat(32), 'AB'.repeat(32)]) {
      const ok = adapterWith({ a: server({ submit: submit('tesSUCCESS', named) }) });
      const sent = await ok.adapter.broadcastTransaction({ networkId: 'xrp', serialized: blob, txHash: 'EF'.repeat(32) });
      if (!sent.ok) throw sent.error;
      expect(sent.value.txHash, named).toBe('EF'.repeat(32));
      expect(sent.value.explorerUrl, named).toContain('EF'.repeat(32));
    }
    // A refusal that claimed the fee names the transaction that paid it: this one.
    const charged = await adapterWith({ a: server({ submit: submit('tecNO_DST_INSUF_XRP', 'AB'.repeat(32)) }) }).adapter.broadcastTransaction({
      networkId: 'xrp',
      serialized: blob,
      txHash: 'EF'.repeat(32),
    });
    expect(!charged.ok && [charged.error.details.rejectReason, charged.error.details.txHash]).toEqual(['below_minimum', 'EF'.repeat(32)]);
    const lost = adapterWith({
      a: {
        ...server(),
        submit: () => {
          throw new TypeError('socket hang up');
        },
      } as Server,
    });
    const open = await lost.adapter.broadcastTransaction({ networkId: 'xrp', serialized: blob, txHash: 'EF'.repeat(32) });
    expect(open.ok).toBe(false);
    if (open.ok) return;
    expect(open.error.code).toBe(WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(open.error.details?.txHash ?? JSON.stringify(open.error)).toContain('EF'.repeat(32));
  });

  it('reads a validated success, a failure, a pending and an unknown transaction', async () => {
    const cases: Array<[Record<string, unknown> | 'none', string]> = [
      [{ validated: true, meta: { TransactionResult: 'tesSUCCESS' } }, 'confirmed'],
      [{ validated: true, meta: { TransactionResult: 'tecUNFUNDED_PAYMENT' } }, 'failed'],
      [{ validated: false }, 'pending'],
      ['none', 'not_found'],
    ];
    for (const [tx, kind] of cases) {
      const { adapter } = adapterWith({ a: { tx: () => (tx === 'none' ? failure('txnNotFound') : success(tx)) } });
      const r = await adapter.getTransactionStatus('AB'.repeat(32));
      expect(r.ok && r.value.kind).toBe(kind);
    }
  });
});
