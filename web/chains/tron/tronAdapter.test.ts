// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { utils as tronUtils } from 'tronweb';
import { bytesToHex } from '@noble/hashes/utils.js';
import { WalletErrorCode } from '../../core/errors/walletError';
import type { Answer } from '../../core/broadcast/runBroadcast';
import { decodeTronAddress } from './address';
import { classifyTronBroadcast, TronAdapter, type TronTransferRaw, type TronTrc20Raw } from './tronAdapter';
import { resetChainDecimalsForTests, setExtraTokens, tokenRegistry, type TokenRecord } from '../tokens';
import { TRANSFER_TYPE_URL } from './proto';
import { fakeTronNode, tronEndpoint, type Call, type Node } from './testing/fakeNode';
import { tronTestKey, tronTestSigner } from './testing/testSigner';
import { clearDiscoveredTokensAfterEach, discoveredToken } from '../../test/discoveredToken';

/** The standard test phrase's TRON address at m/44'/195'/0'/0/0. */
const OWN = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const OTHER = 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';
const NOW_MS = 1_790_000_000_123;
const BLOCK_ID = '0000000004a817c8a4a5b0c1d2e3f40516273849aabbccddeeff001122334455';

/** A node: the sender holds 10 TRX and no bandwidth, the recipient is activated unless told otherwise. */
function node(o: { recipient?: 'missing'; freeNet?: number; balance?: number; broadcast?: Call } = {}): Record<string, Call> {
  return {
    '/wallet/getaccount': (b) => {
      if (b.address === OWN)
        return { body: { address: '41c8599111f29c1e1e061265b4af93ea1f274ad78a', balance: o.balance ?? 10_000_000, create_time: 1_600_000_000_000 } };
      return { body: o.recipient === 'missing' ? {} : { address: 'x', balance: 5 } };
    },
    '/wallet/getaccountresource': () => ({ body: { freeNetLimit: 600, freeNetUsed: 600 - (o.freeNet ?? 0), TotalNetLimit: 43_200_000_000 } }),
    '/wallet/getnowblock': () => ({
      body: { blockID: BLOCK_ID, block_header: { raw_data: { number: 78124999, timestamp: 1_790_000_000_000, parentHash: '00', witness_address: '41' } } },
    }),
    '/wallet/getchainparameters': () => ({
      body: {
        chainParameter: [
          { key: 'getTransactionFee', value: 1000 },
          { key: 'getCreateAccountFee', value: 100000 },
          { key: 'getCreateNewAccountFeeInSystemContract', value: 1000000 },
        ],
      },
    }),
    '/wallet/broadcasthex': o.broadcast ?? (() => ({ body: { result: true, txid: 'ab'.repeat(32), code: 'SUCCESS' } })),
    // The listed tokens' balanceOf: none held.
    '/wallet/triggerconstantcontract': () => ({ body: { result: { result: true }, energy_used: 935, constant_result: ['0'.repeat(64)] } }),
  };
}

function adapterWith(nodes: Record<string, Node>) {
  const f = fakeTronNode(nodes);
  return { adapter: new TronAdapter({ api: { endpoints: Object.keys(nodes).map(tronEndpoint), fetchImpl: f.fetch }, now: () => NOW_MS }), calls: f.calls };
}

describe('TronAdapter', () => {
  it('derives the reference address of the standard test phrase', () => {
    expect(new TronAdapter().deriveAddress(tronTestKey().publicKey)).toBe(OWN);
    expect(tronUtils.address.fromPrivateKey(bytesToHex(tronTestKey().privateKey))).toBe(OWN);
  });

  it.each([
    ['with a note', '=:BTC.BTC:bc1qxyz'],
    ['without a note', ''],
  ])('signs a transfer %s to the same bytes as the reference library', async (_name, memo) => {
    const { adapter } = adapterWith({ n: node({ freeNet: 600 }) });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '1.234567', memo });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as TronTransferRaw;
    expect(raw).toMatchObject({
      amount: '1234567',
      refBlockBytes: '17c7',
      refBlockHash: 'a4a5b0c1d2e3f405',
      expiration: '1790000060000',
      timestamp: String(NOW_MS),
    });
    expect(built.value.estimatedFeeRaw).toBe('0');
    const signed = await adapter.signTransaction(built.value, tronTestSigner(), 0);
    if (!signed.ok) throw signed.error;

    const hex = (a: string) => bytesToHex(decodeTronAddress(a)!);
    const json = {
      visible: false,
      txID: '',
      raw_data_hex: '',
      raw_data: {
        contract: [
          { parameter: { value: { amount: 1234567, owner_address: hex(OWN), to_address: hex(OTHER) }, type_url: TRANSFER_TYPE_URL }, type: 'TransferContract' },
        ],
        ref_block_bytes: '17c7',
        ref_block_hash: 'a4a5b0c1d2e3f405',
        expiration: 1790000060000,
        timestamp: NOW_MS,
        ...(memo ? { data: Buffer.from(memo).toString('hex') } : {}),
      },
    };
    const pb = tronUtils.transaction.txJsonToPb(json);
    const txId = tronUtils.transaction.txPbToTxID(pb).replace(/^0x/, '');
    const reference = tronUtils.crypto.signTransaction(bytesToHex(tronTestKey().privateKey), { ...json, txID: txId }) as { signature: string[] };
    pb.addSignature(Buffer.from(reference.signature[0]!, 'hex'));
    expect(signed.value.txHash).toBe(txId);
    expect(signed.value.serialized).toBe(Buffer.from(pb.serializeBinary()).toString('hex'));
  });

  it.each([
    ['a send that leaves no TRX for the bandwidth burn', {}, { amount: '9.9' }, /burns 0\.2\d\d TRX for this transfer's bandwidth: at most 9\.7\d+ TRX/],
    [
      'a send that leaves no TRX for the recipient activation',
      { recipient: 'missing' as const, freeNet: 600 },
      { amount: '9' },
      /burns 1\.1 TRX for this transfer's bandwidth and the recipient's activation: at most 8\.9 TRX/,
    ],
    ['a send from an account that is not activated', { balance: undefined as unknown as number }, {}, /not activated/],
  ])('refuses %s before signing', async (_name, nodeOpts, params, text) => {
    const opts = { ...nodeOpts };
    const n = node(opts);
    if ('balance' in nodeOpts) n['/wallet/getaccount'] = (b) => ({ body: b.address === OWN ? {} : { balance: 1 } });
    const built = await adapterWith({ n }).adapter.buildTransaction({ from: OWN, to: OTHER, amount: '1', ...params });
    expect(built.ok).toBe(false);
    if (built.ok) return;
    expect(built.error.code).toBe(WalletErrorCode.INSUFFICIENT_FUNDS);
    expect(built.error.message).toMatch(text);
  });

  it.each([
    ['1.2345678', /^TRX has 6 decimal places/],
    ['1e3', /as a number/],
    ['0', /above zero/],
  ])('refuses the amount %j exactly rather than cutting it', async (amount, text) => {
    const built = await adapterWith({ n: node() }).adapter.buildTransaction({ from: OWN, to: OTHER, amount });
    expect(!built.ok && built.error.code).toBe(WalletErrorCode.INVALID_AMOUNT);
    expect(!built.ok && built.error.details.userMessage).toMatch(text);
  });

  it('reads the balance, an account that is not activated as zero, and fails over past a node that is down', async () => {
    const { adapter, calls } = adapterWith({ down: 'down', n: node() });
    const r = await adapter.getBalances(OWN);
    expect(r.ok && r.value[0]).toMatchObject({ balance: '10', balanceRaw: '10000000' });
    expect(calls.filter((c) => c.endsWith('/wallet/getaccount'))).toEqual(['down.test /wallet/getaccount', 'n.test /wallet/getaccount']);
    const m = await adapterWith({ n: node({ recipient: 'missing' }) }).adapter.getBalances(OTHER);
    expect(m.ok && m.value[0]?.balanceRaw).toBe('0');
    const none = await adapterWith({ a: 'down', b: 'down' }).adapter.getBalances(OWN);
    expect(!none.ok && none.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
  });

  it('estimates the burn with and without bandwidth left and for a new recipient', async () => {
    const fee = async (o: Parameters<typeof node>[0]) => {
      const r = await adapterWith({ n: node(o) }).adapter.estimateFee({ from: OWN, to: OTHER, amount: '1' });
      if (!r.ok) throw r.error;
      return r.value.medium.feeRaw;
    };
    expect([await fee({ freeNet: 600 }), await fee({}), await fee({ recipient: 'missing', freeNet: 600 })]).toEqual(['0', '270000', '1100000']);
  });
});

describe('TRON broadcasts', () => {
  const answer = (json: unknown, status = 200): Answer => ({ status, json, bodyText: JSON.stringify(json) }) as Answer;
  const hexText = (s: string) => Buffer.from(s).toString('hex');

  it.each([
    [
      { result: true, txid: 'AB'.repeat(32) },
      { kind: 'accepted', txHash: 'ab'.repeat(32) },
    ],
    [{ code: 'DUP_TRANSACTION_ERROR', txid: 'ab'.repeat(32), message: hexText('dup transaction') }, { kind: 'already_known' }],
    [
      { code: 'SIGERROR', message: hexText('validate signature error') },
      { kind: 'rejected', reason: 'bad_signature', nodeMessage: 'SIGERROR: validate signature error' },
    ],
    [
      { code: 'CONTRACT_VALIDATE_ERROR', message: hexText('Contract validate error : Validate TransferContract error, balance is not sufficient.') },
      { kind: 'rejected', reason: 'insufficient_funds' },
    ],
    [
      { code: 'TRANSACTION_EXPIRATION_ERROR', message: hexText('expired') },
      { kind: 'rejected', reason: 'expired' },
    ],
    [{ code: 'BANDWITH_ERROR' }, { kind: 'rejected', reason: 'insufficient_funds' }],
    [{ code: 'SERVER_BUSY' }, { kind: 'node_unavailable' }],
    [{ code: 'SOMETHING_NEW' }, { kind: 'unrecognized' }],
  ])('classifies %j', (json, expected) => {
    expect(classifyTronBroadcast(answer(json))).toMatchObject(expected);
  });

  it('sends the signed hex and follows its own id, whatever id the node names; a dropped connection leaves the outcome open with the local id', async () => {
    // The node naming the same id in capitals, and naming another (confirmed) transaction.
    for (const named of ['CD'.repeat(32), 'ab'.repeat(32)]) {
      const ok = adapterWith({ n: node({ broadcast: () => ({ body: { result: true, txid: named, code: 'SUCCESS' } }) }) });
      const sent = await ok.adapter.broadcastTransaction({ networkId: 'tron', serialized: '0a02', txHash: 'cd'.repeat(32) });
      expect(sent.ok && [sent.value.txHash, sent.value.explorerUrl.includes('cd'.repeat(32))], named).toEqual(['cd'.repeat(32), true]);
    }
    const lost = adapterWith({
      n: node({
        broadcast: () => {
          throw new TypeError('socket hang up');
        },
      }),
    });
    const open = await lost.adapter.broadcastTransaction({ networkId: 'tron', serialized: '0a02', txHash: 'cd'.repeat(32) });
    expect(!open.ok && open.error.code).toBe(WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(JSON.stringify(!open.ok && open.error)).toContain('cd'.repeat(32));
  });

  it('reads a confirmed, a failed, a pending and an unknown transaction', async () => {
    const cases: Array<[unknown, unknown, string]> = [
      [{ id: 'ab', blockNumber: 5 }, {}, 'confirmed'],
      [{ id: 'ab', blockNumber: 5, result: 'FAILED', resMessage: hexText('REVERT') }, {}, 'failed'],
      [{}, { txID: 'ab' }, 'pending'],
      [{}, {}, 'not_found'],
    ];
    const kinds = [];
    for (const [info, tx] of cases) {
      const n = { '/wallet/gettransactioninfobyid': () => ({ body: info }), '/wallet/gettransactionbyid': () => ({ body: tx }) };
      const r = await adapterWith({ n }).adapter.getTransactionStatus('ab'.repeat(32));
      kinds.push(r.ok && r.value.kind);
    }
    expect(kinds).toEqual(cases.map((c) => c[2]));
  });
});

describe('TronAdapter TRC-20 (USDT)', () => {
  const USDT = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';
  const word = (n: bigint) => n.toString(16).padStart(64, '0');
  const hex = (a: string) => bytesToHex(decodeTronAddress(a)!);

  /** The node's documented answers of triggerconstantcontract: balanceOf answers a word, transfer a dry run with its energy. */
  function tokenNode(o: { usdt?: bigint; energy?: number; staked?: number; trx?: number; revert?: boolean } = {}): Record<string, Call> {
    const base = node({ freeNet: 600, balance: o.trx ?? 50_000_000 });
    return {
      ...base,
      '/wallet/getaccountresource': () => ({ body: { freeNetLimit: 600, freeNetUsed: 0, EnergyLimit: o.staked ?? 0, EnergyUsed: 0 } }),
      '/wallet/getchainparameters': () => ({
        body: {
          chainParameter: [
            { key: 'getTransactionFee', value: 1000 },
            { key: 'getEnergyFee', value: 420 },
          ],
        },
      }),
      '/wallet/triggerconstantcontract': (b) => {
        expect(b.contract_address).toBe(USDT);
        if (b.function_selector === 'balanceOf(address)') {
          const owner = String(b.parameter);
          return {
            body: {
              result: { result: true },
              energy_used: 935,
              constant_result: [word(owner === hex(OWN).slice(2).padStart(64, '0') ? (o.usdt ?? 25_000_000n) : 0n)],
            },
          };
        }
        expect(b.function_selector).toBe('transfer(address,uint256)');
        return {
          body: {
            result: { result: true },
            energy_used: o.energy ?? 64_285,
            constant_result: [word(1n)],
            transaction: { ret: [{ contractRet: o.revert ? 'REVERT' : 'SUCCESS' }] },
          },
        };
      },
    };
  }

  it('reads the USDT balance beside TRX, so a received token shows on the dashboard', async () => {
    const r = await adapterWith({ n: tokenNode({ usdt: 12_345_678n }) }).adapter.getBalances(OWN);
    if (!r.ok) throw r.error;
    expect(r.value).toEqual([
      { tokenId: 'trx-tron', symbol: 'TRX', balance: '50', balanceRaw: '50000000' },
      { tokenId: 'usdt-tron', symbol: 'USDT', balance: '12.345678', balanceRaw: '12345678', contractAddress: USDT },
    ]);
  });

  it('signs a USDT transfer that the reference library encodes to the same bytes, with the recipient and amount in its call', async () => {
    const { adapter } = adapterWith({ n: tokenNode() });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '2.5', tokenId: 'usdt-tron', contractAddress: USDT });
    if (!built.ok) throw built.error;
    // 64,285 energy at 420 sun, none staked, bandwidth free; the limit is that with a 30 % margin.
    expect(built.value.estimatedFeeRaw).toBe(String(64_285 * 420));
    const raw = built.value.raw as { feeLimit: string; data: string };
    expect(raw.feeLimit).toBe(String(Math.floor((64_285 * 420 * 130) / 100)));
    const signed = await adapter.signTransaction(built.value, tronTestSigner(), 0);
    if (!signed.ok) throw signed.error;

    const json = {
      visible: false,
      txID: '',
      raw_data_hex: '',
      raw_data: {
        contract: [
          {
            parameter: {
              value: { data: raw.data, owner_address: hex(OWN), contract_address: hex(USDT) },
              type_url: 'type.googleapis.com/protocol.TriggerSmartContract',
            },
            type: 'TriggerSmartContract',
          },
        ],
        ref_block_bytes: '17c7',
        ref_block_hash: 'a4a5b0c1d2e3f405',
        expiration: 1790000060000,
        timestamp: NOW_MS,
        fee_limit: Number(raw.feeLimit),
      },
    };
    const pb = tronUtils.transaction.txJsonToPb(json);
    const txId = tronUtils.transaction.txPbToTxID(pb).replace(/^0x/, '');
    const reference = tronUtils.crypto.signTransaction(bytesToHex(tronTestKey().privateKey), { ...json, txID: txId }) as { signature: string[] };
    pb.addSignature(Buffer.from(reference.signature[0]!, 'hex'));
    expect(signed.value.txHash).toBe(txId);
    expect(signed.value.serialized).toBe(Buffer.from(pb.serializeBinary()).toString('hex'));

    // The call data decodes to transfer(OTHER, 2.5 USDT).
    const decoded = tronUtils.abi.decodeParams(['to', 'value'], ['address', 'uint256'], `0x${raw.data.slice(8)}`, true) as { to: string; value: bigint };
    expect(tronUtils.address.fromHex(decoded.to.replace(/^0x/, '41'))).toBe(OTHER);
    expect(BigInt(decoded.value.toString())).toBe(2_500_000n);
  });

  it.each([
    ['an amount finer than the token', {}, { amount: '1.0000001' }, WalletErrorCode.INVALID_AMOUNT, /^USDT has 6 decimal places/],
    [
      'more USDT than the account holds',
      { usdt: 1_000_000n },
      { amount: '2' },
      WalletErrorCode.INSUFFICIENT_FUNDS,
      /Not enough USDT: this account holds 1 USDT/,
    ],
    ['too little TRX for the energy', { trx: 1_000_000 }, {}, WalletErrorCode.INSUFFICIENT_GAS, /burns 26\.9997 TRX of energy and bandwidth/],
    ['a call the contract would revert', { revert: true }, {}, WalletErrorCode.BUILD_FAILED, /would refuse this transfer/],
    ['an energy cost beyond the fee limit cap', { energy: 200_000_000 }, {}, WalletErrorCode.FEE_TOO_HIGH, /more than 100 TRX of energy/],
    ['a note', {}, { memo: 'hi' }, WalletErrorCode.INVALID_CONFIGURATION, /carries no note/],
    [
      'a token the registry does not list',
      {},
      { tokenId: undefined, contractAddress: OTHER },
      WalletErrorCode.INVALID_CONFIGURATION,
      /Only the TRON tokens Qarn lists/,
    ],
  ])('refuses %s before signing', async (_name, nodeOpts, params, code, text) => {
    const built = await adapterWith({ n: tokenNode(nodeOpts) }).adapter.buildTransaction({
      from: OWN,
      to: OTHER,
      amount: '1',
      tokenId: 'usdt-tron',
      contractAddress: USDT,
      ...params,
    });
    expect(!built.ok && built.error.code).toBe(code);
    expect(!built.ok && built.error.message).toMatch(text);
  });

  it('a signer asked to sign call data that names another recipient refuses', async () => {
    const { adapter } = adapterWith({ n: tokenNode() });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '1', tokenId: 'usdt-tron' });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as { to: string };
    const tampered = { ...built.value, raw: { ...raw, to: OWN } };
    const signed = await adapter.signTransaction(tampered, tronTestSigner(), 0);
    expect(!signed.ok && signed.error.message).toMatch(/call data does not match/);
  });
});

describe('TRON tokens outside the registry', () => {
  const USDT = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';
  const FOUND = 'TEdvoHEatmDKvTh3o9vBRB9Vdtbhn4QFhy';
  const word = (n: bigint) => n.toString(16).padStart(64, '0');
  const answer = (w: bigint) => ({ body: { result: { result: true }, energy_used: 300, constant_result: [word(w)] } });
  const discovered = (decimals: number) => discoveredToken('tron', FOUND, decimals);
  clearDiscoveredTokensAfterEach();

  /** A node where the discovered contract says 6 decimals and holds 250 FND for this account; the listed USDT holds none. */
  function tokensNode(o: { decimals?: Call; usdt?: Call; asked?: string[] } = {}): Record<string, Call> {
    return {
      ...node({ freeNet: 600, balance: 50_000_000 }),
      '/wallet/getaccountresource': () => ({ body: { freeNetLimit: 600, freeNetUsed: 0, EnergyLimit: 0, EnergyUsed: 0 } }),
      '/wallet/triggerconstantcontract': (b) => {
        if (b.contract_address === USDT) return o.usdt ? o.usdt(b) : answer(0n);
        expect(b.contract_address).toBe(FOUND);
        o.asked?.push(String(b.function_selector));
        if (b.function_selector === 'decimals()') return o.decimals ? o.decimals(b) : answer(6n);
        if (b.function_selector === 'balanceOf(address)') return answer(250_000_000n);
        return { body: { result: { result: true }, energy_used: 30_000, constant_result: [word(1n)], transaction: { ret: [{ contractRet: 'SUCCESS' }] } } };
      },
    };
  }

  it.each([18, 0, 2])('reads the balance and the amount sent in the contract’s 6 decimals when the relay said %i', async (relayDecimals) => {
    setExtraTokens([discovered(relayDecimals)]);
    const asked: string[] = [];
    const { adapter } = adapterWith({ n: tokensNode({ asked }) });
    const r = await adapter.getBalances(OWN);
    if (!r.ok) throw r.error;
    expect(r.value.find((e) => e.contractAddress === FOUND)).toEqual({
      tokenId: 'user-tron-found',
      symbol: 'FND',
      balance: '250',
      balanceRaw: '250000000',
      contractAddress: FOUND,
    });
    // Everything else (the swap, the send form, activity) reads the token through the registry.
    expect(tokenRegistry.getById('user-tron-found')?.decimals).toBe(6);
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '100', tokenId: 'user-tron-found', contractAddress: FOUND });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as TronTrc20Raw;
    expect(raw.amount).toBe('100000000');
    expect(raw.data.slice(-64)).toBe(word(100_000_000n));
    // The contract is asked once; the balance and the send share its answer.
    expect(asked.filter((a) => a === 'decimals()')).toHaveLength(1);
  });

  it('leaves out and refuses to send a token whose contract gives no decimals, and fails the read when the node cannot be reached', async () => {
    setExtraTokens([discovered(6)]);
    const reverted: Call = () => ({ body: { result: { result: true }, constant_result: [''], transaction: { ret: [{ contractRet: 'REVERT' }] } } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { adapter } = adapterWith({ n: tokensNode({ decimals: reverted }) });
    const r = await adapter.getBalances(OWN);
    warn.mockRestore();
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => e.symbol)).toEqual(['TRX', 'USDT']);
    expect(tokenRegistry.withChainDecimals(discovered(6))).toBeNull();
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '1', tokenId: 'user-tron-found', contractAddress: FOUND });
    expect(!built.ok && [built.error.code, built.error.details.userMessage]).toEqual([
      WalletErrorCode.INVALID_CONFIGURATION,
      "FND can't be sent: its TRON contract does not say how many decimals it has, so the amount can't be counted",
    ]);

    // A node that does not answer: for the discovered token's decimals, then for the listed token's balance.
    let up = false;
    const flaky: Call = (b) => (up ? answer(6n) : { status: 503, body: 'unavailable' });
    const { adapter: a } = adapterWith({ n: tokensNode({ decimals: (b) => flaky(b) }) });
    const down = await a.getBalances(OWN);
    expect(!down.ok && down.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    const send = await a.buildTransaction({ from: OWN, to: OTHER, amount: '1', tokenId: 'user-tron-found', contractAddress: FOUND });
    expect(!send.ok && send.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    up = true;
    const again = await a.getBalances(OWN);
    expect(again.ok && again.value.map((e) => e.balance)).toEqual(['50', '0', '250']);
    setExtraTokens([]);
    const listedDown = await adapterWith({ n: tokensNode({ usdt: () => ({ status: 503, body: 'unavailable' }) }) }).adapter.getBalances(OWN);
    expect(!listedDown.ok && listedDown.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
  });
});
