import { describe, expect, it } from 'vitest';
import { positiveDecimal, readSendAmount, readTypedAmount, spendableOf, hasReserve, typedAmountProblemText } from './amountEntry';

describe('readTypedAmount', () => {
  it.each([
    ['', undefined, { kind: 'empty' }],
    [' . ', undefined, { kind: 'empty' }],
    ['5.', undefined, { kind: 'decimal', text: '5.' }],
    ['.5', undefined, { kind: 'decimal', text: '.5' }],
    ['1,500', undefined, { kind: 'invalid', problem: 'separator' }],
    ['1,5', undefined, { kind: 'decimal', text: '1.5' }],
    ['1,500', ',', { kind: 'decimal', text: '1.500' }],
    ['0,500', undefined, { kind: 'decimal', text: '0.500' }],
    ['0,500', ',', { kind: 'decimal', text: '0.500' }],
    ['1 500', undefined, { kind: 'invalid', problem: 'separator' }],
    ['1.500,25', undefined, { kind: 'invalid', problem: 'separator' }],
    ["1'000", undefined, { kind: 'invalid', problem: 'separator' }],
    ['abc', undefined, { kind: 'invalid', problem: 'not_a_number' }],
    ['1e-3', undefined, { kind: 'invalid', problem: 'exponent' }],
    ['1e3', undefined, { kind: 'invalid', problem: 'exponent' }],
    ['2.5E2', undefined, { kind: 'invalid', problem: 'exponent' }],
    ['1.25e+1', ',', { kind: 'invalid', problem: 'exponent' }],
    ['e5', undefined, { kind: 'invalid', problem: 'not_a_number' }],
    ['1e100', undefined, { kind: 'invalid', problem: 'not_a_number' }],
  ])('%j (separator %j)', (text, sep, expected) => {
    expect(readTypedAmount(text, sep ? { decimalSeparator: sep } : {})).toEqual(expected);
  });

  it('words its problems for either separator', () => {
    expect(typedAmountProblemText('separator', ',')).toBe('Use one comma as the decimal separator and no thousands separators, for example 1500 or 1,5.');
    expect(typedAmountProblemText('not_a_number')).toBe('Enter the amount as a number, for example 1.5.');
    expect(typedAmountProblemText('exponent')).toBe('Write the amount out in full, without an exponent, for example 1000 or 0.001.');
  });
});

describe('readSendAmount', () => {
  it('refuses a typed amount finer than the token, never cutting it', () => {
    expect(readSendAmount({ typed: '0.0000001', fiatMode: false, price: 2, decimals: 6 })).toMatchObject({
      amountToSend: '0',
      sendable: false,
      tooPrecise: true,
      roundsToZero: false,
      problem: null,
    });
    expect(readSendAmount({ typed: '1.23456789', fiatMode: false, price: 0, decimals: 6 })).toMatchObject({
      amountToSend: '0',
      sendable: false,
      tooPrecise: true,
    });
    expect(readSendAmount({ typed: '1.234567000', fiatMode: false, price: 0, decimals: 6 })).toMatchObject({
      amountToSend: '1.234567',
      sendable: true,
      tooPrecise: false,
    });
    expect(readSendAmount({ typed: '1.5', fiatMode: false, price: 0, decimals: 0 })).toMatchObject({ sendable: false, tooPrecise: true });
    expect(readSendAmount({ typed: '1e3', fiatMode: false, price: 0, decimals: 6 })).toMatchObject({ problem: 'exponent', sendable: false, amountToSend: '0' });
    expect(readSendAmount({ typed: '123456789012345678901.5', fiatMode: false, price: 0, decimals: 2 }).amountToSend).toBe('123456789012345678901.5');
  });

  it('converts fiat through the price, cutting without rounding; price 0 reads tokens', () => {
    expect(readSendAmount({ typed: '10', fiatMode: true, price: 3, decimals: 4 })).toMatchObject({ amountToSend: '3.3333', sendable: true });
    expect(readSendAmount({ typed: '1', fiatMode: true, price: 1e9, decimals: 18 }).amountToSend).toBe('0.000000001');
    expect(readSendAmount({ typed: '2', fiatMode: true, price: 0, decimals: 8 })).toMatchObject({ cryptoNumber: 2, amountToSend: '2' });
  });

  it('reports a problem and sends nothing', () => {
    expect(readSendAmount({ typed: '1,500', fiatMode: false, price: 1, decimals: 6 })).toMatchObject({
      problem: 'separator',
      amountToSend: '0',
      sendable: false,
      roundsToZero: false,
      typedNumber: 0,
    });
  });
});

describe('positiveDecimal, spendableOf and hasReserve', () => {
  it.each([
    ['007.100', '7.1'],
    ['0.000', null],
    ['1e5', null],
    [' 12 ', '12'],
    ['0.50', '0.5'],
    [undefined, null],
  ])('%j → %j', (t, r) => {
    expect(positiveDecimal(t)).toBe(r);
  });

  it('answers the spendable part of a reserved balance', () => {
    const xrp = {
      tokenId: 'xrp-xrp',
      symbol: 'XRP',
      balance: '15',
      balanceRaw: '15000000',
      reserve: { reserved: '10', reservedRaw: '10000000', spendable: '5', spendableRaw: '5000000' },
    };
    expect(spendableOf(xrp)).toBe('5');
    expect(hasReserve(xrp)).toBe(true);
    expect(spendableOf({ ...xrp, reserve: undefined })).toBe('15');
    expect(spendableOf(undefined)).toBe('0');
    expect(hasReserve({ ...xrp, reserve: { ...xrp.reserve, reservedRaw: '0' } })).toBe(false);
  });
});
