// Memory with every network's adapter loaded, in the real executable under Xvfb,
// beside the bare WebKitGTK host carrying the page's dependency bundle.
//   node bench/memory_bench.mjs <binary> [rounds]
// The wallet: a fresh start on a profile with one imported wallet, every network
// pointed at a loopback fake (bench/chain_fakes.mjs, through the native proxy),
// every adapter loaded at the lock screen (its PSS SETTLE_MS later is printed
// too), then every network shown, the PIN typed and every network's balance
// landed; SETTLE_MS later the PSS of the wallet's process tree (UI, web and
// network processes). The scripts
// the page loaded by then are read from the page, and the anchor is built from
// them (bench/dependency_bundle.mjs, from the same sources and page settings as
// the binary): the third-party code of those chunks, once, with none of the
// wallet's own code, run in bare_webview_host, whose tree is measured SETTLE_MS
// after the bundle ran. Also the bare host with a one-line page, and the floor
// (qarn-floor beside the binary: the same executable with a page that renders one
// line with React, measured SETTLE_MS after that render): what the native core,
// WebKit and React hold before any of the wallet's page or its libraries load.
// Rounds interleave them; the figures are medians. The wallet's main view paints without
// GPU compositing, so the anchors paint that way too (--no-compositing): a
// composited host holds tiles the wallet's view never makes. PSS, anonymous
// memory and RSS are printed for both.
// MEMORY_BENCH_FAMILIES=1 also loads each family's adapter alone at the lock
// screen of a fresh start and prints how much the web process grew with it;
// MEMORY_BENCH_SMAPS=1 prints the web and UI processes' largest mappings;
// MEMORY_BENCH_ENV='{"NAME":"value"}' starts the wallet and both hosts with these
// environment variables (WebKit's rendering switches, to compare like with like).
import http2 from 'node:http2';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, Session, waitFor } from '../tests/e2e/harness.mjs';
import { CHAINS, importWallet, startKeyring, typePin } from '../tests/e2e/wallet.mjs';
import { readBody, TEST_CA } from '../tests/support/fake-relay/tls.mjs';
import { NETWORKS, answer, endpointsFor, hostOf } from './chain_fakes.mjs';

const binary = process.argv[2];
const rounds = Number(process.argv[3] ?? 3);
if (!binary) {
  console.error('usage: node bench/memory_bench.mjs <binary> [rounds]');
  process.exit(2);
}
process.env.QARN_E2E_BINARY = binary;
const here = dirname(fileURLToPath(import.meta.url));
const bareHost = join(dirname(binary), 'bare_webview_host');
const settings = join(dirname(binary), 'page_settings.env');
const floorBinary = join(dirname(binary), 'qarn-floor');
const SETTLE_MS = 5000;
const ALL = Object.keys(NETWORKS);
const byHost = new Map(ALL.map((id) => [hostOf(id), id]));

function children(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name), ...children(Number(name)));
    } catch {
      // gone
    }
  }
  return out;
}
const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};
/** A process's PSS, anonymous memory and RSS in MiB (from smaps_rollup). */
function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) / 1024;
    return { pss: field('Pss'), anon: field('Anonymous'), rss: field('Rss') };
  } catch {
    return { pss: 0, anon: 0, rss: 0 };
  }
}
const pssMiB = (pid) => rollup(pid).pss;
/** PSS of each process of the tree under `pid` (with it), by command name, and the tree's PSS, anonymous memory and RSS. */
function tree(pids) {
  const each = pids.map((p) => [comm(p), rollup(p)]);
  const parts = each.map(([n, r]) => [n, r.pss]);
  const sum = (k) => each.reduce((s, [, r]) => s + r[k], 0);
  const smaps = process.env.MEMORY_BENCH_SMAPS;
  return { total: sum('pss'), anon: sum('anon'), rss: sum('rss'), parts, ...(smaps ? { maps: mappings(pids, 'WebKitWebProces'), uiMaps: mappings(pids, null) } : {}) };
}
/** The web process's (`kind` null: the UI process's) PSS by mapping (file, or the kind of anonymous memory), largest first: MEMORY_BENCH_SMAPS=1. */
function mappings(pids, kind) {
  const by = new Map();
  const ui = (name) => !name.startsWith('WebKit');
  for (const pid of pids.filter((p) => (kind ? comm(p).startsWith(kind) : ui(comm(p))))) {
    let name = '';
    let text = '';
    try {
      text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) name = head[2] ? head[2].replace(/^\/(usr\/)?lib\/x86_64-linux-gnu\//, '') : `[anon ${head[1]}]`;
      const pss = /^Pss:\s+(\d+) kB/.exec(line);
      if (pss) by.set(name, (by.get(name) ?? 0) + Number(pss[1]) / 1024);
    }
  }
  return [...by].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([n, v]) => `${n} ${v.toFixed(1)}`).join('; ');
}
const show = (t) => t.parts.map(([n, v]) => `${n} ${v.toFixed(1)}`).join(', ');

// The fakes answer every network's balance reads after 50 ms, as in the unlock benchmark.
const netData = join(here, '..', 'tests', 'native', 'data', 'net');
const server = http2.createSecureServer(
  { key: readFileSync(join(netData, 'server_key.pem')), cert: readFileSync(join(netData, 'server_cert.pem')), allowHTTP1: true },
  async (req, res) => {
    const host = (req.headers[':authority'] ?? req.headers.host ?? '').split(':')[0];
    const url = new URL(req.url, `https://${host}`);
    const body = req.method === 'POST' ? (await readBody(req)).toString('utf8') : '';
    const id = byHost.get(host);
    let a = null;
    try {
      a = id ? answer(id, req.method, url.pathname, url.searchParams, body) : null;
    } catch {
      a = { status: 400, body: { error: 'unreadable request' } };
    }
    setTimeout(() => {
      res.writeHead(a?.status ?? 404, { 'content-type': 'application/json' });
      res.end(JSON.stringify(a?.body ?? { error: 'not found' }));
    }, 50);
  },
);
const sockets = new Set();
server.on('connection', (s) => {
  sockets.add(s);
  s.on('close', () => sockets.delete(s));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const front = { url: (host) => `https://${host}:${server.address().port}` };

const desktop = await Desktop.start();
await startKeyring(desktop);
const extraEnv = JSON.parse(process.env.MEMORY_BENCH_ENV || '{}');
const env = { QARN_E2E_PROXY_HOST: ALL.map(hostOf).join(','), QARN_E2E_PROXY_CA: TEST_CA, ...extraEnv };
const work = mkdtempSync(join(tmpdir(), 'qarn-memory-'));

async function withSession(fn) {
  const s = await Session.open(desktop, env, { binary });
  try {
    return await fn(s);
  } finally {
    await s.close();
  }
}
/** The wallet's processes: everything the driver started. */
const walletPids = (s) => children(s.driver.pid);

async function atLockScreen(s) {
  await waitFor('the lock screen', () => s.present('pin-input'), 30000);
  const set = await s.hook(CHAINS, 'setEndpoints', endpointsFor(front));
  if (set?.error) throw new Error(set.error);
}

async function walletRun() {
  return withSession(async (s) => {
    await atLockScreen(s);
    const loaded = await s.hook(CHAINS, 'loadAdapters', { networkIds: ALL });
    if (loaded?.error) throw new Error(loaded.error);
    await sleep(SETTLE_MS);
    const locked = tree(walletPids(s));
    await s.hook(CHAINS, 'armUnlockTiming', { networkIds: ALL });
    await typePin(s);
    const t = await s.hook(CHAINS, 'unlockTiming', { timeoutMs: 30000 });
    if (t?.error) throw new Error(t.error);
    if (t.doneAt === undefined) throw new Error(`not every balance landed: ${JSON.stringify(t)}`);
    await sleep(SETTLE_MS);
    // The chunks the page has fetched: its entry, what the bundler preloaded for each import() (every chunk loaded on demand, with its imports).
    const scripts = await s.exec(
      `return [...new Set([...document.querySelectorAll('script[src], link[rel=modulepreload]')].map((x) => x.src || x.href)
         .filter((u) => /\\/assets\\/[^/]+\\.js$/.test(u)).map((u) => u.replace(/^.*\\//, '')))]`,
    );
    return { ...tree(walletPids(s)), scripts, locked };
  });
}

async function hostRun(page, ready, flags = []) {
  const child = spawn(bareHost, [page, '--hold', ...flags], { env: desktop.env(extraEnv), stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let text = '';
  child.stdout.on('data', (d) => (text += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    await waitFor('the bare host page', () => ready.test(text) || /title "error/.test(text), 60000, 20);
    if (/title "error/.test(text)) throw new Error(`the anchor page failed: ${text}`);
    await sleep(SETTLE_MS);
    return tree([child.pid, ...children(child.pid)]);
  } finally {
    process.kill(-child.pid, 'SIGTERM');
    await exited;
  }
}

async function floorRun() {
  const app = desktop.spawnApp([], env, floorBinary);
  try {
    await waitFor('the floor page', () => app.out.text.includes('[main] first render at'), 30000, 20);
    await sleep(SETTLE_MS);
    return tree([app.child.pid, ...children(app.child.pid)]);
  } finally {
    app.stop();
    await app.exited;
  }
}

async function familyRuns() {
  // One network of each family's chunk; the lock screen warms up the shown networks' adapters, so only Ethereum is shown.
  const ids = ['bitcoin', 'solana', 'ton', 'tron', 'xrp', 'cardano', 'stellar', 'polkadot', 'cosmos', 'thorchain', 'near', 'aptos', 'sui'];
  await withSession(async (s) => {
    await atLockScreen(s);
    await s.hook(CHAINS, 'armUnlockTiming', { networkIds: ['ethereum'] });
  });
  await withSession(async (s) => {
    await atLockScreen(s);
    await sleep(SETTLE_MS);
    const web = () => walletPids(s).filter((p) => comm(p).startsWith('WebKitWebProces')).reduce((a, p) => a + pssMiB(p), 0);
    let before = web();
    console.log(`lock screen with the EVM adapter: web process ${before.toFixed(1)} MiB`);
    for (const id of ids) {
      const r = await s.hook(CHAINS, 'loadAdapters', { networkIds: [id] });
      if (r?.error) throw new Error(r.error);
      await sleep(2000);
      const now = web();
      console.log(`  + ${id}'s family: web process ${now.toFixed(1)} MiB (${now - before >= 0 ? '+' : ''}${(now - before).toFixed(1)})`);
      before = now;
    }
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const blankPage = join(work, 'blank.html');
writeFileSync(blankPage, '<!doctype html><title>ready</title><p>ready</p>');
try {
  await withSession((s) => importWallet(s));
  if (process.env.MEMORY_BENCH_FAMILIES) await familyRuns();
  const first = await walletRun();
  console.log(`wallet loaded ${first.scripts.length} scripts`);
  const anchorDir = join(work, 'anchor');
  const built = execFileSync(process.execPath, [join(here, 'dependency_bundle.mjs'), anchorDir, settings, join(dirname(binary), 'dist'), ...first.scripts], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  console.log(built.trim().split('\n').pop());
  const anchorPage = join(anchorDir, 'index.html');
  const results = { wallet: [], flat: [], blank: [], floor: [] };
  const hasFloor = existsSync(floorBinary);
  for (let r = 0; r < rounds; r++) {
    const w = r === 0 ? first : await walletRun();
    // The wallet's main view paints without GPU compositing; the anchor paints the same way.
    const f = await hostRun(anchorPage, /title "dependency bundle: /, ['--no-compositing']);
    const b = await hostRun(blankPage, /title "ready"/, ['--no-compositing']);
    results.wallet.push(w);
    results.flat.push(f);
    results.blank.push(b);
    if (hasFloor) results.floor.push(await floorRun());
    if (w.maps) console.log(`  wallet's web process: ${w.maps}\n  dependency bundle's web process: ${f.maps}`);
    if (w.uiMaps) console.log(`  wallet's UI process: ${w.uiMaps}\n  bare host's UI process: ${f.uiMaps}`);
    console.log(`round ${r + 1}: wallet ${w.total.toFixed(1)} MiB PSS, ${w.anon.toFixed(1)} anonymous, ${w.rss.toFixed(1)} RSS (${show(w)};` +
      ` at the lock screen with every adapter loaded ${w.locked.total.toFixed(1)} PSS, ${w.locked.anon.toFixed(1)} anonymous: ${show(w.locked)});` +
      ` bare host with the dependency bundle ${f.total.toFixed(1)} MiB PSS, ${f.anon.toFixed(1)} anonymous, ${f.rss.toFixed(1)} RSS (${show(f)}); bare host alone ${b.total.toFixed(1)} MiB PSS`);
  }
  const med = (runs, k) => median(runs.map((x) => x[k]));
  const line = (k) => {
    const w = med(results.wallet, k);
    const f = med(results.flat, k);
    return `${w.toFixed(1)} vs ${f.toFixed(1)} MiB (${(w / f).toFixed(2)}x)`;
  };
  console.log(`PAIR memory with all ${ALL.length} networks' adapters loaded (${SETTLE_MS / 1000} s after every balance landed) against the bare WebKitGTK host` +
    ` with the page's dependency bundle, both painting without GPU compositing: PSS ${line('total')}, anonymous ${line('anon')}, RSS ${line('rss')};` +
    ` bare host alone ${med(results.blank, 'total').toFixed(1)} MiB PSS (medians of ${rounds} interleaved rounds; goal <= 1.10x in PSS and anonymous)`);
  if (hasFloor) {
    const w = (k) => med(results.floor, k);
    const f = (k) => med(results.flat, k);
    console.log(`PAIR memory floor: the same executable with a one-line React page (${SETTLE_MS / 1000} s after its first render): PSS ${w('total').toFixed(1)},` +
      ` anonymous ${w('anon').toFixed(1)}, RSS ${w('rss').toFixed(1)} MiB (${(w('total') / f('total')).toFixed(2)}x and ${(w('anon') / f('anon')).toFixed(2)}x the anchor above);` +
      ` the anchor's libraries over the bare host alone: PSS ${(f('total') - med(results.blank, 'total')).toFixed(1)}, anonymous ${(f('anon') - med(results.blank, 'anon')).toFixed(1)} MiB` +
      ` (medians of ${rounds} interleaved rounds)`);
  }
} finally {
  await desktop.stop();
  for (const s of sockets) s.destroy();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
