import { describe, expect, it } from 'vitest';
import { startupLeaks, type ChunkView, type ModuleView } from './chunkGuard';

// A page whose start-up entry loads the interface statically and the XRP family lazily.
const W = '/repo/web';
const graph: Record<string, ModuleView> = {
  [`${W}/index.html`]: { isEntry: true, importedIds: [`${W}/core/main.ts`] },
  [`${W}/core/main.ts`]: { isEntry: false, importedIds: [`${W}/node_modules/@noble/hashes/sha2.js`, `${W}/chains/registry.ts`] },
  [`${W}/chains/registry.ts`]: { isEntry: false, importedIds: [] },
  [`${W}/node_modules/@noble/hashes/sha2.js`]: { isEntry: false, importedIds: [] },
  [`${W}/chains/xrp/index.ts`]: { isEntry: false, importedIds: [`${W}/node_modules/ripple-binary-codec/dist/index.js`] },
  [`${W}/node_modules/ripple-binary-codec/dist/index.js`]: { isEntry: false, importedIds: [`${W}/node_modules/@noble/hashes/sha2.js`] },
};

function build(startup: Record<string, string>, extraEdges: Record<string, string[]> = {}): string[] {
  const chunks: ChunkView[] = [
    { fileName: 'assets/index.js', isEntry: true, imports: ['assets/shared.js'], modules: {} },
    { fileName: 'assets/shared.js', isEntry: false, imports: [], modules: Object.fromEntries(Object.entries(startup).map(([id, code]) => [id, { code }])) },
    { fileName: 'assets/xrp.js', isEntry: false, imports: ['assets/shared.js'], modules: { [`${W}/chains/xrp/index.ts`]: { code: '' } } },
  ];
  const info = (id: string) => {
    const m = graph[id];
    return m ? { ...m, importedIds: [...m.importedIds, ...(extraEdges[id] ?? [])] } : null;
  };
  return startupLeaks(chunks, Object.keys(graph), info);
}

describe('the start-up bundle guard', () => {
  const sha2 = `${W}/node_modules/@noble/hashes/sha2.js`;
  const main = `${W}/core/main.ts`;

  it('passes a start-up bundle of start-up code and the libraries it imports', () => {
    expect(build({ [main]: 'x', [sha2]: 'function sha256() {}', [`${W}/chains/registry.ts`]: '', '\0rolldown/runtime.js': '' })).toEqual([]);
  });

  it.each<{ what: string; startup: Record<string, string>; edges: Record<string, string[]>; leak: string }>([
    {
      what: "a family's library reached through a family module",
      startup: { [main]: '', [`${W}/node_modules/ripple-binary-codec/dist/index.js`]: '' },
      edges: { [main]: [`${W}/chains/xrp/index.ts`] },
      leak: 'assets/shared.js: ripple-binary-codec/dist/index.js is there only for a network family',
    },
    {
      what: 'a family module itself',
      startup: { [main]: '', [`${W}/chains/xrp/index.ts`]: '' },
      edges: { [main]: [`${W}/chains/xrp/index.ts`] },
      leak: `assets/shared.js: ${W}/chains/xrp/index.ts is there only for a network family`,
    },
    {
      what: 'a shared module kept whole for CommonJS',
      startup: { [main]: '', [sha2]: 'var init_sha2 = __esmMin(() => {});' },
      edges: {},
      leak: 'assets/shared.js: @noble/hashes/sha2.js is kept whole for a chunk that requires it as CommonJS',
    },
  ])('refuses $what', ({ startup, edges, leak }) => {
    expect(build(startup, edges)).toEqual([leak]);
  });
});
