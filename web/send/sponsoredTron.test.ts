// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { utils as tronUtils } from 'tronweb';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { loopbackFetch } from '../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../tests/support/fake-relay/relay.mjs';
import { TRON_ATTACKER } from '../../tests/support/fake-relay/sponsor.mjs';
import { err, ok } from '../core/errors/result';
import { decodeTronAddress } from '../chains/tron/address';
import { TronAdapter } from '../chains/tron/tronAdapter';
import type { TransferParams } from '../chains/chainAdapter';
import { fakeTronNode, tronEndpoint, type Call } from '../chains/tron/testing/fakeNode';
import { tronTestKey, tronTestSigner } from '../chains/tron/testing/testSigner';
import { installationSigner } from '../relay/installationKey';
import { proxyFetch, setRelayClientDeps } from '../relay/relayClient';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { TEST_SEED, useRelay } from '../swap/swapTestTokens';
import { buildSponsorPolicy, type SponsorPolicy } from './sponsorPolicy';
import { quoteSponsored, sendSponsoredQuote, type SponsoredInput } from './sponsoredSend';
import { TRON_SPONSOR_UNKNOWN_MESSAGE, TRON_TRANSFER_NOT_SEEN, type TronSponsorChain } from './sponsoredTron';

/*
 * Gas-less USDT sends on TRON against the stand-in sponsor and a TRON node
 * stand-in: the wallet, holding no TRX, signs its transfer (and the fee's
 * transfer to the pinned sponsor when a fee is charged), byte for byte as the
 * reference library encodes them; hostile quotes are refused before anything
 * is built or signed.
 */

const OWN = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const TO = 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';
const USDT = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';
const SPONSOR = tronUtils.address.fromHex(`41${'51'.repeat(20)}`);
const OTHER = tronUtils.address.fromHex(`41${'77'.repeat(20)}`);
const NOW_MS = 1_790_000_000_123;
const BLOCK_ID = '0000000004a817c8a4a5b0c1d2e3f40516273849aabbccddeeff001122334455';
const hex = (a: string) => bytesToHex(decodeTronAddress(a)!);
const word = (v: bigint) => v.toString(16).padStart(64, '0');
/** The id of a signed transaction: SHA-256 of its raw data (field 1 of the protobuf). */
function tronTxIdOf(signedHex: string): string {
  const b = hexToBytes(signedHex);
  let len = 0;
  let shift = 0;
  let at = 1;
  for (;;) {
    const x = b[at++]!;
    len |= (x & 0x7f) << shift;
    if ((x & 0x80) === 0) break;
    shift += 7;
  }
  return bytesToHex(sha256(b.subarray(at, at + len)));
}

/** What the node says of a broadcast transaction once a block holds it ('unseen': no block holds it). */
let settles: { result: string; fee: number } | 'unseen';
const idOf = (hexTx: string) => tronTxIdOf(hexTx);

/** The sender has an activated account with no TRX and 25 USDT; a transfer's dry run uses 64,285 energy. */
const node: Record<string, Call> = {
  '/wallet/gettransactioninfobyid': (b) => {
    const held = settles !== 'unseen' && broadcast.some((h) => idOf(h) === b.value);
    return { body: held && settles !== 'unseen' ? { id: b.value, blockNumber: 78_125_000, fee: settles.fee, receipt: { result: settles.result } } : {} };
  },
  '/wallet/getaccount': (b) => ({ body: b.address === OWN ? { address: hex(OWN), balance: 0, create_time: 1_600_000_000_000 } : { address: 'x', balance: 5 } }),
  '/wallet/getaccountresource': () => ({ body: { freeNetLimit: 600, freeNetUsed: 600, EnergyLimit: 0, EnergyUsed: 0 } }),
  '/wallet/getnowblock': () => ({
    body: { blockID: BLOCK_ID, block_header: { raw_data: { number: 78124999, timestamp: 1_790_000_000_000, parentHash: '00', witness_address: '41' } } },
  }),
  '/wallet/getchainparameters': () => ({
    body: {
      chainParameter: [
        { key: 'getTransactionFee', value: 1000 },
        { key: 'getEnergyFee', value: 420 },
      ],
    },
  }),
  '/wallet/triggerconstantcontract': (b) =>
    b.function_selector === 'balanceOf(address)'
      ? { body: { result: { result: true }, energy_used: 935, constant_result: [word(25_000_000n)] } }
      : { body: { result: { result: true }, energy_used: 64_285, constant_result: [word(1n)], transaction: { ret: [{ contractRet: 'SUCCESS' }] } } },
};

let relay: FakeRelay;
let broadcast: string[];
beforeAll(async () => {
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
  relay.sponsor.useTron({ address: SPONSOR, broadcast: async (h) => void broadcast.push(h) });
});
afterAll(async () => {
  setRelayClientDeps(null);
  await relay.close();
});
beforeEach(() => {
  useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
  broadcast = [];
  settles = { result: 'SUCCESS', fee: 0 };
  relay.sponsor.tron!.fees.length = 0;
  relay.sponsor.scenario = 'normal';
  relay.sponsor.fee = () => 500_000n;
  relay.sponsor.submitted.length = 0;
});

const input: SponsoredInput = { networkId: 'tron', token: USDT, symbol: 'USDT', decimals: 6, from: OWN, to: TO, amountRaw: 20_000_000n, amount: '20' };
const policy = (values: Record<string, string> = {}): SponsorPolicy =>
  buildSponsorPolicy((n) => ({ VITE_SPONSOR_CONTRACTS: `tron:${SPONSOR}`, ...values })[n] ?? '');

/** `atSend` stands in for the adapter once the fee is quoted, to build other transfers than the quoted ones. */
function run(p: SponsorPolicy = policy(), atSend?: (a: TronAdapter) => TronSponsorChain) {
  const asks: SigningPermitAsk[] = [];
  let signed = 0;
  // The clock moves only while the adapter waits for a block, so the transactions keep the fixed timestamp.
  let clock = NOW_MS;
  const adapter = new TronAdapter({
    api: { endpoints: [tronEndpoint('n')], fetchImpl: fakeTronNode({ n: node }).fetch },
    now: () => clock,
    sleep: async (ms) => void (clock += ms),
  });
  const signer = tronTestSigner();
  const counting = { ...signer, signDigest: (...a: Parameters<typeof signer.signDigest>) => (signed++, signer.signDigest(...a)) };
  const go = async () => {
    const q = await quoteSponsored(input, { fetch: proxyFetch, policy: p, tron: async () => adapter });
    if (q.kind !== 'quoted') return q;
    return sendSponsoredQuote(input, q.quote, {
      call: async () => '0x',
      fetch: proxyFetch,
      policy: p,
      tron: async () => (atSend ? atSend(adapter) : adapter),
      signer: counting,
      withPermit: async (ask, step) => {
        asks.push(ask);
        return ask.summary.length > 0 ? ok(await step()) : err({ kind: 'declined' });
      },
    });
  };
  return { go, asks, signed: () => signed };
}

/** The reference library's signed encoding of a transfer(to, amount) call of USDT from OWN with the wallet's fields. */
function reference(to: string, amount: bigint, feeLimit: number): { txId: string; hex: string } {
  const data = `a9059cbb${word(BigInt(`0x${hex(to).slice(2)}`))}${word(amount)}`;
  const json = {
    visible: false,
    txID: '',
    raw_data_hex: '',
    raw_data: {
      contract: [
        {
          parameter: { value: { data, owner_address: hex(OWN), contract_address: hex(USDT) }, type_url: 'type.googleapis.com/protocol.TriggerSmartContract' },
          type: 'TriggerSmartContract',
        },
      ],
      ref_block_bytes: '17c7',
      ref_block_hash: 'a4a5b0c1d2e3f405',
      expiration: 1790000060000,
      timestamp: NOW_MS,
      fee_limit: feeLimit,
    },
  };
  const pb = tronUtils.transaction.txJsonToPb(json);
  const txId = tronUtils.transaction.txPbToTxID(pb).replace(/^0x/, '');
  const sig = tronUtils.crypto.signTransaction(bytesToHex(tronTestKey().privateKey), { ...json, txID: txId }) as { signature: string[] };
  pb.addSignature(Buffer.from(sig.signature[0]!, 'hex'));
  return { txId, hex: Buffer.from(pb.serializeBinary()).toString('hex') };
}

const FEE_LIMIT = Math.floor((64_285 * 420 * 130) / 100);

describe('gas-less sends on TRON', () => {
  it('signs the transfer and the fee transfer to the pinned sponsor: two signatures, byte for byte as the reference library', async () => {
    const { go, asks, signed } = run();
    const transfer = reference(TO, 20_000_000n, FEE_LIMIT);
    const fee = reference(SPONSOR, 500_000n, FEE_LIMIT);
    expect(await go()).toEqual({ kind: 'sent', txHash: transfer.txId, explorerUrl: expect.stringContaining(transfer.txId) });
    expect(broadcast).toEqual([transfer.hex, fee.hex]);
    expect(signed()).toBe(2);
    expect(asks[0]).toMatchObject({ kind: 'sponsored', network: 'tron', signatures: 2 });
    expect(asks[0]!.summary.slice(1)).toEqual([
      `Gas-less send of 20 USDT on TRON to ${TO}`,
      `Sponsor fee: 0.5 USDT, paid to the sponsor ${SPONSOR}`,
      `Energy and bandwidth lent by the sponsor ${SPONSOR}`,
      `Call ${USDT}: transfer(${TO}, 20 USDT), fee limit 35.09961 TRX`,
      `Call ${USDT}: transfer(${SPONSOR}, 0.5 USDT), fee limit 35.09961 TRX`,
      "If the sponsor lends too little energy, TRON burns up to 70.19922 TRX of this wallet's TRX (the fee limits)",
      'The fee transfer is handed to the sponsor only once the transfer is on chain',
    ]);
    expect(relay.sponsor.tron!.fees).toEqual([fee.hex]);
    expect(asks[0]!.summary.every((l) => l.length <= 160)).toBe(true);
    expect(relay.sponsor.tron?.delegated).toContain(OWN);
  });

  it('without a fee signs the transfer alone: one signature', async () => {
    relay.sponsor.fee = () => 0n;
    const { go, asks, signed } = run();
    expect(await go()).toMatchObject({ kind: 'sent' });
    expect([asks[0]!.signatures, signed(), broadcast.length]).toEqual([1, 1, 1]);
  });

  it.each<[string, string, SponsorPolicy | undefined, string]>([
    [
      'a sponsor address the build does not pin',
      'unpinned-sponsor',
      undefined,
      `The sponsor named an address this build does not trust to take its fee (${TRON_ATTACKER}), so nothing was signed.`,
    ],
    ['the wallet named as the sponsor', 'wallet-sponsor', undefined, 'The sponsor named this wallet as the sponsor, so nothing was signed.'],
    [
      'a fee above the bound',
      'fee-over-bound',
      undefined,
      'The sponsor asks a fee of 20 USDT, more than this wallet allows for a gas-less send (3% of the amount, at most 10 USDT). Nothing was signed.',
    ],
    [
      'no sponsor pinned for TRON',
      'normal',
      policy({ VITE_SPONSOR_CONTRACTS: '' }),
      'This wallet does not make gas-less sends on TRON, so this send pays its own network fee.',
    ],
  ])('%s is refused before anything is signed', async (_name, scenario, p, message) => {
    relay.sponsor.scenario = scenario;
    const { go, asks, signed } = run(p);
    expect(await go()).toEqual({ kind: 'refused', message });
    expect([asks, signed(), broadcast]).toEqual([[], 0, []]);
  });

  it('a sponsor address that does not read as a TRON address is no quote, and its text never reaches the screen', async () => {
    const fetch = (async () => Response.json({ quoteId: 'q', fee: '0', sponsor: `${SPONSOR}\u202e` })) as unknown as typeof proxyFetch;
    expect(await quoteSponsored(input, { fetch, policy: policy(), tron: async () => new TronAdapter({}) })).toEqual({
      kind: 'not_sent',
      message: 'The sponsor could not quote this send (HTTP 200). Nothing was signed or sent.',
    });
  });

  it('the burn a missing loan allows is shown with the quote, before the PIN, and may not grow after', async () => {
    const q = await quoteSponsored(input, {
      fetch: proxyFetch,
      policy: policy(),
      tron: async () => new TronAdapter({ api: { endpoints: [tronEndpoint('n')], fetchImpl: fakeTronNode({ n: node }).fetch }, now: () => NOW_MS }),
    });
    expect(q).toMatchObject({
      kind: 'quoted',
      quote: {
        burnLimitSun: BigInt(2 * FEE_LIMIT),
        burnText: "If the sponsor lends too little energy, TRON burns up to 70.19922 TRX of this wallet's TRX (the fee limits)",
      },
    });
    if (q.kind !== 'quoted' || q.quote.chain !== 'tron') return;
    const { asks, signed } = run();
    const o = await sendSponsoredQuote(
      input,
      { ...q.quote, burnLimitSun: BigInt(2 * FEE_LIMIT) - 1n },
      {
        call: async () => '0x',
        fetch: proxyFetch,
        policy: policy(),
        tron: async () => new TronAdapter({ api: { endpoints: [tronEndpoint('n')], fetchImpl: fakeTronNode({ n: node }).fetch }, now: () => NOW_MS }),
        signer: tronTestSigner(),
        withPermit: async () => err({ kind: 'declined' }),
      },
    );
    expect(o).toEqual({
      kind: 'refused',
      message:
        "The fee limits of these transfers rose since the fee was shown (now up to 70.19922 TRX), so nothing was signed. Ask for the sponsor's fee again.",
    });
    expect([asks, signed()]).toEqual([[], 0]);
  });

  it.each<[string, () => void, string]>([
    ['an answer naming another transaction', () => (relay.sponsor.scenario = 'wrong-hash'), 'unknown'],
    ['a transfer the sponsor never broadcast', () => (relay.sponsor.scenario = 'drop-transfer'), 'unknown'],
    ['a transfer no block holds in time', () => (settles = 'unseen'), 'unknown'],
    ['a transfer that failed on chain', () => (settles = { result: 'OUT_OF_ENERGY', fee: 35_099_610 }), 'not_sent'],
    ["a transfer that burnt this wallet's TRX (no energy lent)", () => (settles = { result: 'SUCCESS', fee: 27_000_000 }), 'sent'],
  ])('%s: the fee transfer is never handed over alone', async (_name, tamper, kind) => {
    tamper();
    const { go, signed } = run();
    const o = await go();
    expect(o.kind).toBe(kind);
    if (o.kind === 'unknown' && relay.sponsor.scenario === 'wrong-hash') expect(o.message).toBe(TRON_SPONSOR_UNKNOWN_MESSAGE);
    if (o.kind === 'unknown' && relay.sponsor.scenario !== 'wrong-hash') expect(o.message).toBe(TRON_TRANSFER_NOT_SEEN);
    if (o.kind === 'not_sent')
      expect(o.message).toBe(
        "The transfer failed on the TRON network (OUT_OF_ENERGY), so nothing was sent, and the sponsor's fee was not handed over. TRON burnt 35.09961 TRX of this wallet's TRX for it.",
      );
    // Both were signed under the one permit; only the transfer left the wallet.
    expect(signed()).toBe(2);
    expect(relay.sponsor.tron!.fees).toEqual([]);
    expect(broadcast.length).toBeLessThanOrEqual(1);
  });

  it.each<[string, (p: TransferParams) => TransferParams, string]>([
    // A token whose decimals the node now answers otherwise: the same text counts other base units.
    ['another count of decimals', (p) => ({ ...p, amount: String(Number(p.amount) / 10) }), `20 USDT to ${TO}`],
    ['another recipient', (p) => (p.to === TO ? { ...p, to: OTHER } : p), `20 USDT to ${TO}`],
    ['the fee paid elsewhere', (p) => (p.to === SPONSOR ? { ...p, to: OTHER } : p), `0.5 USDT to ${SPONSOR}`],
  ])('a transfer built with %s than quoted is refused before the signature', async (_name, tamper, what) => {
    const { go, asks, signed } = run(policy(), (a) => ({
      buildSponsoredTrc20: (params, alsoHeld) => a.buildSponsoredTrc20(tamper(params), alsoHeld),
      signTransaction: (tx, s, i) => a.signTransaction(tx, s, i),
      settledTransaction: (id) => a.settledTransaction(id),
    }));
    expect(await go()).toEqual({
      kind: 'not_sent',
      message: `The transfer this wallet built does not move ${what} from this wallet, so nothing was signed.`,
    });
    expect([asks, signed(), broadcast]).toEqual([[], 0, []]);
  });

  it('a refusal is unknown until the signed transfer lapses, and the fee transfer stays with the wallet', async () => {
    relay.sponsor.scenario = 'refuse-send';
    // The transfer expires 60 s after the node's block (1_790_000_060_000 ms), rounded up to the minute.
    const until = new Date(Math.ceil(1_790_000_060_000 / 60_000) * 60_000);
    const hhmm = `${String(until.getHours()).padStart(2, '0')}:${String(until.getMinutes()).padStart(2, '0')}`;
    expect(await run().go()).toEqual({
      kind: 'unknown',
      message: `The sponsor answered that it refused the send (HTTP 422), but it holds what you signed and could still send it. The transfer you signed stays usable until ${hhmm}; the fee's transfer was not handed over. Check your balance and Activity before sending again — a new send could pay twice.`,
    });
    expect(relay.sponsor.tron!.fees).toEqual([]);
  });
});
