import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { address, networks, opcodes, payments, Psbt, script as bscript, Transaction } from 'bitcoinjs-lib';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { base64 } from '@scure/base';
import { setEndpointOverrides } from '../registry';
import { flushUtxoStorage, initUtxoStorage } from '../../core/stores/utxoStorage';
import { WalletErrorCode, type WalletError } from '../../core/errors/walletError';
import type { UnsignedTransaction } from '../chainAdapter';
import { BitcoinAdapter, DogecoinAdapter, LitecoinAdapter } from './adapters';
import type { UtxoRawTransaction } from './utxoBaseAdapter';
import type { DogecoinRawTransaction } from './adapters';
import { getUtxoManager } from './utxoManager';
import { json, memoryStorage, phraseSigner, routedFetch, text, utxoKey, type Route } from './testSupport';

import { bitcoinWith, BTC_ADDRESS, build, esplora, expectError, FEES, RECIPIENT, TXA, TXB, TXC, utxo } from './testing/esploraWallet';

let storage: ReturnType<typeof memoryStorage>;

beforeEach(async () => {
  storage = memoryStorage();
  await initUtxoStorage(storage);
  setEndpointOverrides({
    bitcoin: [
      { id: 'esplora-a', kind: 'esplora', url: 'https://esplora-a.test/api' },
      { id: 'esplora-b', kind: 'esplora', url: 'https://esplora-b.test/api' },
    ],
  });
});

afterEach(() => setEndpointOverrides({}));

describe('addresses from the standard test phrase', () => {
  it.each([
    ['bitcoin', new BitcoinAdapter({ mode: () => 'mainnet' }), 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu'],
    ['litecoin', new LitecoinAdapter({ mode: () => 'mainnet' }), 'ltc1qjmxnz78nmc8nq77wuxh25n2es7rzm5c2rkk4wh'],
    ['dogecoin', new DogecoinAdapter({ mode: () => 'mainnet' }), 'DBus3bamQjgJULBJtYXpEzDWQRwF5iwxgC'],
  ])('%s account 0 is the reference address', async (network, adapter, expected) => {
    const { publicKey } = await phraseSigner().getPublicKey(network, 0);
    expect(adapter.deriveAddress(publicKey)).toBe(expected);
    expect(adapter.validateAddress(expected)).toBe(true);
  });

  it('validates addresses of its own network only', () => {
    const btc = new BitcoinAdapter({ mode: () => 'mainnet' });
    const cases: Array<[string, boolean]> = [
      [BTC_ADDRESS, true],
      ['1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2', true],
      ['3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy', true],
      ['bc1p5cyxnuxmeuwuvkwfem96lqzszd02n6xdcjrs20cac6yqjjwudpxqkedrcr', true],
      ['ltc1qjmxnz78nmc8nq77wuxh25n2es7rzm5c2rkk4wh', false],
      ['tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx', false],
      [` ${BTC_ADDRESS}`, false],
      ['', false],
    ];
    for (const [a, valid] of cases) expect(btc.validateAddress(a), a).toBe(valid);
    expect(() => btc.deriveAddress(new Uint8Array(32))).toThrow();
  });

  // Well-formed addresses whose outputs nobody could ever spend, or anybody could.
  it.each([
    ['bitcoin', 'a Taproot key that is not a point of the curve', address.toBech32(new Uint8Array(32).fill(0, 0, 31).fill(5, 31), 1, 'bc')],
    ['bitcoin', 'a Taproot key beyond the field', address.toBech32(new Uint8Array(32).fill(0xff), 1, 'bc')],
    ['dogecoin', 'a SegWit address on a network without SegWit', address.toBech32(new Uint8Array(20).fill(7), 0, 'doge-none')],
  ] as const)('%s refuses %s, and no transaction is built to it', async (network, _what, to) => {
    const adapter = network === 'bitcoin' ? new BitcoinAdapter({ mode: () => 'mainnet' }) : new DogecoinAdapter({ mode: () => 'mainnet' });
    expect(adapter.validateAddress(to)).toBe(false);
    const from = network === 'bitcoin' ? BTC_ADDRESS : 'DBus3bamQjgJULBJtYXpEzDWQRwF5iwxgC';
    expectError(await adapter.buildTransaction({ from, to, amount: '1' }), WalletErrorCode.INVALID_ADDRESS);
  });

  it('accepts a Taproot key that is a point of the curve', () => {
    const x = utxoKey('bitcoin').publicKey!.slice(1);
    const taproot = address.toBech32(x, 1, 'bc');
    expect(new BitcoinAdapter({ mode: () => 'mainnet' }).validateAddress(taproot)).toBe(true);
  });
});

describe('building and signing a Bitcoin spend', () => {
  it('counts a coin the provider lists twice once', async () => {
    const F1 = 'f1'.repeat(32);
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos: [utxo(F1, 0, 60_000), utxo(F1.toUpperCase(), 0, 60_000)] }));
    expect(await adapter.spendableCoins(BTC_ADDRESS)).toHaveLength(1);
    // 0.0009 BTC would fit the two listings, not the one coin.
    expectError(await build(adapter, { amount: '0.0009' }), WalletErrorCode.INSUFFICIENT_FUNDS);
  });

  it('two inputs with change and an OP_RETURN memo sign to the same bytes as bitcoinjs-lib', async () => {
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos: [utxo(TXA, 1, 60_000), utxo(TXB, 0, 70_000)] }));
    const memo = '=:ETH.ETH:0x0000000000000000000000000000000000000001';
    const built = await build(adapter, { amount: '0.001', opReturn: memo, feeLevel: 'fast' });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as UtxoRawTransaction;
    expect(raw.selectedUtxos.map((u) => u.txid)).toEqual([TXB, TXA]);
    expect(raw.feeRate).toBe('21');
    expect(raw.changeVout).toBe(2);
    expect(raw.changeAddress).toBe(BTC_ADDRESS);
    expect(raw.networkMode).toBe('mainnet');
    expect(BigInt(raw.changeAmount)).toBe(130_000n - 100_000n - BigInt(raw.fee));

    const signer = phraseSigner();
    const signed = await adapter.signTransaction(built.value, signer, 0);
    if (!signed.ok) throw signed.error;
    expect(signer.signatures).toBe(2);

    // The same spend through bitcoinjs-lib's own PSBT signer.
    const key = utxoKey('bitcoin');
    const pubkey = key.publicKey as Uint8Array;
    const own = payments.p2wpkh({ pubkey }).output as Uint8Array;
    const psbt = new Psbt({ network: networks.bitcoin });
    psbt.setVersion(2);
    for (const u of raw.selectedUtxos) psbt.addInput({ hash: u.txid, index: u.vout, witnessUtxo: { script: own, value: BigInt(u.value) } });
    psbt.addOutput({ address: RECIPIENT, value: 100_000n });
    psbt.addOutput({ script: bscript.compile([opcodes.OP_RETURN, new TextEncoder().encode(memo)]), value: 0n });
    psbt.addOutput({ address: BTC_ADDRESS, value: BigInt(raw.changeAmount) });
    psbt.signAllInputs({
      publicKey: pubkey,
      sign: (hash: Uint8Array) => secp256k1.sign(hash, key.privateKey as Uint8Array, { prehash: false, lowS: true }),
    });
    psbt.finalizeAllInputs();
    const reference = psbt.extractTransaction();
    expect(Buffer.from(base64.decode(signed.value.serialized as string)).toString('hex')).toBe(reference.toHex());
    expect(signed.value.txHash).toBe(reference.getId());

    // The fee is the asked rate over the estimated size, never below the signed size.
    const vsize = reference.virtualSize();
    expect(BigInt(raw.fee) % 21n).toBe(0n);
    const estimated = Number(BigInt(raw.fee) / 21n);
    expect(estimated).toBeGreaterThanOrEqual(vsize);
    expect(estimated - vsize).toBeLessThanOrEqual(raw.selectedUtxos.length);
  });

  it.each([
    ['slow', 3n],
    ['medium', 11n],
    ['fast', 21n],
  ] as const)('the %s level pays %s sat/vB', async (feeLevel, rate) => {
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos: [utxo(TXA, 0, 500_000)] }));
    const built = await build(adapter, { feeLevel });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as UtxoRawTransaction;
    expect(raw.feeRate).toBe(rate.toString());
    // one P2WPKH input, a P2WPKH payment and P2WPKH change: 11 + 68 + 31 + 31 vbytes
    expect(BigInt(built.value.estimatedFeeRaw)).toBe(rate * 141n);
    const fees = await adapter.estimateFee({ from: BTC_ADDRESS, to: RECIPIENT, amount: '0.001' });
    if (!fees.ok) throw fees.error;
    expect(fees.value[feeLevel].feeRaw).toBe((rate * 141n).toString());
  });

  it('refuses a spend larger than the balance before anything is signed', async () => {
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos: [utxo(TXA, 0, 60_000), utxo(TXB, 0, 40_000)] }));
    const e = expectError(await build(adapter, { amount: '0.001' }), WalletErrorCode.INSUFFICIENT_FUNDS);
    expect(e.details.userMessage).toMatch(/^Not enough BTC: this send needs 0\.001\d+ BTC with the network fee, and the address can spend 0\.001 BTC\.$/);
    expect(e.meta).toMatchObject({ available: '100000' });
  });

  it.each([
    ['no coins', [], { amount: '0.001' }, WalletErrorCode.NO_UTXOS],
    ['dust amount', [utxo(TXA, 0, 60_000)], { amount: '0.000005' }, WalletErrorCode.DUST_THRESHOLD],
    ['bad recipient', [utxo(TXA, 0, 60_000)], { to: 'ltc1qjmxnz78nmc8nq77wuxh25n2es7rzm5c2rkk4wh' }, WalletErrorCode.INVALID_ADDRESS],
    ['bad amount', [utxo(TXA, 0, 60_000)], { amount: '1e-3' }, WalletErrorCode.INVALID_AMOUNT],
    ['memo over 80 bytes', [utxo(TXA, 0, 600_000)], { memo: 'x'.repeat(81) }, WalletErrorCode.BUILD_FAILED],
    ['a token', [utxo(TXA, 0, 600_000)], { contractAddress: 'abc' }, WalletErrorCode.INVALID_CONFIGURATION],
  ])('refuses %s', async (_name, utxos, params, code) => {
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos }));
    expectError(await build(adapter, params), code);
  });

  it('spends the fewest coins when asked and leaves dust change to the fee', async () => {
    const coins = [utxo(TXA, 0, 40_000), utxo(TXB, 0, 70_000), utxo(TXC, 0, 103_000)];
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos: coins }));
    const minimal = await build(adapter, { amount: '0.001', minimalInputs: true, feeLevel: 'slow' });
    if (!minimal.ok) throw minimal.error;
    const raw = minimal.value.raw as UtxoRawTransaction;
    // 103,000 pays 100,000 plus 3 sat/vB × 110 vB; the 2,670 left is above dust, so it becomes change
    expect(raw.selectedUtxos.map((u) => u.txid)).toEqual([TXC]);
    expect(raw.changeAmount).toBe(103_000 - 100_000 - 3 * 141);

    const tight = await build(adapter, { amount: '0.001023', minimalInputs: true, feeLevel: 'slow' });
    if (!tight.ok) throw tight.error;
    const t = tight.value.raw as UtxoRawTransaction;
    expect(t.selectedUtxos.map((u) => u.txid)).toEqual([TXC]);
    expect(t.changeVout).toBe(-1);
    expect(t.outputs).toHaveLength(1);
    expect(t.fee).toBe('700');
  });

  it('refuses a signer whose key is not the sending address', async () => {
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', { utxos: [utxo(TXA, 0, 600_000)] }));
    const built = await build(adapter);
    if (!built.ok) throw built.error;
    const other = { ...(built.value.raw as UtxoRawTransaction), from: RECIPIENT };
    const r = await adapter.signTransaction({ ...built.value, raw: other } as UnsignedTransaction, phraseSigner(), 0);
    expectError(r, WalletErrorCode.SIGNING_FAILED);
  });
});

describe('pending broadcasts', () => {
  it('keeps the coins of a timed-out broadcast reserved across a restart until a provider lists it', async () => {
    const state = {
      utxos: [utxo(TXA, 0, 60_000), utxo(TXB, 0, 70_000), utxo(TXC, 3, 20_000)] as unknown[],
      broadcast: (() => Promise.reject(Object.assign(new Error('The operation timed out.'), { name: 'TimeoutError' }))) as Route,
    };
    const routes = { ...esplora('esplora-a.test/api', state), ...esplora('esplora-b.test/api', state) };
    const { adapter } = bitcoinWith(routes);
    const built = await build(adapter, { amount: '0.001' });
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;
    // Another instance sends it, as after a network-mode switch.
    const sent = await bitcoinWith(routes).adapter.broadcastTransaction(signed.value);
    const e = expectError(sent, WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(e.details.txHash).toBe(signed.value.txHash);

    // The page restarts: the memory copy is reloaded from the database and a new adapter is made.
    await flushUtxoStorage();
    await initUtxoStorage(storage);
    const pending = getUtxoManager('bitcoin', 'mainnet').getPendingBroadcasts();
    expect(pending.map((p) => p.txHash)).toEqual([signed.value.txHash]);
    expect(pending[0]?.spent.map((c) => c.txid).sort()).toEqual([TXA, TXB]);

    const again = bitcoinWith(routes).adapter;
    const second = await build(again, { amount: '0.0001' });
    if (!second.ok) throw second.error;
    expect((second.value.raw as UtxoRawTransaction).selectedUtxos.map((u) => u.txid)).toEqual([TXC]);
    expectError(await build(again, { amount: '0.001' }), WalletErrorCode.INSUFFICIENT_FUNDS);

    // The provider now lists the transaction: its inputs are spent and its change is there.
    const raw = built.value.raw as UtxoRawTransaction;
    state.utxos = [utxo(TXC, 3, 20_000), utxo(signed.value.txHash as string, raw.changeVout, raw.changeAmount, false)];
    const third = await build(again, { amount: '0.0002' });
    if (!third.ok) throw third.error;
    expect(getUtxoManager('bitcoin', 'mainnet').getPendingBroadcasts()).toEqual([]);
    expect((third.value.raw as UtxoRawTransaction).selectedUtxos.map((u) => u.txid)).toContain(signed.value.txHash);
  });

  it('reserves nothing for a broadcast that was refused, and records an accepted one once', async () => {
    // An outpoint no other test signs for: a coin keeps one value in every transaction signed in this page.
    const state: { utxos: unknown[]; broadcast?: Route } = {
      utxos: [utxo(TXC, 9, 600_000)],
      broadcast: () => text('sendrawtransaction RPC error: {"code":-26,"message":"min relay fee not met, 100 < 141"}', 400),
    };
    const { adapter } = bitcoinWith({ ...esplora('esplora-a.test/api', state), ...esplora('esplora-b.test/api', state) });
    const built = await build(adapter);
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;
    const refused = expectError(await adapter.broadcastTransaction(signed.value), WalletErrorCode.TX_REJECTED);
    expect(refused.details.rejectReason).toBe('fee_too_low');
    expect(getUtxoManager('bitcoin', 'mainnet').getPendingBroadcasts()).toEqual([]);

    delete state.broadcast;
    const sent = await adapter.broadcastTransaction(signed.value, { priorDeliveryPossible: false });
    if (!sent.ok) throw sent.error;
    expect(sent.value.txHash).toBe(signed.value.txHash);
    expect(sent.value.explorerUrl).toContain(sent.value.txHash);
    expect(getUtxoManager('bitcoin', 'mainnet').getPendingBroadcasts()).toHaveLength(1);
  });
});

describe('a provider naming another transaction id', () => {
  const OTHER_ID = 'ee'.repeat(32);
  const COIN = utxo('e1'.repeat(32), 0, 600_000);

  it.each([
    ['the next provider answers for it: sent, with its own id', false],
    ['no provider answers for it: the outcome is unknown', true],
  ])('%s, and its coins stay held', async (_case, allWrong) => {
    const wrong: Route = () => text(OTHER_ID);
    const a = esplora('esplora-a.test/api', { utxos: [COIN], broadcast: wrong });
    const b = esplora('esplora-b.test/api', allWrong ? { utxos: [COIN], broadcast: wrong } : { utxos: [COIN] });
    const { adapter } = bitcoinWith({ ...a, ...b });
    const built = await build(adapter);
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;
    const sent = await adapter.broadcastTransaction(signed.value);
    if (allWrong) expect(expectError(sent, WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN).details.txHash).toBe(signed.value.txHash);
    else {
      if (!sent.ok) throw sent.error;
      expect(sent.value.txHash).toBe(signed.value.txHash);
      expect(sent.value.explorerUrl).not.toContain(OTHER_ID);
    }
    expect(
      getUtxoManager('bitcoin', 'mainnet')
        .getPendingBroadcasts()
        .map((p) => p.txHash),
    ).toEqual([signed.value.txHash]);
  });
});

/*
 * A SegWit signature covers the coin's value, so a provider's lie about it
 * yields a signature that does not verify; but two lies in turn about one
 * payment yield a good signature for each coin. Fresh outpoints here: a coin
 * keeps one value in every transaction signed in this page.
 */
describe('a coin value stated differently from an earlier signing', () => {
  const D1 = 'd1'.repeat(32);
  const D2 = 'd2'.repeat(32);
  const refusal = (txid: string) =>
    `A provider stated the value of one of this address's coins (${txid}:0) differently from an earlier send, so the transaction was stopped before signing.`;

  it('refuses the build, whatever the case of the id, and builds on the values signed before', async () => {
    const state = { utxos: [utxo(D1, 0, 80_000), utxo(D2, 0, 50_000)] as unknown[] };
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', state));
    const first = await build(adapter, { amount: '0.0012' });
    if (!first.ok) throw first.error;
    const signed = await adapter.signTransaction(first.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;

    // The same total, so the same outputs: the two signatures would make one valid spend paying 10,000 more as fee.
    for (const id of [D1, D1.toUpperCase()]) {
      state.utxos = [utxo(id, 0, 70_000), utxo(D2, 0, 60_000)];
      const e = expectError(await build(adapter, { amount: '0.0012' }), WalletErrorCode.BUILD_FAILED);
      expect(e.details.userMessage).toBe(refusal(id));
    }
    state.utxos = [utxo(D1, 0, 80_000), utxo(D2, 0, 50_000)];
    const again = await build(adapter, { amount: '0.0012' });
    if (!again.ok) throw again.error;
    expect((await adapter.signTransaction(again.value, phraseSigner(), 0)).ok).toBe(true);
  });

  it('refuses to sign a transaction built before the other was signed', async () => {
    const E1 = 'e2'.repeat(32);
    const state = { utxos: [utxo(E1, 0, 80_000)] as unknown[] };
    const { adapter } = bitcoinWith(esplora('esplora-a.test/api', state));
    const honest = await build(adapter, { amount: '0.0005' });
    state.utxos = [utxo(E1, 0, 90_000)];
    const lie = await build(adapter, { amount: '0.0005' });
    if (!honest.ok || !lie.ok) throw new Error('both builds should pass before anything is signed');
    const signer = phraseSigner();
    expect((await adapter.signTransaction(honest.value, signer, 0)).ok).toBe(true);
    const e = expectError(await adapter.signTransaction(lie.value, signer, 0), WalletErrorCode.SIGNING_FAILED);
    expect(e.details.userMessage).toBe(refusal(E1));
    expect(signer.signatures).toBe(1);
  });
});

describe('a record of pending broadcasts that could not be read', () => {
  const PENDING = 'utxo-pending:bitcoin:mainnet';
  const RELEASED = 'utxo-released:bitcoin:mainnet';
  const pendingRecord = JSON.stringify([
    {
      txHash: TXC,
      from: BTC_ADDRESS,
      spent: [{ txid: TXA, vout: 0, value: 600_000, confirmed: true }],
      changeAddress: BTC_ADDRESS,
      change: null,
      recordedAt: Date.now(),
    },
  ]);
  const releasedRecord = JSON.stringify([{ txHash: TXB, from: BTC_ADDRESS, value: 5, recordedAt: 1, releasedAt: 2 }]);
  const refused = { kind: 'backend_unavailable', reason: 'database is locked' } as const;

  /** The database of `stored`, whose listing and reads fail (as `failing.what` says) while `failing.on` is set. */
  function flakyStorage(stored: Record<string, string>, failing: { on: boolean; what: 'everything' | 'reads' | 'nothing' }) {
    const base = memoryStorage(new Map(Object.entries(stored)));
    return {
      ...base,
      getAllKeys: () => (failing.on && failing.what === 'everything' ? Promise.resolve({ ok: false as const, error: refused }) : base.getAllKeys()),
      get: (key: string) => (failing.on && failing.what !== 'nothing' ? Promise.resolve({ ok: false as const, error: refused }) : base.get(key)),
    };
  }

  it.each([
    ['the database does not answer', 'everything', pendingRecord, true],
    ['the record could not be read', 'reads', pendingRecord, true],
    ['the stored record does not parse', 'nothing', pendingRecord.slice(0, 40), false],
  ] as const)('%s: no coin is picked and nothing is written over it', async (_case, what, stored, recovers) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = { on: true, what };
    const db = flakyStorage({ [PENDING]: stored, [RELEASED]: releasedRecord }, failing);
    await initUtxoStorage(db);
    const state = { utxos: [utxo(TXA, 0, 600_000), utxo(TXB, 1, 600_000)] };
    const { adapter, fetch } = bitcoinWith(esplora('esplora-a.test/api', state));

    const e = expectError(await build(adapter), WalletErrorCode.BUILD_FAILED);
    expect(e.details.userMessage).toBe(
      'Qarn could not read its record of your Bitcoin sends still on their way, so the transaction was stopped before picking coins one of them may already spend. Restart Qarn and try again.',
    );
    expect(fetch.calls.filter((c) => c.endsWith('/utxo'))).toEqual([]);

    // What runs meanwhile (the balance refresh settling, a notice dismissed) leaves the stored records alone.
    const manager = getUtxoManager('bitcoin', 'mainnet');
    manager.reconcileWithApi(BTC_ADDRESS, []);
    manager.dismissRelease(TXB);
    manager.recordBroadcast(TXC, BTC_ADDRESS, [{ txid: TXB, vout: 1, value: 600_000, confirmed: true }], BTC_ADDRESS, null);
    await flushUtxoStorage();
    if (what !== 'nothing') expect(db.db.get(RELEASED)).toBe(releasedRecord);
    expect(db.db.get(PENDING)).toBe(stored);

    // Once the database answers, the next send reads the record again and keeps off its coin.
    failing.on = false;
    const next = await build(adapter, { amount: '0.001' });
    if (!recovers) {
      expectError(next, WalletErrorCode.BUILD_FAILED);
      return;
    }
    if (!next.ok) throw next.error;
    expect((next.value.raw as UtxoRawTransaction).selectedUtxos.map((u) => `${u.txid}:${u.vout}`)).toEqual([`${TXB}:1`]);
  });
});

/** A transaction paying each value to `pubkey`'s Dogecoin address (the wallet's by default): its id and raw bytes as hex. */
function dogeFunding(values: readonly number[], salt: number, pubkey = utxoKey('dogecoin').publicKey as Uint8Array) {
  const t = new Transaction();
  t.version = 1;
  t.addInput(new Uint8Array(32).fill(salt), 0);
  for (const v of values) t.addOutput(payments.p2pkh({ pubkey }).output as Uint8Array, BigInt(v));
  return { txid: t.getId(), hex: t.toHex() };
}

describe('Dogecoin through Blockbook', () => {
  const DOGE = 'DBus3bamQjgJULBJtYXpEzDWQRwF5iwxgC';
  const FUND_A = dogeFunding([500_000_000], 1);
  const FUND_B = dogeFunding([1_000, 300_000_000], 2);
  /** Blockbook's documented answers: values are strings of base units, fees are coins per kB; each coin's transaction as `funding` answers it. */
  const blockbook = (coins: ReadonlyArray<{ txid: string; vout: number; value: string }>, funding: Record<string, string>) =>
    routedFetch({
      [`GET blockbook.test/api/v2/utxo/${DOGE}`]: () =>
        json(coins.map((c, i) => ({ ...c, ...(i === 0 ? { height: 5_000_000, confirmations: 10 } : { confirmations: 0 }) }))),
      ...Object.fromEntries(Object.entries(funding).map(([txid, hex]) => [`GET blockbook.test/api/v2/tx/${txid}`, () => json({ txid, hex })])),
      'GET blockbook.test/api/v2/estimatefee/1': () => json({ result: '0.02' }),
      'GET blockbook.test/api/v2/estimatefee/6': () => json({ result: '0.01' }),
      'GET blockbook.test/api/v2/estimatefee/144': () => json({ result: '0.005' }),
      'POST blockbook.test/api/v2/sendtx/': (r) => json({ result: Transaction.fromHex(r.body).getId() }),
    });
  const HONEST = [
    { txid: FUND_A.txid, vout: 0, value: '500000000' },
    { txid: FUND_B.txid, vout: 1, value: '300000000' },
  ];
  const FUNDING = { [FUND_A.txid]: FUND_A.hex, [FUND_B.txid]: FUND_B.hex };
  beforeEach(() => setEndpointOverrides({ dogecoin: [{ id: 'bb', kind: 'blockbook', url: 'https://blockbook.test' }] }));

  const RECIPIENT_DOGE = new DogecoinAdapter({ mode: () => 'mainnet' }).deriveAddress(utxoKey('dogecoin', { change: 0, index: 1 }).publicKey as Uint8Array);
  const ELSEWHERE = dogeFunding([900_000_000], 3, utxoKey('dogecoin', { change: 0, index: 1 }).publicKey as Uint8Array);

  // A legacy signature does not cover the coin's value: a provider's word on it is checked against the coin's own transaction.
  it.each<[string, { txid: string; vout: number; value: string }, string]>([
    ['a coin worth more than the provider says (the rest would go as fee)', { txid: FUND_A.txid, vout: 0, value: '200000000' }, FUND_A.hex],
    ['a coin worth less than the provider says', { txid: FUND_A.txid, vout: 0, value: '700000000' }, FUND_A.hex],
    ["a transaction whose hash is not the coin's id", { txid: FUND_A.txid, vout: 0, value: '500000000' }, FUND_B.hex],
    ['a coin paid to another address', { txid: ELSEWHERE.txid, vout: 0, value: '900000000' }, ELSEWHERE.hex],
  ])('refuses %s before anything is signed', async (_what, coin, hex) => {
    const adapter = new DogecoinAdapter({ fetch: blockbook([coin], { [coin.txid]: hex }), mode: () => 'mainnet' });
    const built = await adapter.buildTransaction({ from: DOGE, to: RECIPIENT_DOGE, amount: '1' });
    expect(!built.ok && built.error.details.userMessage).toBe(
      `A provider misstated one of this address's coins (${coin.txid}:0), so the transaction was stopped before signing.`,
    );
  });

  it('builds a pay-to-public-key-hash spend with the coins under txData as well', async () => {
    const fetch = blockbook(HONEST, FUNDING);
    const adapter = new DogecoinAdapter({ fetch, mode: () => 'mainnet' });
    const to = RECIPIENT_DOGE;
    const built = await adapter.buildTransaction({ from: DOGE, to, amount: '6' });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as DogecoinRawTransaction;
    expect(raw.feeRate).toBe('1000');
    expect(raw.txData.selectedUtxos).toEqual(raw.selectedUtxos);
    expect(raw.selectedUtxos.map((u) => u.txid)).toEqual([FUND_A.txid, FUND_B.txid]);
    const signed = await adapter.signTransaction(built.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;
    const tx = Transaction.fromBuffer(base64.decode(signed.value.serialized as string));
    const pubkey = utxoKey('dogecoin').publicKey as Uint8Array;
    const prevScript = payments.p2pkh({ pubkey }).output as Uint8Array;
    for (const [i, input] of tx.ins.entries()) {
      const [sig, key] = bscript.decompile(input.script) as Uint8Array[];
      expect(key).toEqual(pubkey);
      const decoded = bscript.signature.decode(sig as Uint8Array);
      expect(secp256k1.verify(decoded.signature, tx.hashForSignature(i, prevScript, decoded.hashType), pubkey, { prehash: false })).toBe(true);
    }
    expect(BigInt(raw.fee)).toBe(1000n * BigInt(10 + 2 * 148 + 34 + 34));
    const sent = await adapter.broadcastTransaction(signed.value);
    if (!sent.ok) throw sent.error;
    expect(sent.value.txHash).toBe(tx.getId());
  });
});

describe('provider answers', () => {
  it.each([
    ['sendrawtransaction RPC error: {"code":-26,"message":"min relay fee not met, 110 < 141"}', 'rejected:fee_too_low'],
    ['sendrawtransaction RPC error: {"code":-26,"message":"mempool min fee not met, 1 < 2"}', 'rejected:fee_too_low'],
    ['sendrawtransaction RPC error: {"code":-25,"message":"bad-txns-inputs-missingorspent"}', 'rejected:nonce_conflict'],
    ['sendrawtransaction RPC error: {"code":-26,"message":"txn-mempool-conflict"}', 'rejected:nonce_conflict'],
    ['sendrawtransaction RPC error: {"code":-26,"message":"dust"}', 'rejected:below_minimum'],
    [
      'sendrawtransaction RPC error: {"code":-26,"message":"mandatory-script-verify-flag-failed (Signature must be zero for failed CHECK(MULTI)SIG operation)"}',
      'rejected:bad_signature',
    ],
    ['sendrawtransaction RPC error: {"code":-22,"message":"TX decode failed"}', 'rejected:malformed'],
    ['sendrawtransaction RPC error: {"code":-27,"message":"Transaction already in block chain"}', 'already_known'],
    ['sendrawtransaction RPC error: {"code":-26,"message":"txn-already-known"}', 'already_known'],
    ['something the node never said before', 'unrecognized'],
  ])('reads %s', async (message, expected) => {
    const { classifyNodeMessage } = await import('./api');
    const v = classifyNodeMessage(message);
    expect(v.kind === 'rejected' ? `rejected:${v.reason}` : v.kind).toBe(expected);
  });

  it('reads balances, statuses and refuses a text that is not a transaction id without asking', async () => {
    const confirmed = 'ab'.repeat(32);
    const pending = 'cd'.repeat(32);
    const { adapter, fetch } = bitcoinWith({
      [`GET esplora-a.test/api/address/${BTC_ADDRESS}`]: () =>
        json({
          address: BTC_ADDRESS,
          chain_stats: { funded_txo_count: 2, funded_txo_sum: 150_000, spent_txo_count: 1, spent_txo_sum: 50_000, tx_count: 3 },
          mempool_stats: { funded_txo_count: 1, funded_txo_sum: 5_000, spent_txo_count: 0, spent_txo_sum: 0, tx_count: 1 },
        }),
      [`GET esplora-a.test/api/tx/${confirmed}/status`]: () => json({ confirmed: true, block_height: 840_001, block_hash: '00'.repeat(32), block_time: 1 }),
      [`GET esplora-a.test/api/tx/${pending}/status`]: () => json({ confirmed: false }),
    });
    const balances = await adapter.getBalances(BTC_ADDRESS);
    if (!balances.ok) throw balances.error;
    expect(balances.value).toEqual([{ tokenId: 'btc-bitcoin', symbol: 'BTC', balance: '0.00105', balanceRaw: '105000' }]);
    const statuses = await Promise.all([confirmed, pending, 'ef'.repeat(32)].map((h) => adapter.getTransactionStatus(h)));
    expect(statuses.map((s) => (s.ok ? s.value.kind : s.error.code))).toEqual(['confirmed', 'pending', 'not_found']);
    const calls = fetch.calls.length;
    expectError(await adapter.getTransactionStatus('not-a-hash'), WalletErrorCode.INVALID_CONFIGURATION);
    expect(fetch.calls.length).toBe(calls);
  });
});

describe('Dogecoin failover to BlockCypher', () => {
  it('reads coins and fees from BlockCypher when Blockbook is down, and broadcasts there', async () => {
    const DOGE = 'DBus3bamQjgJULBJtYXpEzDWQRwF5iwxgC';
    const FUND = dogeFunding([1_000, 2_000, 900_000_000], 4);
    setEndpointOverrides({
      dogecoin: [
        { id: 'bb', kind: 'blockbook', url: 'https://blockbook.test' },
        { id: 'cypher', kind: 'blockcypher', url: 'https://cypher.test/v1/doge/main' },
      ],
    });
    const pushed: string[] = [];
    const down = () => text('<html><body>503 Service Unavailable</body></html>', 503);
    const fetch = routedFetch({
      [`GET blockbook.test/api/v2/utxo/${DOGE}`]: down,
      'GET blockbook.test/api/v2/estimatefee/1': down,
      'POST blockbook.test/api/v2/sendtx/': down,
      // BlockCypher's documented answers: an address with unspent txrefs, the chain's fee estimates a kilobyte.
      [`GET cypher.test/v1/doge/main/addrs/${DOGE}`]: () =>
        json({
          address: DOGE,
          balance: 900_000_000,
          final_balance: 900_000_000,
          txrefs: [{ tx_hash: FUND.txid, block_height: 5_000_000, tx_input_n: -1, tx_output_n: 2, value: 900_000_000, confirmations: 12, spent: false }],
        }),
      [`GET blockbook.test/api/v2/tx/${FUND.txid}`]: down,
      [`GET cypher.test/v1/doge/main/txs/${FUND.txid}`]: () => json({ hash: FUND.txid, hex: FUND.hex }),
      'GET cypher.test/v1/doge/main': () =>
        json({ name: 'DOGE.main', height: 5_000_010, high_fee_per_kb: 2_000_000, medium_fee_per_kb: 1_000_000, low_fee_per_kb: 500_000 }),
      'POST cypher.test/v1/doge/main/txs/push': (r) => {
        const hex = (JSON.parse(r.body) as { tx: string }).tx;
        pushed.push(hex);
        return json({ tx: { hash: Transaction.fromHex(hex).getId() } }, 201);
      },
    });
    const adapter = new DogecoinAdapter({ fetch, mode: () => 'mainnet' });
    const to = adapter.deriveAddress(utxoKey('dogecoin', { change: 0, index: 1 }).publicKey as Uint8Array);
    const built = await adapter.buildTransaction({ from: DOGE, to, amount: '2', feeLevel: 'fast' });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as DogecoinRawTransaction;
    expect(raw.selectedUtxos).toEqual([{ txid: FUND.txid, vout: 2, value: 900_000_000, status: { confirmed: true, block_height: 5_000_000 } }]);
    expect(raw.feeRate).toBe('2000');
    const signed = await adapter.signTransaction(built.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;
    const sent = await adapter.broadcastTransaction(signed.value);
    if (!sent.ok) throw sent.error;
    expect(sent.value.txHash).toBe(signed.value.txHash);
    expect(pushed).toHaveLength(1);
  });
});

describe('Bitcoin history', () => {
  const HOST = 'esplora-a.test/api';
  const LOOKALIKE = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8zyyyyyy';
  /** A transaction as Esplora's /address/:address/txs lists it. */
  const tx = (id: string, vin: Array<[string, number]>, vout: Array<[string, number]>) => ({
    txid: id.repeat(64),
    fee: 200,
    status: { confirmed: true, block_height: 800_000, block_time: 1_760_000_000 },
    vin: vin.map(([a, value]) => ({ prevout: { scriptpubkey_address: a, value } })),
    vout: vout.map(([a, value]) => ({ scriptpubkey_address: a, value })),
  });

  it("lists the address's receipts and sends, not a transaction that neither spends from it nor pays it", async () => {
    const txs = [
      tx(
        'a',
        [[RECIPIENT, 60_000]],
        [
          [BTC_ADDRESS, 50_000],
          [RECIPIENT, 9_800],
        ],
      ),
      tx(
        'b',
        [[BTC_ADDRESS, 50_000]],
        [
          [RECIPIENT, 20_000],
          [BTC_ADDRESS, 29_800],
        ],
      ),
      // Listed by the index for the address, yet between two others: a look-alike planted beside it.
      tx('c', [[LOOKALIKE, 1_000]], [[RECIPIENT, 800]]),
    ];
    const { adapter } = bitcoinWith({ [`GET ${HOST}/address/${BTC_ADDRESS}/txs`]: () => json(txs) });
    const r = await adapter.getTransactions(BTC_ADDRESS);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash[0], e.direction, e.amountRaw, e.from, e.to])).toEqual([
      ['a', 'received', '50000', RECIPIENT, BTC_ADDRESS],
      ['b', 'sent', '20000', BTC_ADDRESS, RECIPIENT],
    ]);
  });
});
