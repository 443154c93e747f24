// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TypeRegistry } from '@polkadot/types';
import { blake2AsHex, encodeAddress } from '@polkadot/util-crypto';
import { compactAddLength, u8aConcat, u8aToHex } from '@polkadot/util';
import { ed25519 } from '@noble/curves/ed25519.js';
import { WalletErrorCode } from '../../core/errors/walletError';
import type { Answer } from '../../core/broadcast/runBroadcast';
import { classifyPolkadotBroadcast, PolkadotAdapter, type PolkadotTxRaw } from './polkadotAdapter';
import { accountStorageKey } from './rpc';
import { le } from './scale';
import { decodeSs58 } from './ss58';
import { fakeSubstrate, substrateEndpoint, type Method, type Node } from './testing/fakeNode';
import { slip10Ed25519 } from '../stellar/testing/slip10';
import type { ChainSigner } from '../chainAdapter';

const key = slip10Ed25519("m/44'/354'/0'/0'/0'");
const OWN = encodeAddress(key.publicKey, 0);
const OTHER = '14E5nqKAp3oAJcmzgZhUD2RcptBeUBScxKHgJKU4HPNcKVf3';
const GENESIS = '0x68d56f15f85d3136970ec16946040bc1752654e906147f7e43e9d539d7c3de2f';
const WESTEND_GENESIS = '0x67f9723393ef76214df0118c34bbbd3dbebc8ed46a10973a8c969d48fe7598c9';
const HEAD = `0x${'ab'.repeat(32)}`;

const signer: ChainSigner = {
  async getPublicKey(networkId) {
    return { networkId, scheme: 'ed25519', publicKey: key.publicKey };
  },
  async signDigest(_n, _a, bytes) {
    return { scheme: 'ed25519', bytes: ed25519.sign(bytes, key.privateKey) };
  },
};

/** System.Account's value: four u32 counters, then free, reserved, frozen and flags (u128 each). */
function accountInfo(free: bigint, frozen = 0n): string {
  return u8aToHex(u8aConcat(new Uint8Array(16), le(free, 16), le(0n, 16), le(frozen, 16), le(0n, 16)));
}

function node(o: { sender?: bigint; recipient?: bigint | null; submit?: Method; fee?: string; genesis?: string } = {}): Record<string, Method> {
  const storage: Record<string, string | null> = {
    [accountStorageKey(key.publicKey)]: accountInfo(o.sender ?? 50_000_000_000n),
    [accountStorageKey(decodeSs58(OTHER, 0)!)]: o.recipient === null ? null : accountInfo(o.recipient ?? 20_000_000_000n),
  };
  return {
    chain_getBlockHash: () => ({ result: o.genesis ?? GENESIS }),
    chain_getFinalizedHead: () => ({ result: HEAD }),
    chain_getHeader: () => ({
      result: { number: '0x12d687', parentHash: `0x${'00'.repeat(32)}`, stateRoot: '0x', extrinsicsRoot: '0x', digest: { logs: [] } },
    }),
    state_getRuntimeVersion: () => ({ result: { specName: 'statemint', specVersion: 1004000, transactionVersion: 15, implVersion: 0 } }),
    system_accountNextIndex: () => ({ result: 5 }),
    state_getStorage: (p) => ({ result: storage[String(p[0])] ?? null }),
    payment_queryInfo: () => ({ result: { weight: { refTime: 1, proofSize: 1 }, class: 'normal', partialFee: o.fee ?? '160000000' } }),
    author_submitExtrinsic: o.submit ?? (() => ({ result: `0x${'cd'.repeat(32)}` })),
  };
}

function adapterWith(nodes: Record<string, Node>) {
  const f = fakeSubstrate(nodes);
  return {
    adapter: new PolkadotAdapter({ api: { mode: 'mainnet', endpoints: Object.keys(nodes).map(substrateEndpoint), fetchImpl: f.fetch } }),
    calls: f.calls,
  };
}

describe('PolkadotAdapter', () => {
  it('derives the reference address of the standard test phrase', () => {
    expect(new PolkadotAdapter({ api: { mode: 'mainnet' } }).deriveAddress(key.publicKey)).toBe(OWN);
    expect(new PolkadotAdapter({ api: { mode: 'testnet' } }).deriveAddress(key.publicKey)).toBe(encodeAddress(key.publicKey, 42));
  });

  it('signs a transfer to the same bytes as the reference codec', async () => {
    const { adapter } = adapterWith({ n: node() });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '1.5' });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as PolkadotTxRaw;
    expect(raw).toMatchObject({ amount: '15000000000', nonce: '5', blockNumber: '1234567', specVersion: 1004000 });
    expect(built.value.estimatedFeeRaw).toBe('160000000');
    const signed = await adapter.signTransaction(built.value, signer, 0);
    if (!signed.ok) throw signed.error;

    const registry = new TypeRegistry();
    registry.setSignedExtensions([
      'CheckNonZeroSender',
      'CheckSpecVersion',
      'CheckTxVersion',
      'CheckGenesis',
      'CheckMortality',
      'CheckNonce',
      'CheckWeight',
      'ChargeAssetTxPayment',
      'CheckMetadataHash',
    ]);
    const method = u8aConcat(Uint8Array.of(10, 3, 0), decodeSs58(OTHER, 0)!, registry.createType('Compact<u128>', 15_000_000_000n).toU8a());
    const era = registry.createType('ExtrinsicEra', { current: 1234567, period: 64 });
    const payload = registry.createType(
      'ExtrinsicPayload',
      { method: u8aToHex(method), era, nonce: 5, tip: 0, specVersion: 1004000, transactionVersion: 15, genesisHash: GENESIS, blockHash: HEAD, mode: 0 },
      { version: 4 },
    );
    const signature = ed25519.sign(payload.toU8a({ method: true }), key.privateKey);
    const sigPart = registry.createType('ExtrinsicSignatureV4') as unknown as {
      addSignature(signer: Uint8Array, signature: Uint8Array, payload: Record<string, unknown>): unknown;
      toU8a(): Uint8Array;
    };
    // MultiAddress::Id and MultiSignature::Ed25519, each behind its variant byte 0.
    sigPart.addSignature(u8aConcat(Uint8Array.of(0), key.publicKey), u8aConcat(Uint8Array.of(0), signature), {
      method: u8aToHex(method),
      era,
      nonce: 5,
      tip: 0,
      specVersion: 1004000,
      transactionVersion: 15,
      genesisHash: GENESIS,
      blockHash: HEAD,
      mode: 0,
    });
    const reference = compactAddLength(u8aConcat(Uint8Array.of(0x84), sigPart.toU8a(), method));
    expect(signed.value.serialized).toBe(u8aToHex(reference));
    expect(signed.value.txHash).toBe(blake2AsHex(reference, 256));
  });

  it.each<[string, 'mainnet' | 'testnet', string]>([
    ['a mainnet node answering the Westend Asset Hub genesis', 'mainnet', WESTEND_GENESIS],
    ['a testnet node answering the Polkadot Asset Hub genesis', 'testnet', GENESIS],
    ['a node answering any other genesis', 'mainnet', `0x${'12'.repeat(32)}`],
  ])('refuses %s: the transfer would be signed for that chain', async (_what, mode, genesis) => {
    const f = fakeSubstrate({ n: { ...node(), chain_getBlockHash: () => ({ result: genesis }) } });
    const adapter = new PolkadotAdapter({ api: { mode, endpoints: [substrateEndpoint('n')], fetchImpl: f.fetch } });
    const from = encodeAddress(key.publicKey, mode === 'mainnet' ? 0 : 42);
    const to = encodeAddress(decodeSs58(OTHER, 0)!, mode === 'mainnet' ? 0 : 42);
    const built = await adapter.buildTransaction({ from, to, amount: '1' });
    expect(built.ok).toBe(false);
    if (!built.ok) expect(built.error.code).toBe(WalletErrorCode.REPLAY_PROTECTION);
  });

  it("refuses to sign a built transfer whose genesis is not its mode's chain", async () => {
    const { adapter } = adapterWith({ n: node() });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '1' });
    if (!built.ok) throw built.error;
    let asked = 0;
    const counting: ChainSigner = { ...signer, signDigest: async (...a) => ((asked += 1), signer.signDigest(...a)) };
    const foreign = {
      ...built.value,
      raw: { ...(built.value.raw as PolkadotTxRaw), genesisHash: '67f9723393ef76214df0118c34bbbd3dbebc8ed46a10973a8c969d48fe7598c9' },
    };
    const signed = await adapter.signTransaction(foreign, counting, 0);
    expect(signed.ok).toBe(false);
    expect(asked).toBe(0);
  });

  it.each([
    [
      'a transfer below the existential deposit to an empty account',
      { recipient: null },
      '0.09',
      WalletErrorCode.DUST_THRESHOLD,
      /needs at least 0\.1 DOT to create it/,
    ],
    [
      'a spend that would take the sender below the existential deposit',
      {},
      '4.95',
      WalletErrorCode.INSUFFICIENT_FUNDS,
      /keeps at least 0\.1 DOT .* at most 4\.884 DOT/,
    ],
  ])('refuses %s before signing', async (_name, o, amount, code, text) => {
    const built = await adapterWith({ n: node(o) }).adapter.buildTransaction({ from: OWN, to: OTHER, amount });
    expect(built.ok).toBe(false);
    if (built.ok) return;
    expect(built.error.code).toBe(code);
    expect(built.error.message).toMatch(text);
  });

  it('reads the balance with what the existential deposit and freezes hold back, and an absent account as zero', async () => {
    const { adapter, calls } = adapterWith({ down: 'down', n: node({ sender: 30_000_000_000n }) });
    const r = await adapter.getBalances(OWN);
    expect(r.ok && r.value[0]).toMatchObject({ balance: '3', reserve: { reserved: '0.1', spendable: '2.9' } });
    expect(calls).toEqual(['down.test state_getStorage', 'n.test state_getStorage']);
    const empty = await adapterWith({ n: node({ recipient: null }) }).adapter.getBalances(OTHER);
    expect(empty.ok && empty.value[0]?.balanceRaw).toBe('0');
    const none = await adapterWith({ a: 'down', b: { state_getStorage: () => ({ error: { code: -32603, message: 'Internal error' } }) } }).adapter.getBalances(
      OWN,
    );
    expect(!none.ok && none.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
  });

  it('answers a status lookup as unknown, never as "not found", since nodes cannot find an extrinsic by hash', async () => {
    const r = await new PolkadotAdapter().getTransactionStatus(`0x${'ab'.repeat(32)}`);
    expect(!r.ok && r.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
  });

  it('reads the fee from the node', async () => {
    const r = await adapterWith({ n: node({ fee: '158000000' }) }).adapter.estimateFee({ from: OWN, to: OTHER, amount: '1' });
    expect(r.ok && r.value.medium).toMatchObject({ fee: '0.0158', feeRaw: '158000000' });
  });
});

describe('Asset Hub amounts in the units of each mode', () => {
  // DOT counts 10 decimal places, Westend's coin 12: the same planck read as amounts 100 times apart.
  const MODES = [
    {
      mode: 'mainnet',
      prefix: 0,
      genesis: GENESIS,
      tenPow12: '100',
      reserved: '0.1',
      spendable: '99.9',
      fee: '0.016',
      oneRaw: '10000000000',
      belowDeposit: '0.09',
      deposit: '0.1',
      max: '99.884',
    },
    {
      mode: 'testnet',
      prefix: 42,
      genesis: WESTEND_GENESIS,
      tenPow12: '1',
      reserved: '0.001',
      spendable: '0.999',
      fee: '0.00016',
      oneRaw: '1000000000000',
      belowDeposit: '0.0009',
      deposit: '0.001',
      max: '0.99884',
    },
  ] as const;

  function inMode(m: (typeof MODES)[number], o: Parameters<typeof node>[0] = {}) {
    const f = fakeSubstrate({ n: node({ genesis: m.genesis, ...o }) });
    return {
      adapter: new PolkadotAdapter({ api: { mode: m.mode, endpoints: [substrateEndpoint('n')], fetchImpl: f.fetch } }),
      own: encodeAddress(key.publicKey, m.prefix),
      other: encodeAddress(decodeSs58(OTHER, 0)!, m.prefix),
    };
  }

  it.each(MODES)('$mode: 10^12 planck reads as $tenPow12, with the deposit and the fee in the same units', async (m) => {
    const { adapter, own, other } = inMode(m, { sender: 1_000_000_000_000n });
    const balance = await adapter.getBalances(own);
    expect(balance.ok && balance.value[0]).toMatchObject({
      tokenId: 'dot-polkadot',
      balance: m.tenPow12,
      balanceRaw: '1000000000000',
      reserve: { reserved: m.reserved, spendable: m.spendable },
    });
    const fee = await adapter.estimateFee({ from: own, to: other, amount: '1' });
    expect(fee.ok && fee.value.medium).toMatchObject({ fee: m.fee, feeRaw: '160000000' });
  });

  it.each(MODES)('$mode: a typed 1 sends $oneRaw planck and the built fee reads in the same units', async (m) => {
    const { adapter, own, other } = inMode(m, { sender: 5_000_000_000_000n });
    const built = await adapter.buildTransaction({ from: own, to: other, amount: '1' });
    if (!built.ok) throw built.error;
    expect((built.value.raw as PolkadotTxRaw).amount).toBe(m.oneRaw);
    expect(built.value).toMatchObject({ estimatedFee: m.fee, estimatedFeeRaw: '160000000' });
  });

  it.each(MODES)('$mode: states the existential deposit and the most that can be sent in its units', async (m) => {
    const empty = inMode(m, { recipient: null });
    const dust = await empty.adapter.buildTransaction({ from: empty.own, to: empty.other, amount: m.belowDeposit });
    expect(!dust.ok && dust.error.message).toContain(`needs at least ${m.deposit} DOT to create it`);
    // Sending the whole balance as shown leaves nothing for the deposit and the fee.
    const full = inMode(m, { sender: 1_000_000_000_000n });
    const all = await full.adapter.buildTransaction({ from: full.own, to: full.other, amount: m.tenPow12 });
    expect(!all.ok && all.error.code).toBe(WalletErrorCode.INSUFFICIENT_FUNDS);
    expect(!all.ok && all.error.message).toContain(`keeps at least ${m.deposit} DOT in an account, or removes it: at most ${m.max} DOT can be sent`);
  });

  it('takes all 12 places of a testnet amount, which mainnet refuses as finer than a planck', async () => {
    const amount = '1.000000000001';
    const testnet = inMode(MODES[1], { sender: 5_000_000_000_000n });
    const built = await testnet.adapter.buildTransaction({ from: testnet.own, to: testnet.other, amount });
    expect(built.ok && (built.value.raw as PolkadotTxRaw).amount).toBe('1000000000001');
    const mainnet = inMode(MODES[0], { sender: 5_000_000_000_000n });
    const refused = await mainnet.adapter.buildTransaction({ from: mainnet.own, to: mainnet.other, amount });
    expect(!refused.ok && refused.error.code).toBe(WalletErrorCode.INVALID_AMOUNT);
  });
});

describe('Asset Hub broadcasts', () => {
  const answer = (json: unknown): Answer => ({ status: 200, json, bodyText: JSON.stringify(json) }) as Answer;
  const error = (code: number, message: string, data?: string) => answer({ jsonrpc: '2.0', id: 1, error: { code, message, data } });

  it.each([
    [answer({ jsonrpc: '2.0', id: 1, result: `0x${'AB'.repeat(32)}` }), { kind: 'accepted', txHash: `0x${'ab'.repeat(32)}` }],
    [error(1010, 'Invalid Transaction', 'Inability to pay some fees (e.g. account balance too low)'), { kind: 'rejected', reason: 'insufficient_funds' }],
    [error(1010, 'Invalid Transaction', 'Transaction is outdated'), { kind: 'rejected', reason: 'nonce_conflict' }],
    [error(1010, 'Invalid Transaction', 'Transaction has a bad signature'), { kind: 'rejected', reason: 'bad_signature' }],
    [error(1013, 'Transaction Already Imported'), { kind: 'already_known' }],
    [error(1014, 'Priority is too low: (1 vs 2)'), { kind: 'rejected', reason: 'fee_too_low' }],
    [error(-32000, 'Something else'), { kind: 'unrecognized' }],
  ])('classifies %#', (a, expected) => {
    expect(classifyPolkadotBroadcast(a)).toMatchObject(expected);
  });

  it('submits the extrinsic and follows its own hash, whatever hash the node names; a lost answer stays open with the local hash', async () => {
    // The node naming the same hash in capitals, and naming another (included) extrinsic.
    for (const named of [`0x${'EF'.repeat(32)}`, `0x${'cd'.repeat(32)}`]) {
      const n = node({ submit: () => ({ result: named }) });
      const sent = await adapterWith({ n }).adapter.broadcastTransaction({ networkId: 'polkadot', serialized: '0x1234', txHash: `0x${'ef'.repeat(32)}` });
      expect(sent.ok && [sent.value.txHash, sent.value.explorerUrl.includes('ef'.repeat(32))], named).toEqual([`0x${'ef'.repeat(32)}`, true]);
    }
    const lost = adapterWith({
      n: node({
        submit: () => {
          throw new TypeError('socket hang up');
        },
      }),
    });
    const open = await lost.adapter.broadcastTransaction({ networkId: 'polkadot', serialized: '0x1234', txHash: `0x${'ef'.repeat(32)}` });
    expect(!open.ok && open.error.code).toBe(WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(JSON.stringify(!open.ok && open.error)).toContain('ef'.repeat(32));
  });
});
