import { describe, expect, it } from 'vitest';
import { displayAmount, formatRawAmount, formatUnits, parseUnitsExact, parseUnitsTruncating, readExactUnits, sendUnits } from './amounts';
import { WalletErrorCode } from '../errors/walletError';

describe('parseUnitsTruncating', () => {
  it.each([
    ['1.239', 2, 123n],
    ['1.999999', 2, 199n],
    ['0', 18, 0n],
    ['1', 18, 10n ** 18n],
    ['.5', 6, 500_000n],
    ['5.', 6, 5_000_000n],
    ['000123.4500', 4, 1_234_500n],
    ['1.5', 0, 1n],
    ['123456789012345678901234567890.123456789012345678', 18, 123456789012345678901234567890123456789012345678n],
    ['0.000000000000000000000001', 24, 1n],
    ['0.0000000000000000000000019', 24, 1n],
  ])('%s with %i decimals is %s', (text, decimals, want) => {
    expect(parseUnitsTruncating(text, decimals)).toBe(want);
  });

  it.each([
    ['', 6],
    ['.', 6],
    ['1.2.3', 6],
    ['-1', 6],
    ['+1', 6],
    [' 1', 6],
    ['1 ', 6],
    ['1e3', 6],
    ['1,5', 6],
    ['0x10', 6],
    ['١', 6],
    ['1', -1],
    ['1', 1.5],
    ['1', Number.NaN],
    ['1', 78],
  ])('%j with %s decimals is null', (text, decimals) => {
    expect(parseUnitsTruncating(text, decimals)).toBeNull();
  });
});

describe('formatRawAmount', () => {
  it.each([
    [0n, 18, '0'],
    [1n, 18, '0.000000000000000001'],
    [10n ** 18n, 18, '1'],
    [1_500_000n, 6, '1.5'],
    [1_234_500n, 4, '123.45'],
    ['120', 0, '120'],
    ['000120', 2, '1.2'],
    [-1_500_000n, 6, '-1.5'],
    [123456789012345678901234567890123456789012345678n, 18, '123456789012345678901234567890.123456789012345678'],
  ])('%s with %i decimals is %s', (raw, decimals, want) => {
    expect(formatRawAmount(raw, decimals)).toBe(want);
  });

  it('round-trips with parseUnitsTruncating', () => {
    for (const text of ['0.1', '42', '3.14159', '0.000001']) expect(formatRawAmount(parseUnitsTruncating(text, 9)!, 9)).toBe(text);
  });

  it.each([['1.5'], ['abc'], [''], ['1e5']])('refuses %j', (raw) => {
    expect(() => formatRawAmount(raw, 6)).toThrow('Not an integer amount');
  });

  it('refuses invalid decimals', () => {
    expect(() => formatRawAmount(1n, -1)).toThrow('Invalid decimals');
  });
});

describe('formatUnits', () => {
  it.each([
    ['1500000', 6, '1.5'],
    ['5', 3, '0.005'],
    ['1000', 3, '1'],
    ['12a', 3, '0'],
    ['42', 0, '42'],
    ['', 2, '0'],
    ['7', -1, '0'],
    ['123456789012345678901234567890', 18, '123456789012.34567890123456789'],
    // Where it differs from formatRawAmount: no sign or blanks, digits placed as given, decimals cut, up to a byte's worth.
    ['-5', 2, '0'],
    [' 5', 2, '0'],
    ['0012', 2, '00.12'],
    ['007', 0, '007'],
    ['1234', 2.9, '12.34'],
    ['1', Number.NaN, '0'],
    ['1', Infinity, '0'],
    ['25', 100, `0.${'0'.repeat(98)}25`],
    ['1', 255, `0.${'0'.repeat(254)}1`],
    // A provider's decimals beyond any token's are unreadable, not a billion-character text.
    ['1', 256, '0'],
    ['1', 1e9, '0'],
  ])('formatUnits(%j, %d) = %j', (raw, d, out) => {
    expect(formatUnits(raw, d)).toBe(out);
  });
});

describe('exact amounts', () => {
  it.each([
    ['1.5', 6, 1_500_000n],
    ['1.500000000', 6, 1_500_000n],
    ['.000001', 6, 1n],
    ['7', 0, 7n],
    ['7.0', 0, 7n],
  ])('%s with %i decimals is %s', (text, decimals, want) => {
    expect(parseUnitsExact(text, decimals)).toBe(want);
  });

  it.each([
    ['1.0000001', 6, 'too_precise'],
    ['1.5', 0, 'too_precise'],
    ['1e3', 6, 'not_a_number'],
    ['1E-3', 6, 'not_a_number'],
    ['.', 6, 'not_a_number'],
    ['-1', 6, 'not_a_number'],
    ['1,5', 6, 'not_a_number'],
  ])('%s with %i decimals is refused as %s', (text, decimals, problem) => {
    expect(readExactUnits(text, decimals)).toEqual({ ok: false, problem });
  });

  it('a builder refuses an over-precise amount with the sentence shown, never a cut amount', () => {
    const read = (amount: string) => {
      try {
        return sendUnits(amount, { decimals: 6, symbol: 'USDT', chain: 'tron', max: 10n ** 12n });
      } catch (e) {
        return e as { code: string; details: { userMessage: string } };
      }
    };
    expect(read(' 2.5 ')).toBe(2_500_000n);
    expect(read('2.5000001')).toMatchObject({
      code: WalletErrorCode.INVALID_AMOUNT,
      details: { userMessage: 'USDT has 6 decimal places: enter at most 6 digits after the point.' },
    });
    expect(read('2e6')).toMatchObject({ details: { userMessage: 'Enter the amount as a number, for example 1.5.' } });
    expect(read('0.000000')).toMatchObject({ details: { userMessage: 'Enter an amount above zero.' } });
    expect(read('1000000.000001')).toMatchObject({ details: { userMessage: 'The amount is larger than a USDT transfer can carry.' } });
  });
});

describe('displayAmount', () => {
  it.each([
    ['10000', '10000'],
    ['0.0015', '0.0015'],
    ['1.23456789', '1.23456'],
    ['12345.678912', '12345.67'],
    ['0.000000123456789', '0.000000123456'],
    ['2.10000', '2.1'],
    ['not a number', 'not a number'],
  ])('%s reads as %s', (full, shown) => {
    expect(displayAmount(full)).toBe(shown);
  });
});
