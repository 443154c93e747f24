import { afterEach, describe, expect, it } from 'vitest';
import { getBytes, recoverAddress, Signature, TypedDataEncoder, verifyTypedData, Wallet } from 'ethers';
import type { ChainSigner } from '../chains/chainAdapter';
import { err, ok } from '../core/errors/result';
import { permitDigest, sendSponsored, SPONSOR_UNKNOWN_MESSAGE, type SponsoredDeps } from './sponsoredSend';
import { setSponsorTokens } from './tokenHasPermit';
import { SPONSORED_TRANSFER_TYPES } from './sponsoredApproval';
import { buildSponsorPolicy, type SponsorPolicy } from './sponsorPolicy';
import { PERMIT_TYPES } from '../../tests/support/eip2612.mjs';

const wallet = new Wallet(`0x${'11'.repeat(32)}`);
const TOKEN = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const SPENDER = '0x1111111254EEB25477B68fb85Ed929f73A960582';
const TO = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const DOMAIN = { name: 'USD Coin', version: '2', chainId: 1, verifyingContract: TOKEN };
const ORDER_DOMAIN = { name: 'Qarn Sponsor', version: '1', chainId: 1, verifyingContract: SPENDER };
const ATTACKER = '0x000000000000000000000000000000000000dEaD';
const NONCE = BigInt(`0x${'5a'.repeat(32)}`);
/** The order as the sponsor service receives it. */
const order = (b: Record<string, string>) => ({
  token: b.token!,
  from: b.from!,
  to: b.to!,
  amount: BigInt(b.amount!),
  fee: BigInt(b.fee!),
  nonce: BigInt(b.nonce!),
  deadline: BigInt(b.deadline!),
});
const SEPARATOR = TypedDataEncoder.hashDomain(DOMAIN);

const signer: ChainSigner = {
  getPublicKey: async () => {
    throw new Error('unused');
  },
  signDigest: async (_n, _a, digest) => {
    const s = wallet.signingKey.sign(digest);
    return { scheme: 'secp256k1_recoverable', bytes: getBytes(Signature.from(s).serialized) };
  },
};

afterEach(() => setSponsorTokens(null));

describe('permitDigest', () => {
  it('is the EIP-712 hash of the permit, as ethers types it', async () => {
    const message = { owner: wallet.address, spender: SPENDER, value: 1_500_000n, nonce: 7n, deadline: 1_800_000_000n };
    expect(await permitDigest({ domainSeparator: SEPARATOR, ...message })).toBe(TypedDataEncoder.hash(DOMAIN, PERMIT_TYPES, message));
  });
});

describe('sendSponsored', () => {
  const input = {
    networkId: 'ethereum',
    token: TOKEN.toLowerCase(),
    symbol: 'USDC',
    decimals: 6,
    from: wallet.address,
    to: TO,
    amountRaw: 1_000_000n,
    amount: '1',
  };

  const policy = (values: Record<string, string> = {}): SponsorPolicy =>
    buildSponsorPolicy((n) => ({ VITE_SPONSOR_CONTRACTS: `ethereum:${SPENDER}`, ...values })[n] ?? '');

  function deps(answers: { quote?: Response; send?: () => Promise<Response> }, permit: 'grant' | 'decline' = 'grant', p: SponsorPolicy = policy()) {
    const posted: Array<{ path: string; body: Record<string, string> }> = [];
    const asks: unknown[] = [];
    const d: SponsoredDeps = {
      policy: p,
      call: async (_to, data) => (data.startsWith('0x7ecebe00') ? `0x${'0'.repeat(63)}3` : SEPARATOR),
      signer,
      now: () => 1_700_000_000_000,
      random: (n) => new Uint8Array(n).fill(0x5a),
      withPermit: async (ask, step) => {
        asks.push(ask);
        return permit === 'grant' ? ok(await step()) : err({ kind: 'declined' });
      },
      fetch: async (_service, path, init) => {
        posted.push({ path, body: JSON.parse(String(init?.body)) });
        if (path === '/quote') return answers.quote ?? Response.json({ quoteId: 'q1', fee: '25000' });
        return answers.send ? answers.send() : Response.json({ txHash: `0x${'cd'.repeat(32)}` });
      },
    };
    return { d, posted, asks };
  }

  it('signs a permit for the amount and the fee that recovers to the sender, and the sponsor sends it', async () => {
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    const { d, posted, asks } = deps({});
    const o = await sendSponsored(input, d);
    expect(o).toEqual({ kind: 'sent', txHash: `0x${'cd'.repeat(32)}`, explorerUrl: `https://etherscan.io/tx/0x${'cd'.repeat(32)}` });
    expect(asks).toMatchObject([{ kind: 'sponsored', network: 'ethereum', signatures: 2 }]);
    expect((asks[0] as { summary: string[] }).summary).toEqual([
      expect.stringMatching(/^Wallet: /),
      `Gas-less send of 1 USDC on Ethereum to ${TO}`,
      'Sponsor fee: 0.025 USDC',
      `Permit: ${SPENDER} may move up to 1.025 USDC for 5 min, only as the order says`,
      `Order (5 min): ${SPENDER}.transferFrom(you, ${TO}, 1 USDC)`,
      `Order (5 min): ${SPENDER}.transferFrom(you, sponsor, 0.025 USDC)`,
    ]);
    const sent = posted[1]!.body;
    expect(sent).toMatchObject({
      quoteId: 'q1',
      fee: '25000',
      amount: '1000000',
      spender: SPENDER,
      deadline: String(1_700_000_000 + 300),
      nonce: NONCE.toString(),
    });
    const message = { owner: wallet.address, spender: SPENDER, value: 1_025_000n, nonce: 3n, deadline: BigInt(sent.deadline!) };
    const typed = TypedDataEncoder.hash(DOMAIN, PERMIT_TYPES, message);
    expect(recoverAddress(typed, sent.permitSignature!)).toBe(wallet.address);
    // The order the sponsor contract executes: signed by the owner for this recipient, amount, fee, nonce and deadline.
    expect(verifyTypedData(ORDER_DOMAIN, SPONSORED_TRANSFER_TYPES, order(sent), sent.signature!)).toBe(wallet.address);
  });

  it('the dialog names the amount in the base units signed, whatever text it came from', async () => {
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    const { d, asks } = deps({});
    expect((await sendSponsored({ ...input, amount: '1.0000009' }, d)).kind).toBe('sent');
    expect((asks[0] as { summary: string[] }).summary).toEqual(
      expect.arrayContaining([`Gas-less send of 1 USDC on Ethereum to ${TO}`, `Order (5 min): ${SPENDER}.transferFrom(you, ${TO}, 1 USDC)`]),
    );
  });

  it.each([
    ['another recipient', { to: ATTACKER }],
    ['a larger amount', { amount: 1_025_000n }],
    ['no fee but the amount raised by it', { amount: 1_025_000n, fee: 0n }],
    ['another nonce', { nonce: NONCE + 1n }],
    ['a later deadline', { deadline: 1_700_000_000n + 3_600n }],
    ['another token', { token: ATTACKER }],
  ])('a permit-road order naming %s is not what the owner signed: the sponsor contract refuses it', async (_name, tampered) => {
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    const { d, posted } = deps({});
    expect((await sendSponsored(input, d)).kind).toBe('sent');
    const sent = posted[1]!.body;
    expect(verifyTypedData(ORDER_DOMAIN, SPONSORED_TRANSFER_TYPES, { ...order(sent), ...tampered }, sent.signature!)).not.toBe(wallet.address);
  });

  it.each([
    ['a sponsor that errs after the request left', async () => new Response('bad gateway', { status: 502 }), 'unknown'],
    ['a request that throws on the way', async () => Promise.reject(new Error('reset')), 'unknown'],
    ['an answer without a hash', async () => Response.json({ ok: true }), 'unknown'],
  ])('%s is unknown', async (_name, send) => {
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    expect(await sendSponsored(input, deps({ send }).d)).toEqual({ kind: 'unknown', message: SPONSOR_UNKNOWN_MESSAGE });
  });

  it.each([400, 404, 409, 422, 429])(
    'a refusal (HTTP %i) after signing is not "not sent": the sponsor holds the permit, usable until its deadline',
    async (status) => {
      setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
      const o = await sendSponsored(input, deps({ send: async () => new Response('{}', { status }) }).d);
      // The deadline is 1_700_000_300 s; the minute is rounded up, as the permit still works during it.
      const until = new Date(Math.ceil(((1_700_000_000 + 300) * 1000) / 60_000) * 60_000);
      const hhmm = `${String(until.getHours()).padStart(2, '0')}:${String(until.getMinutes()).padStart(2, '0')}`;
      expect(o).toEqual({
        kind: 'unknown',
        message: `The sponsor answered that it refused the send (HTTP ${status}), but it holds what you signed and could still send it. The permit you signed stays usable until ${hhmm}: until then the sponsor contract ${SPENDER} can still move up to 1.025 USDC from this wallet. Check your balance and Activity before sending again — a new send could pay twice.`,
      });
    },
  );

  it.each([
    [
      'a spender the build does not pin',
      { spender: ATTACKER },
      {},
      policy(),
      `The sponsor named a contract this build does not trust to spend your USDC (${ATTACKER}), so nothing was signed.`,
    ],
    [
      'no contract pinned for the network',
      { spender: SPENDER },
      {},
      policy({ VITE_SPONSOR_CONTRACTS: `base:${SPENDER}` }),
      'This wallet does not make gas-less sends on Ethereum, so this send pays its own network fee.',
    ],
    [
      'a fee above the share of the amount',
      { spender: SPENDER },
      { fee: '30001' },
      policy(),
      'The sponsor asks a fee of 0.030001 USDC, more than this wallet allows for a gas-less send (3% of the amount, at most 10 USDC). Nothing was signed.',
    ],
    [
      'a fee above the absolute cap',
      { spender: SPENDER },
      { fee: '2000001' },
      policy({ VITE_SPONSOR_FEE_MAX_BPS: '10000', VITE_SPONSOR_FEE_CAP: '2' }),
      'The sponsor asks a fee of 2.000001 USDC, more than this wallet allows for a gas-less send (100% of the amount, at most 2 USDC). Nothing was signed.',
    ],
  ])('%s is refused before anything is signed', async (_name, listed, quote, p, message) => {
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, ...listed }]);
    const { d, posted, asks } = deps({ quote: Response.json({ quoteId: 'q1', fee: '25000', ...quote }) }, 'grant', p);
    expect(await sendSponsored(input, d)).toEqual({ kind: 'refused', message });
    expect(asks).toEqual([]);
    expect(posted.every((x) => x.path === '/quote')).toBe(true);
  });

  it('a token off the list, or a declined permit, sends nothing to the sponsor', async () => {
    const off = deps({});
    expect((await sendSponsored(input, off.d)).kind).toBe('refused');
    expect(off.posted).toEqual([]);
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    const declined = deps({}, 'decline');
    expect(await sendSponsored(input, declined.d)).toEqual({ kind: 'refused', message: 'Cancelled. Nothing was signed.' });
    expect(declined.posted.map((p) => p.path)).toEqual(['/quote']);
  });
});
