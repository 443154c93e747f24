import { beforeEach, describe, expect, it } from 'vitest';
import { nativeSafe, nativeShows, visibleText } from './visibleText';

describe('the escaper', () => {
  it.each([
    ['plain text stays', 'Send 1 USDC to Bob', 'Send 1 USDC to Bob', false, false],
    ['a right-to-left override', 'invoice\u202Efdp.exe', 'invoice\\u202Efdp.exe', true, false],
    ['isolates and marks', '\u2067abc\u2069\u200E\u200F', '\\u2067abc\\u2069\\u200E\\u200F', true, false],
    ['zero-width space, joiner and the BOM', 'US\u200BD\u200DC\uFEFF', 'US\\u200BD\\u200DC\\uFEFF', true, false],
    ['tag characters beyond the first plane', 'a\u{E0041}\u{E007F}', 'a\\u{E0041}\\u{E007F}', true, false],
    ['variation selectors and fillers', 'x\uFE0F\u3164\u115F\u2800', 'x\\uFE0F\\u3164\\u115F\\u2800', true, false],
    ['C0 and C1 controls', 'a\u0007b\u0085c', 'a\\u0007b\\u0085c', true, false],
    ['line and paragraph separators', 'a\u2028b\u2029c', 'a\\u2028b\\u2029c', true, false],
    ['a private-use character', 'a\uE000', 'a\\uE000', true, false],
    ['odd spaces', 'a\u00A0b\u3000c\u2009d', 'a\\u00A0b\\u3000c\\u2009d', false, true],
    ['scripts and symbols that are visible stay', 'Привет Ωμέγα 日本 😀', 'Привет Ωμέγα 日本 😀', false, false],
  ])('%s', (_what, input, shown, hidden, oddSpaces) => {
    expect(visibleText(input)).toEqual({ text: shown, hidden, oddSpaces });
  });

  it('escapes line breaks and tabs of text shown on one line only', () => {
    expect(visibleText('a\nb\tc').text).toBe('a\nb\tc');
    expect(visibleText('a\nb\tc', { oneLine: true })).toEqual({ text: 'a\\u000Ab\\u0009c', hidden: true, oddSpaces: false });
  });

  it.each([
    ['the minus sign', 'SOL \u22120.000005', 'SOL \\u22120.000005'],
    ['an emoji', 'NFT 😀', 'NFT \\u{1F600}'],
    ['a bidi control', 'a\u202Eb', 'a\\u202Eb'],
    ['the symbols the dialog shows', 'a · b … c → 5 €', 'a · b … c → 5 €'],
    ['Cyrillic, Greek, Hebrew and Hangul', 'Тест Ω א 한', 'Тест Ω א 한'],
    ['a no-break space', 'a\u00A0b', 'a\\u00A0b'],
  ])('writes a summary line in characters the native dialog shows: %s', (_what, line, safe) => {
    expect(nativeSafe(line)).toBe(safe);
    for (const ch of nativeSafe(line)) expect(nativeShows(ch.codePointAt(0)!)).toBe(true);
  });
});
