import { describe, expect, it } from 'vitest';
import { isEvmAddress } from '../chains/evm/encoding';
import { BATCH_MAX_ROWS, batchTotalRaw, parseBatchCsv, recipientKey } from './batchCsv';
import { createAdapter as utxo } from '../chains/utxo';

const A = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const B = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const C = '0xb6716976A3ebe8D39aCEB04372f22Ff8e6802D7A';
const rules = { decimals: 6, symbol: 'USDC', validateAddress: (a: string) => isEvmAddress(a), sameKey: (a: string) => a.toLowerCase() };

describe('parseBatchCsv', () => {
  it.each([
    [
      'plain rows',
      `${A},1\n${B},2.5`,
      [
        [1, A, '1'],
        [2, B, '2.5'],
      ],
    ],
    [
      'header, CRLF, blank lines and a byte order mark',
      `\uFEFFrecipient,amount\r\n\r\n${A},1.50\r\n\r\n${B},0.000001\r\n`,
      [
        [3, A, '1.5'],
        [5, B, '0.000001'],
      ],
    ],
    [
      'quoted fields with spaces and a trailing empty column',
      `"${A}", "3"\n " ${B} ",4,\n`,
      [
        [1, A, '3'],
        [2, B, '4'],
      ],
    ],
    [
      'a header with a unit and leading zeros in amounts',
      `Address,Amount (USDC)\n${A},007.10\n${C},.5`,
      [
        [2, A, '7.1'],
        [3, C, '0.5'],
      ],
    ],
  ])('%s', (_name, text, want) => {
    const r = parseBatchCsv(text, rules);
    expect(r.fileError).toBeNull();
    expect(r.errors).toEqual([]);
    expect(r.rows.map((x) => [x.line, x.recipient, x.amount])).toEqual(want);
  });

  it('a quoted field keeps an escaped quote, and a broken quote is the file error', () => {
    const seen: string[] = [];
    const r = parseBatchCsv(`"a""b",1`, { ...rules, validateAddress: (a) => (seen.push(a), false) });
    expect(seen).toContain('a"b');
    expect(parseBatchCsv(`"${A},1\n${B},2`, rules).fileError).toMatch(/never closed/);
    expect(parseBatchCsv(`"${A}"x,1`, rules).fileError).toMatch(/after a closing quote/);
  });

  it.each([
    ['a bad amount', `${A},1,5`, 1, /two fields/],
    ['a thousands separator', `${A},"1,500"`, 1, /not an amount/],
    ['a negative amount', `${A},-1`, 1, /not an amount/],
    ['an exponent', `${A},1e3`, 1, /not an amount/],
    ['an exponent with a fraction', `${A},2.5E-2`, 1, /not an amount/],
    ['zero', `${A},0.000`, 1, /above zero/],
    ['more decimals than the token has', `${A},0.0000001`, 1, /6 decimal places/],
    ['a bad address', `0x9858EfFD232B4033E47d90003D41EC34EcaEda95,1`, 1, /not a valid address/],
    ['a missing amount', `${A},`, 1, /missing/],
    ['a duplicate recipient in another case', `${A},1\n${A.toLowerCase()},2`, 2, /Line 1 already pays/],
  ])('%s is reported on its line and keeps the row out', (_name, text, line, message) => {
    const r = parseBatchCsv(text, rules);
    expect(r.errors).toHaveLength(1);
    expect(r.errors[0]!.line).toBe(line);
    expect(r.errors[0]!.message).toMatch(message);
    expect(r.rows.some((x) => x.line === line)).toBe(false);
  });

  it('every wrong row is reported, not only the first', () => {
    const r = parseBatchCsv(`${A},x\n${B},1\nnope,2\n${B},3`, rules);
    expect(r.errors.map((e) => e.line)).toEqual([1, 3, 4]);
    expect(r.rows.map((x) => x.line)).toEqual([2]);
  });

  it('an empty file and one over the row cap are refused whole', () => {
    expect(parseBatchCsv('\uFEFF\n\n', rules).fileError).toMatch(/no rows/);
    expect(parseBatchCsv('recipient,amount\n', rules).fileError).toMatch(/no rows/);
    const many = Array.from({ length: BATCH_MAX_ROWS + 1 }, () => `${A},1`).join('\n');
    const r = parseBatchCsv(many, rules);
    expect(r.fileError).toMatch(new RegExp(`at most ${BATCH_MAX_ROWS}`));
    expect(r.rows).toEqual([]);
  });

  it('sums amounts exactly in base units', () => {
    const r = parseBatchCsv(`${A},0.1\n${B},0.2\n${C},123456789.123456`, rules);
    expect(batchTotalRaw(r.rows)).toBe(123456789_423456n);
  });

  it('two spellings of one bech32 address are one recipient; base58 keeps its case', () => {
    const btc = utxo('bitcoin' as never);
    const lower = 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq';
    const p2pkh = '1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2';
    const btcRules = { decimals: 8, symbol: 'BTC', validateAddress: (a: string) => btc.validateAddress(a), sameKey: (a: string) => recipientKey('bitcoin', a) };
    expect(btc.validateAddress(lower.toUpperCase())).toBe(true);
    const r = parseBatchCsv(`${lower},0.1\n${lower.toUpperCase()},0.2\n${p2pkh},0.3`, btcRules);
    expect(r.errors).toEqual([{ line: 2, message: 'Line 1 already pays this recipient. Put each recipient on one line.' }]);
    expect(recipientKey('bitcoin', p2pkh)).toBe(p2pkh);
  });
});
