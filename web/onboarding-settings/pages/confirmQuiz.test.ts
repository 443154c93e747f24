import { describe, expect, it } from 'vitest';
import { arrowStep, wrongWordsText } from './ConfirmPage';

describe('phrase quiz', () => {
  it.each([
    [[4], 'Word 4 does not match. Look at your paper copy and try again.'],
    [[2, 7], 'Words 2 and 7 do not match. Look at your paper copy and try again.'],
    [[2, 4, 7], 'Words 2, 4 and 7 do not match. Look at your paper copy and try again.'],
  ])('names the wrong words %j in one sentence', (positions, text) => {
    expect(wrongWordsText(positions)).toBe(text);
  });

  it.each([
    ['ArrowRight', 0, 1],
    ['ArrowDown', 3, 0],
    ['ArrowLeft', 0, 3],
    ['ArrowUp', 2, 1],
    ['Home', 2, 0],
    ['End', 1, 3],
    ['Tab', 1, null],
    ['Enter', 1, null],
  ] as const)('%s from choice %i of four moves to %s', (key, from, to) => {
    expect(arrowStep(key, from, 4)).toBe(to);
  });
});
