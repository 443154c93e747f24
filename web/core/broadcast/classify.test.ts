import { describe, expect, it } from 'vitest';
import { anyValue, maybe, maybeNumber, maybeString, objectOf, readFields, readObject } from './answerSchema';
import { dataText, fallbackVerdict, readJsonRpcError, reasonByCode, reasonByPattern } from './classify';

describe('lenient answer members', () => {
  const Shape = objectOf({ id: maybeString, code: maybeNumber, inner: maybe(objectOf({ hash: maybeString })), raw: anyValue });

  it.each<[string, unknown, unknown]>([
    ['members of their type', { id: 'a', code: 7, inner: { hash: 'h' }, raw: [1] }, { id: 'a', code: 7, inner: { hash: 'h' }, raw: [1] }],
    ['a member of the wrong type reads as absent', { id: 5, code: '7', inner: 'h' }, { id: undefined, code: undefined, inner: undefined }],
    ['an overflowing number is still a number', { code: Infinity }, { code: Infinity }],
    ['an array is an object with no named members', [{ id: 'a' }], {}],
    ['extra members are kept', { other: 1 }, { other: 1 }],
  ])('%s', (_name, value, expected) => {
    expect(readObject(Shape, value)).toStrictEqual(expected);
  });

  it('reads a value that is no object as one with no members, and says it is none', () => {
    for (const value of [undefined, null, 'text', 3, true]) {
      expect(readObject(Shape, value)).toBeUndefined();
      expect(readFields(Shape, value)).toStrictEqual({});
    }
  });
});

describe('JSON-RPC error member', () => {
  it.each<[string, unknown, ReturnType<typeof readJsonRpcError>]>([
    ['no error', { result: '0x1' }, null],
    ['a null error', { error: null }, null],
    ['an error that is a text', { error: 'boom' }, null],
    ['an answer that is no object', 'boom', null],
    [
      'code, message and data',
      { error: { code: -32000, message: 'm', data: { x: 1 } } },
      { code: -32000, message: 'm', data: { x: 1 }, raw: { code: -32000, message: 'm', data: { x: 1 } } },
    ],
    [
      'a code that is a text is no code; the message stays as sent',
      { error: { code: '5', message: 7 } },
      { code: undefined, message: 7, data: undefined, raw: { code: '5', message: 7 } },
    ],
    ['an array error has no members', { error: [] }, { code: undefined, message: undefined, data: undefined, raw: [] }],
  ])('%s', (_name, json, expected) => {
    expect(readJsonRpcError(json)).toStrictEqual(expected);
  });

  it('writes data as text: a string as it is, anything else as JSON, nothing for none', () => {
    expect([dataText(undefined), dataText('d'), dataText({ a: [1] }), dataText(null)]).toEqual(['', 'd', '{"a":[1]}', 'null']);
  });
});

describe('reason tables', () => {
  it('takes the first pattern that matches', () => {
    const table: ReadonlyArray<[RegExp, string]> = [
      [/fee too low/i, 'fee_too_low'],
      [/fee/i, 'other'],
    ];
    expect([reasonByPattern(table, 'Fee too low'), reasonByPattern(table, 'fee cap'), reasonByPattern(table, 'nonce')]).toEqual([
      'fee_too_low',
      'other',
      undefined,
    ]);
  });

  it('finds only the codes the table itself names', () => {
    const byName: Readonly<Record<string, string>> = { tx_bad_seq: 'nonce_conflict' };
    const byNumber: Readonly<Record<number, string>> = { 33: 'nonce_conflict' };
    expect(reasonByCode(byName, 'tx_bad_seq')).toBe('nonce_conflict');
    expect(reasonByCode(byNumber, 33)).toBe('nonce_conflict');
    for (const code of ['', 'constructor', 'toString', '__proto__', 'hasOwnProperty']) expect(reasonByCode(byName, code)).toBeUndefined();
    expect(reasonByCode(byNumber, Number.NaN)).toBeUndefined();
  });
});

describe('fallback verdict', () => {
  it.each<[number, ReturnType<typeof fallbackVerdict>]>([
    [500, { kind: 'ambiguous', detail: 'HTTP 500' }],
    [503, { kind: 'ambiguous', detail: 'HTTP 503' }],
    [499, { kind: 'unrecognized', nodeMessage: 'node text' }],
    [400, { kind: 'unrecognized', nodeMessage: 'node text' }],
    [200, { kind: 'unrecognized', nodeMessage: 'node text' }],
  ])('HTTP %i', (status, expected) => {
    expect(fallbackVerdict(status, 'node text')).toStrictEqual(expected);
  });

  it('keeps the detail a family gives for a server error', () => {
    expect(fallbackVerdict(502, 'm', 'HTTP 502: gateway')).toStrictEqual({ kind: 'ambiguous', detail: 'HTTP 502: gateway' });
  });
});
