import { describe, expect, it } from 'vitest';
import type { z } from '../../core/zod';
import type { ZeroXQuoteSchema } from '../../relay/schemas';
import { zeroXIntegratorFeeBps, zeroXMinimumRaw } from './zerox';

const BUY = '0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48';
const SELL = '0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee';

function answer(fees: z.infer<typeof ZeroXQuoteSchema>['fees'], buyAmount = '997000', sellAmount = '1000000'): z.infer<typeof ZeroXQuoteSchema> {
  return { buyAmount, sellAmount, sellToken: SELL, buyToken: BUY, fees, transaction: { to: '0x', data: '0x' } };
}

describe('0x minimum received', () => {
  it.each([
    [undefined, 990000n],
    ['995000', 990000n],
    ['980000', 980000n],
  ])('buy 1,000,000 at 100 bps with minBuyAmount %s gives %d', (min, want) => {
    expect(zeroXMinimumRaw('1000000', 100, min)).toBe(want);
  });
});

describe('0x integrator fee', () => {
  it.each([
    ['in the buy token', { integratorFee: { amount: '3000', token: BUY } }, 30n],
    ['in the sell token (case ignored)', { integratorFee: { amount: '3000', token: SELL.toUpperCase().replace('0X', '0x') } }, 30n],
    ['with the 0x fee in the same token', { integratorFee: { amount: '3000', token: BUY }, zeroExFee: { amount: '1000000', token: BUY } }, 15n],
    ['none', null, 0n],
  ] as const)('%s', (_name, fees, want) => {
    expect(zeroXIntegratorFeeBps(answer(fees))).toBe(want);
  });
});
