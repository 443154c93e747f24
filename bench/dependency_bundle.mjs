// Builds the memory benchmark's anchor: the third-party code the page carries,
// with none of the wallet's own code, as one classic script in an HTML file that
// bare_webview_host loads.
//   node bench/dependency_bundle.mjs <out-dir> [<page-settings-file> [<measured-dist> <chunk> ...]]
// The page is built as it ships (web/vite.config.ts, with the build folder's page
// settings when given) and, from the build's own modules (everything outside
// node_modules that the build kept) in the chunks named (the scripts the measured
// wallet had loaded, named as in its page build <measured-dist> and matched to
// this build's chunks by their code; every chunk when none are named), every import of a package
// is read after the TypeScript transform (so type-only imports are gone): the same
// names from the same specifiers. A package imported with import() counts only
// when one of those chunks carries its code. One entry imports exactly those
// bindings and keeps them alive, and is bundled on its own (tree-shaken as the
// page is, every package once). The page title tells whether the bundle ran:
// "dependency bundle: N bindings", or the first error. Like the page, the bundle
// runs after web/public/wk-compat.js and with Node's Buffer as a global.
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const outDir = resolve(process.argv[2] ?? '');
const settings = process.argv[3];
const measuredDist = process.argv[4];
const named = new Set(process.argv.slice(5).map((c) => c.replace(/^.*\//, '')));
/** A chunk's code without the content hashes in chunk names, which differ between two builds of the same code. */
const unhashed = (text) => text.replace(/-[A-Za-z0-9_-]{8}\.js\b/g, '.js');
const wantedCode = new Set([...named].map((n) => unhashed(readFileSync(join(measuredDist, 'assets', n), 'utf8'))));
if (!process.argv[2]) {
  console.error('usage: node bench/dependency_bundle.mjs <out-dir> [<page-settings-file> [<chunk> ...]]');
  process.exit(2);
}
const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const requireWeb = createRequire(join(web, 'package.json'));
const { build } = await import(pathToFileURL(requireWeb.resolve('vite')).href);
const { parseAst } = await import(pathToFileURL(requireWeb.resolve('rolldown/parseAst')).href);

const NODE_MODULES = '/node_modules/';
const isPackage = (s) => typeof s === 'string' && !s.startsWith('.') && !s.startsWith('/') && !s.startsWith('\0') && !s.includes(':') && !/\.(css|png|svg|json)(\?|$)/.test(s);

/** Transformed code of each own module; the own modules kept in the chosen chunks; the packages those chunks carry. */
const code = new Map();
const kept = new Set();
const carried = new Set();
const packageOf = (id) => {
  const rest = id.slice(id.lastIndexOf(NODE_MODULES) + NODE_MODULES.length).split('/');
  return rest[0].startsWith('@') ? `${rest[0]}/${rest[1]}` : rest[0];
};
const rootOf = (spec) => (spec.startsWith('@') ? spec.split('/').slice(0, 2).join('/') : spec.split('/')[0]);
if (settings) process.env.QARN_PAGE_SETTINGS = resolve(settings);
const matched = new Set();
const pageDir = mkdtempSync(join(tmpdir(), 'qarn-page-'));
await build({
  root: web,
  configFile: join(web, 'vite.config.ts'),
  logLevel: 'warn',
  build: { outDir: pageDir, emptyOutDir: true },
  plugins: [
    {
      name: 'qarn:dependency-imports',
      enforce: 'post',
      transform(source, id) {
        if (!id.includes(NODE_MODULES) && !id.startsWith('\0') && /\.[cm]?[jt]sx?$/.test(id.replace(/\?.*$/, ''))) code.set(id, source);
        return null;
      },
      // After every other plugin has had its say on the chunks' code (the preload lists are written last).
      writeBundle(_options, bundle) {
        for (const c of Object.values(bundle)) {
          if (c.type !== 'chunk') continue;
          const text = unhashed(c.code);
          if (named.size && !wantedCode.has(text)) continue;
          matched.add(text);
          for (const id of Object.keys(c.modules)) {
            if (code.has(id)) kept.add(id);
            else if (id.includes(NODE_MODULES)) carried.add(packageOf(id.replace(/\?.*$/, '')));
          }
        }
      },
    },
  ],
});
if (!process.env.KEEP_ENTRY) rmSync(pageDir, { recursive: true, force: true });
const missing = [...named].filter((n) => !matched.has(unhashed(readFileSync(join(measuredDist, 'assets', n), 'utf8'))));
if (missing.length) {
  console.error(`the page built here has no chunks ${missing.join(', ')}: build it from the same sources and settings as the wallet measured`);
  process.exit(1);
}

/** specifier -> { names: Set, namespace, default, bare } */
const wanted = new Map();
const want = (s) => {
  if (!wanted.has(s)) wanted.set(s, { names: new Set(), namespace: false, default: false });
  return wanted.get(s);
};
function walk(node, visit, parents = []) {
  if (!node || typeof node !== 'object') return;
  if (Array.isArray(node)) return node.forEach((n) => walk(n, visit, parents));
  const isNode = typeof node.type === 'string';
  if (isNode) visit(node, parents);
  const next = isNode ? [node, ...parents] : parents;
  for (const k of Object.keys(node)) walk(node[k], visit, next);
}
const key = (p) => (p.key.type === 'Identifier' ? p.key.name : p.key.value);
/** The names taken from `import(x)`: `const { a } = await import(x)`, `(await import(x)).a`, and the same through `await Promise.all([...])`; null when the whole namespace is used. */
function dynamicNames(node, parents) {
  let at = 0;
  let index = -1;
  if (parents[0]?.type === 'ArrayExpression' && parents[1]?.type === 'CallExpression') {
    index = parents[0].elements.indexOf(node);
    at = 2;
  }
  if (parents[at]?.type !== 'AwaitExpression') return null;
  const holder = parents[at + 1];
  if (holder?.type === 'MemberExpression' && !holder.computed && index < 0) return [holder.property.name];
  const pattern = holder?.type === 'VariableDeclarator' ? holder.id : null;
  const target = index >= 0 ? (pattern?.type === 'ArrayPattern' ? pattern.elements[index] : null) : pattern;
  if (target?.type !== 'ObjectPattern' || target.properties.some((p) => p.type !== 'Property' || p.computed)) return null;
  return target.properties.map(key);
}
for (const id of kept) {
  const ast = parseAst(code.get(id), { lang: /\.tsx?$/.test(id) ? 'tsx' : 'jsx' });
  walk(ast, (n, parents) => {
    const spec = n.source?.value;
    if (n.type === 'ImportDeclaration' && isPackage(spec)) {
      if (n.importKind === 'type') return;
      const w = want(spec);
      for (const s of n.specifiers) {
        if (s.importKind === 'type') continue;
        if (s.type === 'ImportNamespaceSpecifier') w.namespace = true;
        else if (s.type === 'ImportDefaultSpecifier') w.default = true;
        else w.names.add(s.imported.type === 'Literal' ? s.imported.value : s.imported.name);
      }
    } else if ((n.type === 'ExportNamedDeclaration' || n.type === 'ExportAllDeclaration') && isPackage(spec)) {
      if (n.exportKind === 'type') return;
      const w = want(spec);
      if (n.type === 'ExportAllDeclaration') w.namespace = true;
      else for (const s of n.specifiers) if (s.exportKind !== 'type') w.names.add(s.local.type === 'Literal' ? s.local.value : s.local.name);
    } else if (n.type === 'ImportExpression' && n.source.type === 'Literal' && isPackage(n.source.value)) {
      if (!carried.has(rootOf(n.source.value))) return;
      const names = dynamicNames(n, parents);
      const w = want(n.source.value);
      if (!names) w.namespace = true;
      else for (const x of names) if (x === 'default') w.default = true; else w.names.add(x);
    }
  });
}

// What the libraries need of their surroundings, as the page gives it before they run: Node's
// Buffer as a global (web/core/polyfills.ts), first of all imports.
const globals = join(web, '.dependency-bundle-globals.mjs');
const lines = [`import ${JSON.stringify('./' + basename(globals))};`];
const keep = [];
let i = 0;
for (const [spec, w] of [...wanted].sort(([a], [b]) => a.localeCompare(b))) {
  const s = JSON.stringify(spec);
  const parts = [];
  if (w.default) {
    const n = `d${i++}`;
    parts.push(n);
    keep.push(n);
  }
  if (w.namespace) {
    const n = `n${i++}`;
    lines.push(`import * as ${n} from ${s};`);
    keep.push(n);
  }
  const named = [...w.names].map((name) => {
    const n = `b${i++}`;
    keep.push(n);
    return `${JSON.stringify(name)} as ${n}`;
  });
  if (named.length) parts.push(`{ ${named.join(', ')} }`);
  if (parts.length) lines.push(`import ${parts.join(', ')} from ${s};`);
  else if (!w.namespace) lines.push(`import ${s};`);
}
lines.push(`window.__dependencyBundle = [${keep.join(', ')}];`);

// The entry sits in web/ so that every specifier resolves as it does for the page.
const entry = join(web, '.dependency-bundle-entry.mjs');
writeFileSync(globals, "import { Buffer } from 'buffer';\nglobalThis.Buffer ??= Buffer;\n");
writeFileSync(entry, lines.join('\n') + '\n');
try {
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  await build({
    root: web,
    configFile: false,
    logLevel: 'warn',
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      outDir,
      emptyOutDir: false,
      copyPublicDir: false,
      target: 'es2022',
      minify: true,
      rollupOptions: {
        input: entry,
        output: { format: 'iife', entryFileNames: 'dependencies.js' },
      },
    },
  });
} finally {
  if (!process.env.KEEP_ENTRY) for (const f of [entry, globals]) rmSync(f, { force: true });
}
// The bundle is written into the page itself, inside a try block whose error becomes the title (a file page's errors are muted).
const bundle = readFileSync(join(outDir, 'dependencies.js'), 'utf8').replaceAll('</script', '<\\/script');
writeFileSync(
  join(outDir, 'index.html'),
  `<!doctype html><meta charset="utf-8"><title>loading</title>
<script>${readFileSync(join(web, 'public', 'wk-compat.js'), 'utf8')}</script>
<script>try {
${bundle}
} catch (e) { document.title = 'error: ' + (e && e.stack || e); }</script>
<script>if (document.title === 'loading') document.title = window.__dependencyBundle ? 'dependency bundle: ' + window.__dependencyBundle.length + ' bindings' : 'dependency bundle missing';</script>
`,
);
console.log(`dependency bundle: ${wanted.size} packages, ${keep.length} bindings, written to ${outDir}`);
