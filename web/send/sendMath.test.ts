import { describe, expect, it, vi } from 'vitest';
import type { TransferParams, UnsignedTransaction } from '../chains/chainAdapter';
import { err, ok } from '../core/errors/result';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import { buildSend } from './buildSend';
import { maxAfterShortfall, maxSendableRaw, sendTotals, toRaw } from './sendMath';

describe('send arithmetic', () => {
  it.each([
    // spendable, fee, paysFee, max
    [10n ** 18n, 21_000n * 3_000_000_000n, true, 10n ** 18n - 63_000_000_000_000n],
    [5n, 6n, true, 0n],
    [5n, 5n, true, 0n],
    [1_000_000n, 10n ** 17n, false, 1_000_000n],
  ])('max of %s with fee %s (same coin: %s) is %s', (spendableRaw, feeRaw, paysFee, max) => {
    expect(maxSendableRaw({ spendableRaw, feeRaw, paysFee })).toBe(max);
  });

  it('totals add the fee only in the same coin, and say when the balance is short', () => {
    expect(sendTotals({ amountRaw: 90n, feeRaw: 10n, spendableRaw: 100n, paysFee: true })).toEqual({ totalRaw: 100n, short: false });
    expect(sendTotals({ amountRaw: 91n, feeRaw: 10n, spendableRaw: 100n, paysFee: true })).toEqual({ totalRaw: 101n, short: true });
    expect(sendTotals({ amountRaw: 100n, feeRaw: 10n, spendableRaw: 100n, paysFee: false })).toEqual({ totalRaw: null, short: false });
  });

  it('reads decimals by cutting, never rounding, and with no floating point', () => {
    expect(toRaw('0.1', 18)).toBe(100_000_000_000_000_000n);
    expect(toRaw('0.1234567', 6)).toBe(123_456n);
    expect(toRaw('123456789012345678901234.5', 2)).toBe(12345678901234567890123450n);
    expect(toRaw('1e3', 6)).toBeNull();
  });

  it('a Max shortfall lowers the amount by exactly what is missing', () => {
    expect(maxAfterShortfall(1000n, 1300n, 1200n)).toBe(900n);
    expect(maxAfterShortfall(100n, 300n, 100n)).toBeNull();
    expect(maxAfterShortfall(100n, 100n, 200n)).toBeNull();
  });
});

describe('buildSend', () => {
  const unsigned: UnsignedTransaction = { networkId: 'bitcoin', raw: {}, estimatedFee: '0.00000300', estimatedFeeRaw: '300' };
  const short = new WalletError('short', WalletErrorCode.INSUFFICIENT_FUNDS, 'bitcoin', undefined, { required: '100300', available: '100000' });
  const params: TransferParams = { from: 'a', to: 'b', amount: '0.001' };

  it('after Max, one rebuild with the amount less the missing fee', async () => {
    const build = vi.fn().mockResolvedValueOnce(err(short)).mockResolvedValueOnce(ok(unsigned));
    const r = await buildSend({ buildTransaction: build }, params, { decimals: 8, max: true });
    expect(r.ok && r.value.amount).toBe('0.000997');
    expect(build).toHaveBeenCalledTimes(2);
    expect(build.mock.calls[1]![0].amount).toBe('0.000997');
  });

  it('a typed amount that is short is answered as it is', async () => {
    const build = vi.fn().mockResolvedValue(err(short));
    const r = await buildSend({ buildTransaction: build }, params, { decimals: 8, max: false });
    expect(!r.ok && r.error).toBe(short);
    expect(build).toHaveBeenCalledTimes(1);
  });
});
