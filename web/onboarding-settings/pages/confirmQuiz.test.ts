import { describe, expect, it } from 'vitest';
import { arrowStep, keepRightPicks, wrongWordsText } from './ConfirmPage';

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

  it('a wrong answer takes out only the wrong picks', () => {
    const qs = [
      { position: 1, right: 'apple', choices: [] },
      { position: 5, right: 'river', choices: [] },
      { position: 9, right: 'zoo', choices: [] },
    ];
    expect(keepRightPicks(qs, { 1: 'apple', 5: 'rover', 9: 'zoo' })).toEqual({ 1: 'apple', 9: 'zoo' });
    expect(keepRightPicks(qs, { 5: 'river' })).toEqual({ 5: 'river' });
  });
});
