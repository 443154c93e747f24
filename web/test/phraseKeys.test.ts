import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Keys come from the native signer only: no module of the page (tests and their
// support files aside) turns a recovery phrase into a seed or a key.
const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const SKIPPED_DIRS = new Set(['node_modules', 'dist', 'testing', 'test']);
const DERIVATION = [/from\s+['"]@scure\/bip32['"]/, /\bmnemonicToSeed(Sync)?\b/, /\bfromMasterSeed\b/];

function pageSources(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (!SKIPPED_DIRS.has(entry.name)) out.push(...pageSources(join(dir, entry.name)));
    } else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !/^test[A-Z]/.test(entry.name)) {
      out.push(join(dir, entry.name));
    }
  }
  return out;
}

describe('recovery phrases in the page', () => {
  it('are never turned into keys', () => {
    const files = pageSources(web);
    expect(files.length).toBeGreaterThan(100);
    const deriving = files.filter((f) => DERIVATION.some((re) => re.test(readFileSync(f, 'utf8')))).map((f) => relative(web, f));
    expect(deriving).toEqual([]);
  });
});
