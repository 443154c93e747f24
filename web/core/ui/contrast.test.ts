import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

/*
 * Reads the theme's colour tokens from the style sheet and measures each text
 * colour against each background it is drawn on (WCAG 2 contrast ratio): the
 * plain backgrounds, and for the status colours also their own 10 % tint
 * (the "bg-error/10" notes and banners).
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
const TEXT = ['text', 'text-secondary', 'text-tertiary'];
const STATUS = ['error', 'warning', 'success'];

describe('theme contrast', () => {
  it('reads the two themes from the style sheet', () => {
    expect(Object.keys(theme('[data-theme="light"]'))).toEqual(expect.arrayContaining([...BACKGROUNDS, ...TEXT, ...STATUS]));
  });

  it.each([':root,', '[data-theme="light"]'])('every text colour of %s reads at 4.5:1 or more on its backgrounds', (selector) => {
    const t = theme(selector);
    const low: string[] = [];
    for (const bg of BACKGROUNDS) {
      for (const fg of [...TEXT, ...STATUS]) {
        const r = contrast(t[fg]!, t[bg]!);
        if (r < 4.5) low.push(`${fg} on ${bg}: ${r.toFixed(2)}`);
      }
      for (const fg of STATUS) {
        const r = contrast(t[fg]!, over(t[fg]!, t[bg]!, 0.1));
        if (r < 4.5) low.push(`${fg} on its tint over ${bg}: ${r.toFixed(2)}`);
      }
    }
    expect(low).toEqual([]);
  });
});
