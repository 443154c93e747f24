import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

/*
 * Each network family's code and libraries load with the family's own chunk,
 * never with the page's start-up bundle. Two things break that:
 *
 * - a start-up module importing a family's module, which pulls the family's
 *   code into the start-up bundle;
 * - a family's CommonJS library requiring an ES module that the start-up
 *   bundle also carries: the bundler then keeps that module whole (every
 *   export, behind a lazy initialiser) in the start-up bundle, so that the
 *   library's require() can reach it later.
 *
 * `privateCopies` answers the second: an ES module required from CommonJS code
 * in node_modules gets a copy of its own (with everything it imports from
 * node_modules), which lands in the chunk of the code that requires it.
 * `startupGuard` fails the build when either still happens.
 */

const COPY_QUERY = '?required-copy';
const NODE_MODULES = '/node_modules/';
/** A module of a family folder (web/chains/<family>/…); files directly in web/chains are shared. */
const FAMILY_MODULE = /\/web\/chains\/[^/]+\//;

const esmPackages = new Map<string, boolean>();

/** Whether the file at `path` (in node_modules) is an ES module by its name or its package's "type". */
function isEsmFile(path: string): boolean {
  if (path.endsWith('.mjs')) return true;
  if (path.endsWith('.cjs')) return false;
  for (let dir = dirname(path); dir.includes(NODE_MODULES.slice(0, -1)); dir = dirname(dir)) {
    const known = esmPackages.get(dir);
    if (known !== undefined) return known;
    const manifest = join(dir, 'package.json');
    if (existsSync(manifest)) {
      const esm = (JSON.parse(readFileSync(manifest, 'utf8')) as { type?: unknown }).type === 'module';
      esmPackages.set(dir, esm);
      return esm;
    }
  }
  return false;
}

const clean = (id: string) => (id.endsWith(COPY_QUERY) ? id.slice(0, -COPY_QUERY.length) : id);

export function privateCopies(): Plugin {
  return {
    name: 'qarn:private-copies',
    apply: 'build',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || source.startsWith('\0')) return null;
      const fromCopy = importer.endsWith(COPY_QUERY);
      const kind = (options as { kind?: string }).kind;
      const required = kind === 'require-call' && importer.includes(NODE_MODULES);
      if (!fromCopy && !required) return null;
      const resolved = await this.resolve(source, clean(importer), { ...options, skipSelf: true });
      if (!resolved || resolved.external || !resolved.id.includes(NODE_MODULES) || resolved.id.includes('?')) return resolved;
      // Inside a copy everything from node_modules is copied too; outside, only what CommonJS requires of ES code.
      if (fromCopy || isEsmFile(resolved.id)) return { ...resolved, id: resolved.id + COPY_QUERY };
      return resolved;
    },
    load(id) {
      if (!id.endsWith(COPY_QUERY)) return null;
      return readFileSync(clean(id), 'utf8');
    },
  };
}

/** What the guard needs of an output chunk. */
export interface ChunkView {
  fileName: string;
  isEntry: boolean;
  imports: readonly string[];
  modules: Readonly<Record<string, { code: string | null }>>;
}

/** What the guard needs of a module of the graph. */
export interface ModuleView {
  importedIds: readonly string[];
  isEntry: boolean;
}

/**
 * The problems of a build's start-up bundle (its entry chunks and every chunk
 * they import statically): family modules the start-up code reaches only
 * through a family's module, and modules kept whole for a later chunk's
 * require(). Empty when there are none.
 */
export function startupLeaks(chunks: readonly ChunkView[], moduleIds: readonly string[], info: (id: string) => ModuleView | null): string[] {
  const byName = new Map(chunks.map((c) => [c.fileName, c]));
  const startup = new Set<string>();
  const pending = chunks.filter((c) => c.isEntry).map((c) => c.fileName);
  while (pending.length > 0) {
    const name = pending.pop() as string;
    if (startup.has(name)) continue;
    startup.add(name);
    pending.push(...(byName.get(name)?.imports ?? []));
  }
  // What the start-up code imports statically without passing through a family's module.
  const reached = new Set<string>();
  const walk = moduleIds.filter((id) => info(id)?.isEntry);
  while (walk.length > 0) {
    const id = walk.pop() as string;
    if (reached.has(id) || FAMILY_MODULE.test(clean(id))) continue;
    reached.add(id);
    walk.push(...(info(id)?.importedIds ?? []));
  }
  const leaks: string[] = [];
  for (const name of startup) {
    for (const [id, m] of Object.entries(byName.get(name)?.modules ?? {})) {
      if (id.startsWith('\0') || /\brolldown[\\/]runtime/.test(id)) continue;
      const shown = id.includes(NODE_MODULES) ? id.slice(id.lastIndexOf(NODE_MODULES) + NODE_MODULES.length) : id;
      if (!reached.has(id)) leaks.push(`${name}: ${shown} is there only for a network family`);
      else if (m.code?.includes('__esmMin(')) leaks.push(`${name}: ${shown} is kept whole for a chunk that requires it as CommonJS`);
    }
  }
  return leaks;
}

export function startupGuard(): Plugin {
  return {
    name: 'qarn:startup-guard',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).flatMap((c) => (c.type === 'chunk' ? [c as unknown as ChunkView] : []));
      const leaks = startupLeaks(chunks, [...this.getModuleIds()], (id) => {
        const i = this.getModuleInfo(id);
        return i ? { importedIds: i.importedIds, isEntry: i.isEntry } : null;
      });
      if (leaks.length > 0) this.error(`the start-up bundle carries network family code:\n${leaks.join('\n')}`);
    },
  };
}
