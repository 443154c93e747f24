import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The repository's README is a map: the folders of the layout, each of which must
// exist, and an index of the pages under docs/.
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const readmePath = join(root, 'README.md');
const readme = readFileSync(readmePath, 'utf8');

function layoutPaths(): string[] {
  const section = /^## Layout\n([\s\S]*?)^## /m.exec(readme)?.[1] ?? '';
  return (
    [...section.matchAll(/`([^`\s]+)`/g)]
      .map((m) => m[1] as string)
      // Paths only: a slash inside, and not the build output (made by the build).
      .filter((p) => p.includes('/') && p !== 'dist/')
  );
}

describe('README', () => {
  it('lists only folders and files that exist', () => {
    const paths = layoutPaths();
    expect(paths.length).toBeGreaterThan(10);
    const missing = paths.filter((p) => {
      if (p.endsWith('.*')) {
        const base = p.slice(0, -2);
        return !readdirSync(join(root, dirname(base))).some((f) => f.startsWith(`${base.split('/').pop()}.`));
      }
      return !existsSync(join(root, p));
    });
    expect(missing).toEqual([]);
  });

  it('stays a map, under 8 KiB', () => {
    expect(statSync(readmePath).size).toBeLessThan(8192);
  });

  it('names only docs pages that exist', () => {
    const pages = [...readme.matchAll(/\]\((docs\/[^)#\s]+\.md)(?:#[^)]*)?\)/g)].map((m) => m[1] as string);
    expect(pages.length).toBeGreaterThan(0);
    expect(pages.filter((p) => !existsSync(join(root, p)))).toEqual([]);
  });
});
