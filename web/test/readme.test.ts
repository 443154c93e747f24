import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The repository's README names the folders of the layout; each must exist.
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

function layoutPaths(): string[] {
  const text = readFileSync(join(root, 'README.md'), 'utf8');
  const section = /^## Layout\n([\s\S]*?)^## /m.exec(text)?.[1] ?? '';
  return [...section.matchAll(/`([^`\s]+)`/g)]
    .map((m) => m[1] as string)
    // Paths only: a slash inside, and not the build output (made by the build).
    .filter((p) => p.includes('/') && p !== 'dist/');
}

describe('README layout', () => {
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
});
