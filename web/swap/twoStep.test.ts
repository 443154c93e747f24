import { describe, expect, it } from 'vitest';
import { parseSwapMemo } from './thorchainSwap';
import { fromThorUnits } from './twoStep';

describe('THORChain memo limits as the two-step route reads them', () => {
  it.each([
    ['=:BTC.BTC:bc1qdest:990000/1/0:qa:15', 990000n],
    ['SWAP:e:0xdest/0xrefund:99e3', 99000n],
    ['s:b:bc1q', 0n],
    ['=:BTC.BTC:bc1q::', 0n],
  ])('%s has limit %d', (memo, limit) => expect(parseSwapMemo(memo)?.limit).toBe(limit));

  it.each([['add:BTC.BTC:x'], ['=::bc1q'], ['=:BTC.BTC:'], ['=:BTC.BTC:/refund'], ['=:BTC.BTC:x:1.5'], ['=:BTC.BTC:x:1e31'], ['=:BTC.BTC:x:1:aff:10/x']])(
    '%s is not a swap memo',
    (memo) => expect(parseSwapMemo(memo)).toBeNull(),
  );

  it('reads the refund address and the affiliate shares', () => {
    expect(parseSwapMemo('=:ETH.ETH:0xdest/0xrefund:0:a/b:10/5')).toMatchObject({ refundAddress: '0xrefund', affiliateBps: 15 });
  });

  it('converts 8-decimal units to the token, rounding down', () => {
    expect(fromThorUnits(123456789n, 6)).toBe(1234567n);
    expect(fromThorUnits(123456789n, 18)).toBe(1234567890000000000n);
    expect(fromThorUnits(5n, 8)).toBe(5n);
  });
});
