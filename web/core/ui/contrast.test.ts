import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { VARIANTS } from './Button';

/*
 * Reads the theme's colour tokens from the style sheet and measures each text
 * colour against each background it is drawn on (WCAG 2 contrast ratio): the
 * plain backgrounds, the tints of notes and badges ("bg-error/10"), and the
 * labels of filled buttons against their fill, also when hovered.
 */

const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'styles.css'), 'utf8');

function theme(selector: string): Record<string, [number, number, number]> {
  const start = css.indexOf(selector);
  const block = css.slice(start, css.indexOf('}', start));
  const out: Record<string, [number, number, number]> = {};
  for (const m of block.matchAll(/--color-([a-z-]+)-rgb:\s*(\d+)\s+(\d+)\s+(\d+);/g)) out[m[1]!] = [Number(m[2]), Number(m[3]), Number(m[4])];
  return out;
}

function luminance([r, g, b]: readonly number[]): number {
  const lin = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r!) + 0.7152 * lin(g!) + 0.0722 * lin(b!);
}

function contrast(a: readonly number[], b: readonly number[]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

const over = (fg: readonly number[], bg: readonly number[], alpha: number) => fg.map((c, i) => c * alpha + bg[i]! * (1 - alpha));

const BACKGROUNDS = ['bg', 'bg-secondary', 'surface', 'surface-elevated'];
const TEXT = ['text', 'text-secondary', 'text-tertiary', 'primary-text'];
const STATUS = ['error', 'warning', 'success'];
// Text drawn on a tint of a colour, at the strongest tint in use: the status notes (10 %) and
// badges (bg-error/15), and the green badges (bg-primary/10).
const ON_TINT: [fg: string, tint: string, alpha: number][] = [...STATUS.map((c): [string, string, number] => [c, c, 0.15]), ['primary-text', 'primary', 0.1]];
// Labels of filled controls, at rest and hovered (the fill at 90 %): the filled Button
// variants as they are written; green fills elsewhere (the current tab) also carry white.
const ON_FILL: [fg: string, fill: string][] = Object.values(VARIANTS).flatMap((classes): [string, string][] => {
  const fill = /(?:^| )bg-([a-z-]+)(?= |$)/.exec(classes)?.[1];
  const fg = /(?:^| )text-([a-z-]+)(?= |$)/.exec(classes)?.[1];
  return fill && fg ? [[fg, fill]] : [];
});
const WHITE = [255, 255, 255];

function lowPairs(t: Record<string, [number, number, number]>): string[] {
  const low: string[] = [];
  const check = (what: string, fg: readonly number[], bg: readonly number[]) => {
    const r = contrast(fg, bg);
    if (r < 4.5) low.push(`${what}: ${r.toFixed(2)}`);
  };
  // The avatar initials of the header.
  check('primary-text on primary-light', t['primary-text']!, t['primary-light']!);
  for (const bg of BACKGROUNDS) {
    for (const fg of [...TEXT, ...STATUS]) check(`${fg} on ${bg}`, t[fg]!, t[bg]!);
    for (const [fg, tint, alpha] of ON_TINT) check(`${fg} on the ${tint} tint over ${bg}`, t[fg]!, over(t[tint]!, t[bg]!, alpha));
    for (const [fg, fill] of ON_FILL) {
      const colour = fg === 'white' ? WHITE : t[fg]!;
      check(`${fg} on ${fill}`, colour, t[fill]!);
      check(`${fg} on hovered ${fill} over ${bg}`, colour, over(t[fill]!, t[bg]!, 0.9));
    }
  }
  return low;
}

describe('theme contrast', () => {
  it('reads the two themes from the style sheet and the filled buttons from Button', () => {
    expect(ON_FILL).toEqual(
      expect.arrayContaining([
        ['white', 'primary'],
        ['bg', 'error'],
      ]),
    );
    for (const selector of [':root,', '[data-theme="light"]']) {
      expect(Object.keys(theme(selector))).toEqual(expect.arrayContaining([...BACKGROUNDS, ...TEXT, ...STATUS, 'primary', 'primary-light']));
    }
  });

  it.each([':root,', '[data-theme="light"]'])('every text colour of %s reads at 4.5:1 or more where it is drawn', (selector) => {
    expect(lowPairs(theme(selector))).toEqual([]);
  });

  it('finds the low pairs of the former brand green', () => {
    const light = { ...theme('[data-theme="light"]'), primary: [38, 161, 123], 'primary-text': [38, 161, 123] } as Record<string, [number, number, number]>;
    expect(lowPairs(light)).toEqual(
      expect.arrayContaining([expect.stringMatching(/^primary-text on bg: 3\.25$/), expect.stringMatching(/^white on primary: 3\.25$/)]),
    );
  });
});
