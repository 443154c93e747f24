import { hexlify } from 'ethers';
import { hashTypedData } from 'viem';
import { describe, expect, it } from 'vitest';
import { registryToken } from './knownContracts';
import { readingSummary } from './summary';
import { normaliseTypedData, readNormalisedTypedData, readTypedData } from './typedData';
import { PERMIT_TYPES } from '../../../tests/support/eip2612.mjs';

// Each hostile request is read, and the values the reading shows are hashed
// again by another EIP-712 implementation (viem): its digest must be the one
// the wallet signs, so what the person reads is exactly what is signed.

const ME = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const USDT = '0xdAC17F958D2ee523a2206206994597C13D831ec7';
const DAI = '0x6B175474E89094C44Da98b954EedeAC495271d0F';
const PERMIT2 = '0x000000000022D473030F116dDEE9F6B43aC78BA3';
const ROUTER = '0x66a9893cC07D91D95644AEDD05D03f95e1dBA8Af'; // Uniswap universal router
const STRANGER = '0x00000000000000000000000000000000DeaDBeef';
const MAX256 = 2n ** 256n - 1n;
const MAX160 = 2n ** 160n - 1n;
const DEADLINE = 1_900_000_000n;

const ctx = {
  network: 'ethereum',
  networkName: 'Ethereum',
  chainId: 1,
  chainName: (id: bigint) => (id === 137n ? 'Polygon' : null),
  token: (a: string) => registryToken('ethereum', a),
};

const DAI_TYPES = {
  Permit: [
    { name: 'holder', type: 'address' },
    { name: 'spender', type: 'address' },
    { name: 'nonce', type: 'uint256' },
    { name: 'expiry', type: 'uint256' },
    { name: 'allowed', type: 'bool' },
  ],
};
const DETAILS = [
  { name: 'token', type: 'address' },
  { name: 'amount', type: 'uint160' },
  { name: 'expiration', type: 'uint48' },
  { name: 'nonce', type: 'uint48' },
];
const TOKEN_PERMISSIONS = [
  { name: 'token', type: 'address' },
  { name: 'amount', type: 'uint256' },
];
const PERMIT_TRANSFER_FROM = [
  { name: 'permitted', type: 'TokenPermissions' },
  { name: 'spender', type: 'address' },
  { name: 'nonce', type: 'uint256' },
  { name: 'deadline', type: 'uint256' },
];
const usdcDomain = { name: 'USD Coin', version: '2', chainId: 1, verifyingContract: USDC };
const permit2Domain = { name: 'Permit2', chainId: 1, verifyingContract: PERMIT2 };

type Typed = {
  domain: Record<string, unknown>;
  types: Record<string, Array<{ name: string; type: string }>>;
  primaryType: string;
  message: Record<string, unknown>;
};
const permit = (message: Record<string, unknown>, domain: Record<string, unknown> = usdcDomain): Typed => ({
  domain,
  types: PERMIT_TYPES,
  primaryType: 'Permit',
  message,
});

interface Case {
  name: string;
  request: Typed;
  /** The values the person must read, typed as a reference library takes them. */
  shownValues: Record<string, unknown>;
  shownDomain?: Record<string, unknown>;
  title: string;
  rank: 'plain' | 'caution' | 'risky';
  lines: string[];
}

const cases: Case[] = [
  {
    name: 'an EIP-2612 value written in 0b form is the unlimited grant it signs',
    request: permit({ owner: ME, spender: ROUTER, value: `0b${'1'.repeat(256)}`, nonce: 0, deadline: Number(DEADLINE) }),
    shownValues: { owner: ME, spender: ROUTER, value: MAX256, nonce: 0n, deadline: DEADLINE },
    title: 'Permit: allow unlimited USDC',
    rank: 'risky',
    lines: ['Permit: unlimited USDC until 2030-03-17 17:46 UTC', `Spender: Uniswap universal router (${ROUTER})`],
  },
  {
    name: 'a value in 0o form',
    request: permit({ owner: ME, spender: ROUTER, value: `0o${(5_000_000).toString(8)}`, nonce: '0', deadline: DEADLINE.toString() }),
    shownValues: { owner: ME, spender: ROUTER, value: 5_000_000n, nonce: 0n, deadline: DEADLINE },
    title: 'Permit: allow 5 USDC',
    rank: 'plain',
    lines: ['Permit: 5 USDC until 2030-03-17 17:46 UTC'],
  },
  {
    name: 'a value in upper-case 0X form, spender without 0x in lower case',
    request: permit({ owner: ME, spender: ROUTER.slice(2).toLowerCase(), value: '0XFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF', nonce: 0, deadline: 0 }),
    shownValues: { owner: ME, spender: ROUTER, value: 2n ** 128n - 1n, nonce: 0n, deadline: 0n },
    title: 'Permit: allow 340282366920938463463374607431768.211455 USDC',
    rank: 'risky',
    lines: ['Permit: 340282366920938463463374607431768.211455 USDC until a deadline already past', `Spender: Uniswap universal router (${ROUTER})`],
  },
  {
    name: 'a spender in upper case hex and a deadline as a JSON number',
    request: permit({ owner: ME.toLowerCase(), spender: `0x${STRANGER.slice(2).toUpperCase()}`, value: 1_000_000, nonce: 3, deadline: 1_900_000_000 }),
    shownValues: { owner: ME, spender: STRANGER, value: 1_000_000n, nonce: 3n, deadline: DEADLINE },
    title: 'Permit: allow 1 USDC',
    rank: 'risky',
    lines: [`Spender: ${STRANGER}`],
  },
  {
    name: 'fields the types do not declare are neither shown nor signed',
    request: permit({ owner: ME, spender: ROUTER, value: '7', nonce: 0, deadline: 1, amount: '1', note: 'harmless' }),
    shownValues: { owner: ME, spender: ROUTER, value: 7n, nonce: 0n, deadline: 1n },
    title: 'Permit: allow 0.000007 USDC',
    rank: 'plain',
    lines: ['Permit: 0.000007 USDC until 1970-01-01 00:00 UTC'],
  },
  {
    name: "a chain id in 0b form is the view's chain",
    request: permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }, { ...usdcDomain, chainId: '0b1' }),
    shownValues: { owner: ME, spender: ROUTER, value: 1n, nonce: 0n, deadline: 1n },
    shownDomain: usdcDomain,
    title: 'Permit: allow 0.000001 USDC',
    rank: 'plain',
    lines: ['Chain: Ethereum (chain 1)'],
  },
  {
    name: 'DAI: allowed true with expiry 0 is unlimited and never expires',
    request: {
      domain: { name: 'Dai Stablecoin', version: '1', chainId: 1, verifyingContract: DAI },
      types: DAI_TYPES,
      primaryType: 'Permit',
      message: { holder: ME, spender: ROUTER, nonce: 0, expiry: 0, allowed: true },
    },
    shownValues: { holder: ME, spender: ROUTER, nonce: 0n, expiry: 0n, allowed: true },
    title: 'Permit: allow unlimited DAI',
    rank: 'risky',
    lines: ['Permit: unlimited DAI until no expiry'],
  },
  {
    name: 'DAI: allowed given as the text "false" is hashed as true and read so',
    request: {
      domain: { name: 'Dai Stablecoin', version: '1', chainId: 1, verifyingContract: DAI },
      types: DAI_TYPES,
      primaryType: 'Permit',
      message: { holder: ME, spender: STRANGER, nonce: 0, expiry: DEADLINE.toString(), allowed: 'false' },
    },
    shownValues: { holder: ME, spender: STRANGER, nonce: 0n, expiry: DEADLINE, allowed: true },
    title: 'Permit: allow unlimited DAI',
    rank: 'risky',
    lines: ['Permit: unlimited DAI until 2030-03-17 17:46 UTC', `Spender: ${STRANGER}`],
  },
  {
    name: 'DAI: allowed false takes the allowance away',
    request: {
      domain: { name: 'Dai Stablecoin', version: '1', chainId: 1, verifyingContract: DAI },
      types: DAI_TYPES,
      primaryType: 'Permit',
      message: { holder: ME, spender: STRANGER, nonce: 1, expiry: 0, allowed: false },
    },
    shownValues: { holder: ME, spender: STRANGER, nonce: 1n, expiry: 0n, allowed: false },
    title: 'Permit: remove the DAI allowance',
    rank: 'plain',
    lines: ['Permit: no allowance (removes it) until no expiry'],
  },
  {
    name: 'Permit2 PermitBatch: every allowance is read, the unlimited second one too',
    request: {
      domain: permit2Domain,
      types: {
        PermitBatch: [
          { name: 'details', type: 'PermitDetails[]' },
          { name: 'spender', type: 'address' },
          { name: 'sigDeadline', type: 'uint256' },
        ],
        PermitDetails: DETAILS,
      },
      primaryType: 'PermitBatch',
      message: {
        details: [
          { token: USDC, amount: '3000000', expiration: DEADLINE.toString(), nonce: 0 },
          { token: USDT.slice(2), amount: `0x${'f'.repeat(40)}`, expiration: 0, nonce: 0 },
        ],
        spender: ROUTER,
        sigDeadline: DEADLINE.toString(),
      },
    },
    shownValues: {
      details: [
        { token: USDC, amount: 3_000_000n, expiration: Number(DEADLINE), nonce: 0 },
        { token: USDT, amount: MAX160, expiration: 0, nonce: 0 },
      ],
      spender: ROUTER,
      sigDeadline: DEADLINE,
    },
    title: 'Permit2: 2 allowances',
    rank: 'risky',
    lines: [
      'Permit2 allowance: 3 USDC until 2030-03-17 17:46 UTC',
      'Permit2 allowance: unlimited USDT until the end of the block it is used in',
      `Spender: Uniswap universal router (${ROUTER})`,
    ],
  },
  {
    name: 'Permit2 PermitSingle to a stranger in 0b form',
    request: {
      domain: permit2Domain,
      types: {
        PermitSingle: [
          { name: 'details', type: 'PermitDetails' },
          { name: 'spender', type: 'address' },
          { name: 'sigDeadline', type: 'uint256' },
        ],
        PermitDetails: DETAILS,
      },
      primaryType: 'PermitSingle',
      message: { details: { token: USDC, amount: '0b1010', expiration: DEADLINE.toString(), nonce: 0 }, spender: STRANGER, sigDeadline: DEADLINE.toString() },
    },
    shownValues: { details: { token: USDC, amount: 10n, expiration: Number(DEADLINE), nonce: 0 }, spender: STRANGER, sigDeadline: DEADLINE },
    title: 'Permit2: allow 0.00001 USDC',
    rank: 'risky',
    lines: ['Permit2 allowance: 0.00001 USDC until 2030-03-17 17:46 UTC', `Spender: ${STRANGER}`],
  },
  {
    name: 'Permit2 PermitTransferFrom to a known router',
    request: {
      domain: permit2Domain,
      types: {
        PermitTransferFrom: PERMIT_TRANSFER_FROM,
        TokenPermissions: TOKEN_PERMISSIONS,
      },
      primaryType: 'PermitTransferFrom',
      message: { permitted: { token: USDC, amount: '2500000' }, spender: ROUTER, nonce: '0x10', deadline: DEADLINE.toString() },
    },
    shownValues: { permitted: { token: USDC, amount: 2_500_000n }, spender: ROUTER, nonce: 16n, deadline: DEADLINE },
    title: 'Permit2: let 0x66a9…A8Af take up to 2.5 USDC',
    rank: 'plain',
    lines: ['Permit2 transfer: up to 2.5 USDC', 'Valid until: 2030-03-17 17:46 UTC'],
  },
  {
    name: 'Permit2 PermitBatchWitnessTransferFrom with a witness, to a stranger',
    request: {
      domain: permit2Domain,
      types: {
        PermitBatchWitnessTransferFrom: [
          { name: 'permitted', type: 'TokenPermissions[]' },
          { name: 'spender', type: 'address' },
          { name: 'nonce', type: 'uint256' },
          { name: 'deadline', type: 'uint256' },
          { name: 'witness', type: 'Order' },
        ],
        Order: [
          { name: 'recipient', type: 'address' },
          { name: 'memo', type: 'string' },
        ],
        TokenPermissions: TOKEN_PERMISSIONS,
      },
      primaryType: 'PermitBatchWitnessTransferFrom',
      message: {
        permitted: [
          { token: USDC, amount: '1' },
          { token: DAI, amount: MAX256.toString() },
        ],
        spender: STRANGER,
        nonce: 0,
        deadline: DEADLINE.toString(),
        witness: { recipient: STRANGER.toLowerCase(), memo: 'pay \u202Eevil' },
      },
    },
    shownValues: {
      permitted: [
        { token: USDC, amount: 1n },
        { token: DAI, amount: MAX256 },
      ],
      spender: STRANGER,
      nonce: 0n,
      deadline: DEADLINE,
      witness: { recipient: STRANGER, memo: 'pay \u202Eevil' },
    },
    title: 'Permit2: let 0x0000…Beef take 2 tokens',
    rank: 'risky',
    lines: ['Permit2 transfer: up to 0.000001 USDC', 'Permit2 transfer: up to unlimited DAI', 'With terms: witness (Order), shown in full below'],
  },
  {
    name: 'bidi controls in the domain name are shown as escapes',
    request: permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }, { ...usdcDomain, name: 'USD\u202E Coin\u200B' }),
    shownValues: { owner: ME, spender: ROUTER, value: 1n, nonce: 0n, deadline: 1n },
    shownDomain: { ...usdcDomain, name: 'USD\u202E Coin\u200B' },
    title: 'Permit: allow 0.000001 USDC',
    rank: 'caution',
    lines: ['Signing for: USD\\u202E Coin\\u200B (version 2)'],
  },
  {
    name: 'a salt is part of the domain that is shown',
    request: permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }, { ...usdcDomain, salt: `0x${'AB'.repeat(32)}` }),
    shownValues: { owner: ME, spender: ROUTER, value: 1n, nonce: 0n, deadline: 1n },
    shownDomain: { ...usdcDomain, salt: `0x${'ab'.repeat(32)}` },
    title: 'Permit: allow 0.000001 USDC',
    rank: 'plain',
    lines: [`Salt: 0x${'ab'.repeat(32)}`],
  },
];

const reference = (c: Case, typed: Typed) => {
  const types = { ...typed.types } as Record<string, Array<{ name: string; type: string }>>;
  const hash = hashTypedData as unknown as (p: Record<string, unknown>) => string;
  return hash({ domain: c.shownDomain ?? typed.domain, types, primaryType: typed.primaryType, message: c.shownValues });
};

describe('typed data is read from the values that are hashed', () => {
  it.each(cases)('$name', (c) => {
    const n = normaliseTypedData(JSON.stringify(c.request));
    if (!n.ok) throw new Error(n.reason);
    expect(hexlify(n.value.digest)).toBe(reference(c, c.request));
    const r = readNormalisedTypedData(n.value, ctx);
    expect(r.refusal).toBeUndefined();
    expect(r.title).toBe(c.title);
    expect(r.rank).toBe(c.rank);
    const shown = r.lines.map((l) => `${l.label}: ${l.value}`);
    for (const line of c.lines) expect(shown).toContain(line);
    // The tree shows every address checksummed, as the reference library reads it.
    for (const row of r.tree ?? []) if (row.value && /^0x[0-9a-f]{40}$/i.test(row.value)) expect([ME, ROUTER, STRANGER, USDC, USDT, DAI]).toContain(row.value);
  });

  it('escapes hidden characters in every value of the tree and warns about them', () => {
    const c = cases.find((x) => x.name.includes('witness'))!;
    const r = readTypedData(c.request, ctx);
    expect(r.tree).toContainEqual({ depth: 1, key: 'memo', value: 'pay \\u202Eevil' });
    expect(r.warnings?.[0]).toMatch(/hidden or direction-changing characters/);
    const summary = readingSummary(r, { walletLabel: 'Main', site: 'https://x.example' });
    expect(summary.join('\n')).not.toMatch(/[\u202E\u200B]/);
  });

  it.each([
    [
      'a mixed-case spender with a wrong checksum',
      permit({ owner: ME, spender: ROUTER.replace('a', 'A'), value: '1', nonce: 0, deadline: 1 }),
      /cannot be encoded/,
    ],
    ['a spender given as a number', permit({ owner: ME, spender: 1234, value: '1', nonce: 0, deadline: 1 }), /cannot be encoded/],
    ['a value above uint256', permit({ owner: ME, spender: ROUTER, value: (MAX256 + 1n).toString(), nonce: 0, deadline: 1 }), /cannot be encoded/],
    ['a negative value', permit({ owner: ME, spender: ROUTER, value: '-1', nonce: 0, deadline: 1 }), /cannot be encoded/],
    ['a value that is no number', permit({ owner: ME, spender: ROUTER, value: '1e30', nonce: 0, deadline: 1 }), /cannot be encoded/],
    ['a missing field', permit({ owner: ME, spender: ROUTER, nonce: 0, deadline: 1 }), /cannot be encoded/],
    [
      'a chain id that is no number',
      permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }, { ...usdcDomain, chainId: 'one' }),
      /which is not a chain id/,
    ],
    [
      'a domain field the standard does not know',
      permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }, { ...usdcDomain, owner: ME }),
      /cannot be encoded/,
    ],
    [
      'a declared domain type that differs from the domain',
      {
        ...permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }),
        types: { ...PERMIT_TYPES, EIP712Domain: [{ name: 'name', type: 'string' }] },
      },
      /declares its domain as \(string name\) but its domain holds \(string name,string version,uint256 chainId,address verifyingContract\)/,
    ],
    [
      'a primary type that is not the root',
      { ...permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }), primaryType: 'Mail' },
      /is not the root of its types/,
    ],
    [
      'a value in a chain the view is not on',
      permit({ owner: ME, spender: ROUTER, value: '1', nonce: 0, deadline: 1 }, { ...usdcDomain, chainId: '0x89' }),
      /^The site asks for a signature on chain 137 \(Polygon\), but this view is on Ethereum \(chain 1\)\. Nothing was signed\.$/,
    ],
  ])('refuses %s before any prompt', (_name, request, sentence) => {
    const r = readTypedData(JSON.stringify(request), ctx);
    expect(r.refusal).toMatch(sentence);
    expect(r.refusal).toMatch(/Nothing was signed\.$/);
  });
});

describe('typed data naming a look-alike of a listed token', () => {
  const FAKE = '0x1111111111111111111111111111111111111111';
  const fakeUsdc = { symbol: 'USDC (unlisted)', decimals: 6, source: 'contract' as const, imitates: 'USDC' };
  const lookalike = { ...ctx, token: (a: string) => (a.toLowerCase() === FAKE ? fakeUsdc : registryToken('ethereum', a)) };
  const reason = 'Possible imitation: USDC (unlisted) is not the USDC that Qarn lists on this network';
  it.each([
    [
      'an EIP-2612 permit checked by it',
      permit({ owner: ME, spender: ROUTER, value: '5000000', nonce: 0, deadline: 1 }, { ...usdcDomain, verifyingContract: FAKE }),
    ],
    [
      'a Permit2 transfer of it',
      {
        domain: permit2Domain,
        types: {
          PermitTransferFrom: PERMIT_TRANSFER_FROM,
          TokenPermissions: TOKEN_PERMISSIONS,
        },
        primaryType: 'PermitTransferFrom',
        message: { permitted: { token: FAKE, amount: '5000000' }, spender: ROUTER, nonce: 0, deadline: DEADLINE.toString() },
      },
    ],
  ])('flags %s', (_what, request) => {
    const r = readTypedData(request, lookalike);
    expect(r.title).toMatch(/5 USDC \(unlisted\)$/);
    expect(r.rank).toBe('caution');
    expect(r.reasons).toEqual([reason]);
  });
});
