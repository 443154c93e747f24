import { describe, expect, it } from 'vitest';
import { z } from '../core/zod';
import { loadFixtures } from '../../tests/support/fake-relay/relay.mjs';
import {
  JupiterQuoteSchema,
  JupiterSwapSchema,
  LiFiQuoteSchema,
  safeParseOrThrow,
  StonFiQuoteSchema,
  SunSwapRouterSchema,
  ThorChainSwapQuoteSchema,
  ThorNodeSwapQuoteSchema,
  UintStringSchema,
  ZeroXNoLiquiditySchema,
  ZeroXQuoteSchema,
} from './schemas';
import { isConnectionTimedOutMessage, isConnectivityMessage } from './connectivityMessages';

describe('safeParseOrThrow', () => {
  const schema = z.object({ a: z.object({ b: z.array(UintStringSchema) }), c: z.string() });

  it('answers the value when it matches', () => {
    expect(safeParseOrThrow(schema, { a: { b: ['1'] }, c: 'x' }, 'test')).toEqual({ a: { b: ['1'] }, c: 'x' });
  });

  it('joins the issues with "; " and each path with "."', () => {
    expect(() => safeParseOrThrow(schema, { a: { b: ['1', '2.5'] }, c: 3 }, '0x quote')).toThrow(
      'Invalid 0x quote response: a.b.1: expected an integer amount; c: Invalid input: expected string, received number',
    );
  });
});

describe('UintStringSchema', () => {
  it.each([
    ['0', true],
    ['123456789012345678901234567890', true],
    ['', false],
    ['-1', false],
    ['1.0', false],
    ['1e18', false],
    [' 1', false],
    ['0x10', false],
  ])('%j -> %s', (v, ok) => {
    expect(UintStringSchema.safeParse(v).success).toBe(ok);
  });
});

describe('swap answer schemas', () => {
  const f = loadFixtures() as Record<string, unknown>;

  it('read the fake relay fixtures, keeping unknown fields where the quote is sent back', () => {
    expect(ZeroXQuoteSchema.parse(f['0x-quote']).buyAmount).toBe('998700000');
    expect(ZeroXNoLiquiditySchema.safeParse(f['0x-quote']).success).toBe(false);
    expect(ZeroXNoLiquiditySchema.safeParse({ liquidityAvailable: false }).success).toBe(true);
    expect(JupiterQuoteSchema.parse(f['jupiter-quote'])).toMatchObject({ contextSlot: 312000000, inputMint: expect.any(String) });
    expect(JupiterSwapSchema.parse(f['jupiter-swap']).swapTransaction).toMatch(/^AQ/);
    expect(LiFiQuoteSchema.parse(f['lifi-quote']).estimate.toAmount).toBe('998000000');
    expect(StonFiQuoteSchema.parse(f['stonfi-quote']).router.major_version).toBe(2);
    expect(ThorChainSwapQuoteSchema.parse(f['thorchain-swap-quote']).routes?.[0]?.memo).toMatch(/^=:ETH\.ETH:/);
    expect(ThorNodeSwapQuoteSchema.parse(f['thornode-quote']).expected_amount_out).toBe('25120000');
    expect(SunSwapRouterSchema.parse({ code: 0, data: [{ amountIn: '1', amountOut: 2.5, fee: 'kept' }] }).data?.[0]).toMatchObject({ fee: 'kept' });
  });

  it('refuse amounts that are not digit texts', () => {
    const bad = { ...(f['0x-quote'] as object), buyAmount: '1e9' };
    expect(() => safeParseOrThrow(ZeroXQuoteSchema, bad, '0x quote')).toThrow('Invalid 0x quote response: buyAmount: expected an integer amount');
    expect(() => safeParseOrThrow(ThorNodeSwapQuoteSchema, { ...(f['thornode-quote'] as object), memo: '' }, 'THORChain quote')).toThrow(
      /^Invalid THORChain quote response: memo: /,
    );
  });
});

describe('connectivity messages', () => {
  it.each([
    ['Secure connection to api.example failed', true],
    ['Could not resolve api.example', true],
    ['Could not connect to api.example', true],
    ['Connection to api.example timed out. Check your internet connection and try again.', true],
    ['Connection to the service timed out', true],
    ['Network request to api.example failed', true],
    ['Qarn refused to connect to 10.0.0.1: non_public_host', true],
    ['could not connect to api.example', false],
    ['Connection to api.example was reset', false],
    ['Invalid 0x quote response: buyAmount: expected an integer amount', false],
    [' Could not resolve api.example', false],
  ])('%j -> %s', (text, want) => {
    expect(isConnectivityMessage(text)).toBe(want);
  });

  it('knows the exact timed-out text', () => {
    expect(isConnectionTimedOutMessage('Connection to api.example timed out. Check your internet connection and try again.')).toBe(true);
    expect(isConnectionTimedOutMessage('Connection to the service timed out. Check your internet connection and try again.')).toBe(true);
    expect(isConnectionTimedOutMessage('Connection to api.example timed out.')).toBe(false);
    expect(isConnectionTimedOutMessage('Connection to api.example timed out. Check your internet connection and try again. (x)')).toBe(false);
  });
});
