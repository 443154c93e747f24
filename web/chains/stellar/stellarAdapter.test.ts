// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { Account, Asset, Keypair, Memo, Networks, Operation, StrKey, TransactionBuilder } from '@stellar/stellar-base';
import { WalletErrorCode } from '../../core/errors/walletError';
import type { Answer } from '../../core/broadcast/runBroadcast';
import { decodeAccountId, encodeAccountId } from './strkey';
import { classifyStellarBroadcast, StellarAdapter, type StellarTransferParams, type StellarTxRaw } from './stellarAdapter';
import { fakeHorizon, horizonEndpoint, type Host, type Route } from './testing/fakeHorizon';
import { stellarTestKey, stellarTestSigner } from './testing/testSigner';

const NOW_MS = 1_790_000_000_000;
const OTHER = 'GA7QYNF7SOWQ3GLR2BGMZEHXAVIRZA4KVWLTJJFC7MGXUA74P7UJVSGZ';

function own(): string {
  return Keypair.fromRawEd25519Seed(Buffer.from(stellarTestKey().privateKey)).publicKey();
}

function accountRecord(id: string, balance: string, extra: Record<string, unknown> = {}) {
  return {
    body: {
      id,
      account_id: id,
      sequence: '103720918407102567',
      subentry_count: 0,
      num_sponsoring: 0,
      num_sponsored: 0,
      balances: [{ balance, buying_liabilities: '0.0000000', selling_liabilities: '0.0000000', asset_type: 'native' }],
      ...extra,
    },
  };
}

/** A Horizon host: the sender holds 100 XLM, the recipient exists unless told otherwise. */
function horizon(opts: { recipient?: 'missing'; sender?: Record<string, unknown>; submit?: Route } = {}): Route {
  return (path, init) => {
    if (path === `/accounts/${own()}`) return accountRecord(own(), '100.0000000', opts.sender);
    if (path === `/accounts/${OTHER}`) return opts.recipient === 'missing' ? undefined : accountRecord(OTHER, '5.0000000');
    if (path.startsWith('/ledgers'))
      return { body: { _embedded: { records: [{ sequence: 5000000, base_fee_in_stroops: 100, base_reserve_in_stroops: 5000000 }] } } };
    if (path === '/fee_stats') {
      return {
        body: {
          last_ledger: '5000000',
          last_ledger_base_fee: '100',
          ledger_capacity_usage: '0.97',
          fee_charged: { max: '10000', min: '100', mode: '100', p10: '100', p50: '150', p90: '2000', p99: '9000' },
          max_fee: { p50: '1000' },
        },
      };
    }
    if (path === '/transactions' && init?.method === 'POST')
      return opts.submit?.(path, init) ?? { body: { hash: 'ab'.repeat(32), ledger: 5000001, successful: true } };
    return undefined;
  };
}

function adapterWith(hosts: Record<string, Host>) {
  const f = fakeHorizon(hosts);
  const adapter = new StellarAdapter({ api: { mode: 'mainnet', endpoints: Object.keys(hosts).map(horizonEndpoint), fetchImpl: f.fetch }, now: () => NOW_MS });
  return { adapter, ...f };
}

describe('StellarAdapter', () => {
  it('derives the reference address of the standard test phrase', () => {
    expect(new StellarAdapter().deriveAddress(stellarTestKey().publicKey)).toBe(own());
    expect(own()).toBe('GB3JDWCQJCWMJ3IILWIGDTQJJC5567PGVEVXSCVPEQOTDN64VJBDQBYX');
  });

  it('reads and writes account ids as the reference library does, refusing a wrong checksum, version or length', () => {
    const key = Keypair.random();
    expect(encodeAccountId(key.rawPublicKey())).toBe(key.publicKey());
    expect(decodeAccountId(key.publicKey())).toEqual(new Uint8Array(key.rawPublicKey()));
    const flipped = OTHER.slice(0, 20) + (OTHER[20] === 'A' ? 'B' : 'A') + OTHER.slice(21);
    const secret = StrKey.encodeEd25519SecretSeed(Buffer.alloc(32, 1));
    for (const bad of [flipped, secret, OTHER.slice(0, 55), `${OTHER}A`, OTHER.toLowerCase()]) {
      expect(decodeAccountId(bad)).toBeNull();
      expect(StrKey.isValidEd25519PublicKey(bad)).toBe(false);
    }
  });

  it.each([
    ['a payment to an existing account', {}, 'payment', { memo: 'invoice 7' }, Memo.text('invoice 7')],
    ['the creation of a new account', { recipient: 'missing' as const }, 'createAccount', { memo: 'invoice 7' }, Memo.text('invoice 7')],
    ["a payment with an exchange's numeric memo", {}, 'payment', { memo: '18446744073709551615', memoType: 'id' as const }, Memo.id('18446744073709551615')],
  ])('signs %s to the same bytes as the reference library', async (_name, serverOpts, operation, memo, referenceMemo) => {
    const { adapter } = adapterWith({ h: horizon(serverOpts) });
    const built = await adapter.buildTransaction({ from: own(), to: OTHER, amount: '2.1234567', ...memo } as StellarTransferParams);
    if (!built.ok) throw built.error;
    const raw = built.value.raw as StellarTxRaw;
    expect(raw).toMatchObject({ operation, amount: '21234567', fee: '150', sequence: '103720918407102568', maxTime: NOW_MS / 1000 + 180 });
    const signed = await adapter.signTransaction(built.value, stellarTestSigner(), 0);
    if (!signed.ok) throw signed.error;

    const op =
      operation === 'payment'
        ? Operation.payment({ destination: OTHER, asset: Asset.native(), amount: '2.1234567' })
        : Operation.createAccount({ destination: OTHER, startingBalance: '2.1234567' });
    const reference = new TransactionBuilder(new Account(own(), '103720918407102567'), {
      fee: '150',
      networkPassphrase: Networks.PUBLIC,
      timebounds: { minTime: 0, maxTime: NOW_MS / 1000 + 180 },
      memo: referenceMemo,
    })
      .addOperation(op)
      .build();
    reference.sign(Keypair.fromRawEd25519Seed(Buffer.from(stellarTestKey().privateKey)));
    expect(signed.value.serialized).toBe(reference.toEnvelope().toXDR('base64'));
    expect(signed.value.txHash).toBe(reference.hash().toString('hex'));
  });

  it.each([
    [
      'a first transfer below the minimum balance of a new account',
      { recipient: 'missing' as const },
      { amount: '0.9999999' },
      WalletErrorCode.DUST_THRESHOLD,
      /does not exist yet: a transfer of at least 1 XLM/,
    ],
    [
      'a spend into the minimum balance',
      { sender: { subentry_count: 3 } },
      { amount: '97.6' },
      WalletErrorCode.INSUFFICIENT_FUNDS,
      /keeps 2.5 XLM .* at most 97.499985 XLM/,
    ],
    ['a memo over 28 bytes', {}, { memo: 'x'.repeat(29) }, WalletErrorCode.BUILD_FAILED, /at most 28 bytes/],
    ['an amount of zero', {}, { amount: '0' }, WalletErrorCode.INVALID_AMOUNT, /above zero/],
    ['an amount finer than a stroop', {}, { amount: '2.12345678' }, WalletErrorCode.INVALID_AMOUNT, /XLM has 7 decimal places/],
    ['an exponent form', {}, { amount: '1e3' }, WalletErrorCode.INVALID_AMOUNT, /as a number/],
    ['a memo ID beyond 64 bits', {}, { memo: '18446744073709551616', memoType: 'id' }, WalletErrorCode.BUILD_FAILED, /memo ID is a whole number/],
    ['a memo ID that is text', {}, { memo: 'abc', memoType: 'id' }, WalletErrorCode.BUILD_FAILED, /memo ID is a whole number/],
  ])('refuses %s before signing', async (_name, serverOpts, params, code, text) => {
    const { adapter } = adapterWith({ h: horizon(serverOpts) });
    const built = await adapter.buildTransaction({ from: own(), to: OTHER, amount: '1', ...params });
    expect(built.ok).toBe(false);
    if (built.ok) return;
    expect(built.error.code).toBe(code);
    expect(built.error.message).toMatch(text);
  });

  it('names what a short send needs and what the account can spend, so that a Max built on an older fee fits once lowered', async () => {
    // 100 XLM with 1 XLM kept as the minimum balance: a Max made with a fee of 100 stroops, while the build bids 150.
    const { adapter } = adapterWith({ h: horizon() });
    const short = await adapter.buildTransaction({ from: own(), to: OTHER, amount: '98.99999' });
    if (short.ok) throw new Error('built');
    expect(short.error.code).toBe(WalletErrorCode.INSUFFICIENT_FUNDS);
    expect(short.error.meta).toEqual({ required: '990000050', available: '990000000', symbol: 'XLM' });
    const lowered = 989_999_900n - (990_000_050n - 990_000_000n);
    const built = await adapter.buildTransaction({ from: own(), to: OTHER, amount: '98.999985' });
    if (!built.ok) throw built.error;
    expect((built.value.raw as StellarTxRaw).amount).toBe(lowered.toString());
  });

  it('reads the balance with its minimum balance, and a missing account as zero', async () => {
    const { adapter } = adapterWith({ h: horizon({ sender: { subentry_count: 1, num_sponsoring: 1 } }) });
    const r = await adapter.getBalances(own());
    if (!r.ok) throw r.error;
    expect(r.value[0]).toMatchObject({ balance: '100', balanceRaw: '1000000000', reserve: { reserved: '2', spendable: '98' } });
    const m = await adapterWith({ h: horizon({ recipient: 'missing' }) }).adapter.getBalances(OTHER);
    expect(m.ok && m.value[0]).toMatchObject({ balanceRaw: '0' });
  });

  it('reads the fee levels, failing over past a host that is down, and names every host when none answers', async () => {
    const { adapter, requests } = adapterWith({ down: 'down', h: horizon() });
    const r = await adapter.estimateFee({ from: own(), to: OTHER, amount: '1' });
    if (!r.ok) throw r.error;
    expect([r.value.slow.feeRaw, r.value.medium.feeRaw, r.value.fast.feeRaw]).toEqual(['100', '150', '2000']);
    expect(requests).toEqual(['down.test GET /fee_stats', 'h.test GET /fee_stats']);
    const none = await adapterWith({ a: 'down', b: () => ({ status: 429, body: { title: 'Rate Limit Exceeded', status: 429 } }) }).adapter.estimateFee({
      from: own(),
      to: OTHER,
      amount: '1',
    });
    expect(!none.ok && none.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!none.ok && none.error.message).toMatch(/a: HTTP 502.*b: HTTP 429/);
  });
});

describe('Stellar history', () => {
  it("lists this wallet's payments and leaves out one between two other accounts in a transaction it sourced", async () => {
    const THIRD = Keypair.random().publicKey();
    const payment = (hash: string, from: string, to: string, amount: string) => ({
      type: 'payment',
      asset_type: 'native',
      from,
      to,
      amount,
      transaction_hash: hash,
      created_at: '2026-01-02T03:04:05Z',
      transaction_successful: true,
    });
    const records = [payment('a1', OTHER, own(), '2.0000000'), payment('b2', OTHER, THIRD, '5.0000000'), payment('c3', own(), OTHER, '1.0000000')];
    const { adapter } = adapterWith({
      h: (path, init) => (path.startsWith(`/accounts/${own()}/payments`) ? { body: { _embedded: { records } } } : horizon()(path, init)),
    });
    const r = await adapter.getTransactions(own());
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash, e.direction, e.amount])).toEqual([
      ['a1', 'received', '2'],
      ['c3', 'sent', '1'],
    ]);
  });
});

describe('Stellar broadcasts', () => {
  const problem = (transaction: string, operations?: string[], status = 400): Answer =>
    ({
      status,
      json: {
        type: 'https://stellar.org/horizon-errors/transaction_failed',
        title: 'Transaction Failed',
        status,
        extras: { result_codes: { transaction, ...(operations ? { operations } : {}) } },
      },
      bodyText: '',
    }) as Answer;

  it.each([
    [problem('tx_bad_seq'), { kind: 'rejected', reason: 'nonce_conflict' }],
    [problem('tx_insufficient_fee'), { kind: 'rejected', reason: 'fee_too_low' }],
    [problem('tx_too_late'), { kind: 'rejected', reason: 'expired' }],
    [problem('tx_failed', ['op_underfunded']), { kind: 'rejected', reason: 'insufficient_funds' }],
    [problem('tx_failed', ['op_low_reserve']), { kind: 'rejected', reason: 'below_minimum' }],
    [problem('tx_failed', ['op_no_destination']), { kind: 'rejected', reason: 'invalid_destination' }],
    [problem('tx_something_new'), { kind: 'unrecognized' }],
    [{ status: 200, json: { hash: 'AB'.repeat(32), successful: true }, bodyText: '' } as Answer, { kind: 'accepted', txHash: 'ab'.repeat(32) }],
  ])('classifies %#', (answer, expected) => {
    expect(classifyStellarBroadcast(answer)).toMatchObject(expected);
  });

  it('posts the envelope as a form and follows its own hash, whatever hash Horizon names; a timed-out submission stays open with the local hash', async () => {
    // Horizon naming the same hash in capitals, and naming another (confirmed) transaction.
    for (const named of ['CD'.repeat(32), 'ab'.repeat(32)]) {
      const ok = adapterWith({ h: horizon({ submit: () => ({ body: { hash: named, ledger: 5000001, successful: true } }) }) });
      const sent = await ok.adapter.broadcastTransaction({ networkId: 'stellar', serialized: 'AAAA+/==', txHash: 'cd'.repeat(32) });
      if (!sent.ok) throw sent.error;
      expect(sent.value.txHash, named).toBe('cd'.repeat(32));
      expect(sent.value.explorerUrl, named).toContain('cd'.repeat(32));
      expect(ok.bodies).toEqual(['tx=AAAA%2B%2F%3D%3D']);
    }
    const late = adapterWith({
      h: horizon({ submit: () => ({ status: 504, body: { type: 'https://stellar.org/horizon-errors/timeout', title: 'Timeout', status: 504 } }) }),
    });
    const open = await late.adapter.broadcastTransaction({ networkId: 'stellar', serialized: 'AAAA', txHash: 'cd'.repeat(32) });
    expect(!open.ok && open.error.code).toBe(WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(JSON.stringify(!open.ok && open.error)).toContain('cd'.repeat(32));
  });

  it('reads a successful, a failed and an unknown transaction, and a record that does not say how it went as no answer', async () => {
    const route =
      (successful: boolean | string | null): Route =>
      (path) =>
        path.startsWith('/transactions/') && successful !== null ? { body: { hash: 'ab'.repeat(32), successful } } : undefined;
    const kinds = [];
    for (const s of [true, false, null, 'yes']) {
      const r = await adapterWith({ h: route(s) }).adapter.getTransactionStatus('ab'.repeat(32));
      kinds.push(r.ok ? r.value.kind : r.error.code);
    }
    expect(kinds).toEqual(['confirmed', 'failed', 'not_found', WalletErrorCode.PROVIDER_UNAVAILABLE]);
  });
});
