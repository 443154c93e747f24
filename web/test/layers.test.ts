import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

/*
 * The page's layers, top to bottom; folders on one line form one layer. An
 * import runs down or within a layer, never up, and no chain of imports comes
 * back to where it started. Folders outside the list (test support, build
 * scripts) are not part of the page.
 */
export const LAYERS: readonly (readonly string[])[] = [
  ['app'],
  ['onboarding-settings', 'send', 'swap', 'dapp', 'portfolio'],
  ['safety'],
  ['chains'],
  ['signing'],
  ['relay'],
  ['core'],
];

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const rank = new Map(LAYERS.flatMap((folders, i) => folders.map((f) => [f, i] as const)));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    if (name === 'node_modules') return [];
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

const IMPORT = /(?:^|\n)\s*(?:import|export)\s(?:[^'";]*?\sfrom\s*)?['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

/** The page files a file imports (relative imports of TypeScript sources; styles, raw text and packages are not edges). */
export function importsOf(file: string, text: string, known: ReadonlySet<string>): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(IMPORT)) {
    const spec = m[1] ?? m[2] ?? '';
    if (!spec.startsWith('.')) continue;
    const base = resolve(dirname(file), spec);
    const hit = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'].map((e) => base + e).find((c) => known.has(c));
    if (hit) out.push(hit);
  }
  return out;
}

const topFolder = (file: string) => relative(web, file).split(sep)[0] ?? '';
const name = (file: string) => relative(web, file);

/** Every import from a lower layer into a higher one, as "from -> to". */
export function upwardImports(graph: ReadonlyMap<string, readonly string[]>, layerOf: (file: string) => number | undefined): string[] {
  const found: string[] = [];
  for (const [from, targets] of graph) {
    const a = layerOf(from);
    if (a === undefined) continue;
    for (const to of targets) {
      const b = layerOf(to);
      if (b !== undefined && b < a) found.push(`${name(from)} -> ${name(to)}`);
    }
  }
  return found;
}

/** Each import circle once, as the files it passes through (strongly connected parts with more than one file, or a file importing itself). */
export function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const part: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1 || (graph.get(v) ?? []).includes(v)) circles.push(part.map(name).sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return circles;
}

function pageGraph(): Map<string, string[]> {
  const files = sources(web);
  const known = new Set(files);
  return new Map(files.map((f) => [f, importsOf(f, readFileSync(f, 'utf8'), known)]));
}

describe('page layers', () => {
  const graph = pageGraph();

  it('names every top folder of the page that holds sources, once', () => {
    const listed = LAYERS.flat();
    expect(new Set(listed).size).toBe(listed.length);
    const outside = new Set(['test', 'scripts']);
    const folders = new Set([...graph.keys()].map(topFolder).filter((f) => f.length > 0 && !f.includes('.')));
    expect([...folders].filter((f) => !rank.has(f) && !outside.has(f))).toEqual([]);
  });

  it('has no import from a lower layer into a higher one', () => {
    expect(upwardImports(graph, (f) => rank.get(topFolder(f)))).toEqual([]);
  });

  it('has no import circle', () => {
    expect(importCircles(graph)).toEqual([]);
  });

  it('finds an upward import and a circle where they exist', () => {
    const f = (p: string) => join(web, p);
    const tiny = new Map<string, string[]>([
      [f('core/a.ts'), [f('app/b.ts')]],
      [f('app/b.ts'), [f('core/a.ts')]],
      [f('send/c.ts'), [f('send/c.ts')]],
    ]);
    expect(upwardImports(tiny, (p) => rank.get(topFolder(p)))).toEqual(['core/a.ts -> app/b.ts']);
    expect(importCircles(tiny)).toEqual([['app/b.ts', 'core/a.ts'], ['send/c.ts']]);
    const known = new Set([f('core/a.ts'), f('core/x/index.ts')]);
    const text = "import type { A } from './a';\nexport { X } from './x';\nconst m = import('./a');\nimport './styles.css';\nimport { z } from 'zod';";
    expect(importsOf(f('core/b.ts'), text, known)).toEqual([f('core/a.ts'), f('core/x/index.ts'), f('core/a.ts')]);
  });
});
