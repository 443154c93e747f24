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
// after the bundle ran. Also the bare host with a one-line page. Rounds
// interleave them; the figures are medians. The wallet's main view paints without
// GPU compositing, so the anchor is also measured painting that way (--no-compositing)
// and printed as a second, like-for-like PAIR line.
// MEMORY_BENCH_FAMILIES=1 also loads each family's adapter alone at the lock
// screen of a fresh start and prints how much the web process grew with it;
// MEMORY_BENCH_SMAPS=1 prints the web and UI processes' largest mappings;
// MEMORY_BENCH_ENV='{"NAME":"value"}' starts the wallet and both hosts with these
// environment variables (WebKit's rendering switches, to compare like with like).
import http2 from 'node:http2';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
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
function pssMiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}
/** PSS of each process of the tree under `pid` (with it), by command name. */
function tree(pids) {
  const parts = pids.map((p) => [comm(p), pssMiB(p)]);
  const smaps = process.env.MEMORY_BENCH_SMAPS;
  return { total: parts.reduce((s, [, v]) => s + v, 0), parts, ...(smaps ? { maps: mappings(pids, 'WebKitWebProces'), uiMaps: mappings(pids, null) } : {}) };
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
  const results = { wallet: [], anchor: [], flat: [], blank: [] };
  for (let r = 0; r < rounds; r++) {
    const w = r === 0 ? first : await walletRun();
    const a = await hostRun(anchorPage, /title "dependency bundle: /);
    const f = await hostRun(anchorPage, /title "dependency bundle: /, ['--no-compositing']);
    const b = await hostRun(blankPage, /title "ready"/);
    results.wallet.push(w.total);
    results.anchor.push(a.total);
    results.flat.push(f.total);
    results.blank.push(b.total);
    if (w.maps) console.log(`  wallet's web process: ${w.maps}\n  dependency bundle's web process: ${a.maps}`);
    if (w.uiMaps) console.log(`  wallet's UI process: ${w.uiMaps}\n  bare host's UI process: ${a.uiMaps}`);
    console.log(`round ${r + 1}: wallet ${w.total.toFixed(1)} MiB (${show(w)}; at the lock screen with every adapter loaded ${w.locked.total.toFixed(1)}: ${show(w.locked)}); bare host with the dependency bundle ${a.total.toFixed(1)} MiB (${show(a)}), the same without GPU compositing ${f.total.toFixed(1)} MiB (${show(f)}); bare host alone ${b.total.toFixed(1)} MiB`);
  }
  const w = median(results.wallet);
  const a = median(results.anchor);
  console.log(`PAIR memory with all ${ALL.length} networks' adapters loaded (PSS ${SETTLE_MS / 1000} s after every balance landed): wallet ${w.toFixed(1)} MiB,` +
    ` bare WebKitGTK host with the page's dependency bundle ${a.toFixed(1)} MiB (${(w / a).toFixed(2)}x, target <= 1.00x);` +
    ` bare host alone ${median(results.blank).toFixed(1)} MiB (medians of ${rounds} interleaved rounds)`);
  // The wallet's main view paints without GPU compositing; the bare host does the same here.
  const f = median(results.flat);
  console.log(`PAIR memory with all ${ALL.length} networks' adapters loaded, both painting without GPU compositing: wallet ${w.toFixed(1)} MiB,` +
    ` bare WebKitGTK host with the page's dependency bundle ${f.toFixed(1)} MiB (${(w / f).toFixed(2)}x)`);
} finally {
  await desktop.stop();
  for (const s of sockets) s.destroy();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
