// From the sixth PIN digit to every shown network's fresh balance painted, in the
// real executable under Xvfb, beside Node sending the same requests at once.
//   node bench/unlock_bench.mjs <binary> [rounds]
// Every network's provider is a loopback fake (bench/chain_fakes.mjs) that
// answers after 50 ms, reached through the native proxy. Each wallet run is a
// fresh start of the executable on the same profile (a wallet imported once):
// at the lock screen the page is told to show only N networks and to forget
// the balances it primed from its cache are stale, and a second later the PIN is
// typed. The wallet's figure ends at the first animation frame after the last
// card shows its fresh balance (also printed: when the last balance reached the
// balance store). The anchors are Node sending the requests that run made, all
// at once, to the same fakes, timed from the first request to the last answer:
// over HTTP/1.1 (its https client, keep-alive agent, fresh connections) and over
// HTTP/2 with one session per host, as the wallet's proxy speaks. Beside them,
// the vault's own key derivation (vault_bench's BM_BareArgon2id: Argon2id with
// the vault's parameters), run between the rounds. The goal for each N: the
// painted figure at most the Argon2id time plus twice the HTTP/2 anchor. Rounds
// interleave N = 1, 5, 22 with their anchors, so all see the same machine load;
// the figures are medians. Also printed per N: when the first request reached
// the fakes after the PIN, and when the last network's first request did (how
// spread the start is).
import https from 'node:https';
import http2 from 'node:http2';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, Session, waitFor } from '../tests/e2e/harness.mjs';
import { CHAINS, importWallet, startKeyring, typePin } from '../tests/e2e/wallet.mjs';
import { readBody, TEST_CA } from '../tests/support/fake-relay/tls.mjs';
import { existsSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { NETWORKS, answer, endpointsFor, hostOf } from './chain_fakes.mjs';

const binary = process.argv[2];
const rounds = Number(process.argv[3] ?? 3);
// A second executable (an earlier build) is run in the same rounds, for before-and-after figures.
const baseline = process.argv[4];
if (!binary) {
  console.error('usage: node bench/unlock_bench.mjs <binary> [rounds]');
  process.exit(2);
}
process.env.QARN_E2E_BINARY = binary;

const DELAY_MS = 50;
// A person looks at the lock screen for a moment before the sixth digit: one second here.
const LOCK_SCREEN_MS = 1000;
const ALL = Object.keys(NETWORKS);
const SETS = Object.fromEntries(
  Object.entries({ 1: ['ethereum'], 5: ['ethereum', 'bitcoin', 'solana', 'tron', 'xrp'], 22: ALL }).filter(
    ([n]) => !process.env.UNLOCK_BENCH_SETS || process.env.UNLOCK_BENCH_SETS.split(',').includes(n),
  ),
);
const byHost = new Map(ALL.map((id) => [hostOf(id), id]));

/** Requests that reached the fakes: {at, id, method, path (with query), body}. */
let seen = [];
const unknown = new Set();

// The fakes speak HTTP/2 and HTTP/1.1, as public providers do; Node's client uses HTTP/1.1.
const netData = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'native', 'data', 'net');
const server = http2.createSecureServer(
  { key: readFileSync(join(netData, 'server_key.pem')), cert: readFileSync(join(netData, 'server_cert.pem')), allowHTTP1: true },
  (req, res) => void handle(req, res),
);
const sockets = new Set();
server.on('connection', (s) => {
  sockets.add(s);
  s.on('close', () => sockets.delete(s));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const front = {
  port: server.address().port,
  url: (host) => `https://${host}:${server.address().port}`,
  close: () => new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(() => resolve());
  }),
};

async function handle(req, res) {
  const at = Date.now();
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
  if (id) seen.push({ at, id, host, method: req.method, path: req.url, body, type: req.headers['content-type'] });
  if (!a) unknown.add(`${req.method} ${host}${url.pathname}`);
  const out = JSON.stringify(a?.body ?? { error: 'not found' });
  setTimeout(() => {
    res.writeHead(a?.status ?? 404, { 'content-type': 'application/json' });
    res.end(out);
  }, DELAY_MS);
}

const desktop = await Desktop.start();
await startKeyring(desktop);
const env = { QARN_E2E_PROXY_HOST: ALL.map(hostOf).join(','), QARN_E2E_PROXY_CA: TEST_CA };

async function withSession(fn, exe = binary) {
  const s = await Session.open(desktop, env, { binary: exe });
  try {
    return await fn(s);
  } finally {
    await s.close();
  }
}

// One wallet on the profile, behind a PIN. Its first session stays on the
// dashboard for a moment, as a person's does: that session's balance fetch
// (the real providers, unreachable here) derives and keeps the addresses
// before the executable is stopped.
const FIRST_SESSION_MS = 3000;
await withSession(async (s) => {
  await importWallet(s);
  await new Promise((r) => setTimeout(r, FIRST_SESSION_MS));
});

async function walletRun(ids, exe = binary) {
  return withSession(async (s) => {
    await waitFor('the lock screen', () => s.present('pin-input'), 30000);
    const set = await s.hook(CHAINS, 'setEndpoints', endpointsFor(front));
    if (set?.error) throw new Error(set.error);
    await s.hook(CHAINS, 'armUnlockTiming', { networkIds: ids });
    await new Promise((r) => setTimeout(r, LOCK_SCREEN_MS));
    seen = [];
    await typePin(s);
    const t = await s.hook(CHAINS, 'unlockTiming', { timeoutMs: 20000 });
    if (t?.error) throw new Error(t.error);
    if (t.paintedAt === undefined || t.doneAt === undefined || t.pinAt === undefined) throw new Error(`not every balance was shown: ${JSON.stringify(t)}`);
    const failed = Object.entries(t.errors);
    if (failed.length) throw new Error(`balances failed: ${failed.map(([id, e]) => `${id}: ${e}`).join('; ')}`);
    // The balance reads: each network's requests from the PIN until its balance landed.
    const mine = seen.filter((r) => r.at >= t.pinAt && ids.includes(r.id) && r.at <= t.landed[r.id]);
    const firsts = ids.map((id) => Math.min(...mine.filter((r) => r.id === id).map((r) => r.at)) - t.pinAt);
    if (process.env.UNLOCK_BENCH_VERBOSE) {
      for (const id of ids) console.log(`  ${id}: first request +${firsts[ids.indexOf(id)]} ms, landed +${t.landed[id] - t.pinAt} ms, shown +${t.shown[id] - t.pinAt} ms`);
    }
    return { total: t.paintedAt - t.pinAt, store: t.doneAt - t.pinAt, first: Math.min(...firsts), lastFirst: Math.max(...firsts), requests: mine };
  }, exe);
}

const ca = readFileSync(TEST_CA);

/** Node sends `requests` at once to the fakes on fresh connections; ms from the first send to the last answer. */
async function anchorRun(requests) {
  const agent = new https.Agent({ keepAlive: true, ca });
  const t0 = performance.now();
  await Promise.all(
    requests.map(
      (r) =>
        new Promise((resolve, reject) => {
          const req = https.request(
            { host: '127.0.0.1', port: front.port, servername: r.host, method: r.method, path: r.path, agent, headers: { host: `${r.host}:${front.port}`, ...(r.type ? { 'content-type': r.type } : {}) } },
            (res) => {
              res.resume();
              res.on('end', resolve);
            },
          );
          req.on('error', reject);
          req.end(r.body || undefined);
        }),
    ),
  );
  const ms = performance.now() - t0;
  agent.destroy();
  return ms;
}

/** The same requests over HTTP/2, one session per host, all at once; ms from the first send to the last answer. */
async function anchorRunH2(requests) {
  const t0 = performance.now();
  const sessions = new Map();
  const session = (host) => {
    if (!sessions.has(host)) sessions.set(host, http2.connect(`https://127.0.0.1:${front.port}`, { ca, servername: host }));
    return sessions.get(host);
  };
  await Promise.all(
    requests.map(
      (r) =>
        new Promise((resolve, reject) => {
          const stream = session(r.host).request({
            ':method': r.method, ':path': r.path, ':authority': `${r.host}:${front.port}`, ...(r.type ? { 'content-type': r.type } : {}),
          });
          stream.on('error', reject);
          stream.resume();
          stream.on('end', resolve);
          stream.end(r.body || undefined);
        }),
    ),
  );
  const ms = performance.now() - t0;
  for (const s of sessions.values()) s.close();
  return ms;
}

/** The vault's Argon2id in ms (vault_bench beside the binary), or NaN when it is not built. */
const vaultBench = join(dirname(binary), 'vault_bench');
function argon2idMs() {
  if (!existsSync(vaultBench)) return NaN;
  const out = execFileSync(vaultBench, ['--benchmark_filter=^BM_BareArgon2id', '--benchmark_min_time=0.5', '--benchmark_format=json'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const run = JSON.parse(out).benchmarks.find((b) => b.name.startsWith('BM_BareArgon2id'));
  return run.real_time * ({ ms: 1, us: 1e-3, ns: 1e-6, s: 1e3 }[run.time_unit] ?? 1);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = Object.fromEntries(Object.keys(SETS).map((n) => [n, { wallet: [], store: [], anchor: [], h2: [], first: [], lastFirst: [], requests: 0 }]));
const argon = [];
for (let r = 0; r < rounds; r++) {
  argon.push(argon2idMs());
  for (const [n, ids] of Object.entries(SETS)) {
    const w = await walletRun(ids);
    const a = await anchorRun(w.requests);
    const h = await anchorRunH2(w.requests);
    if (baseline) {
      const b = await walletRun(ids, baseline);
      console.log(`round ${r + 1} N=${n}: baseline build ${b.total} ms (first request +${b.first} ms, last network's first +${b.lastFirst} ms)`);
    }
    const into = results[n];
    into.wallet.push(w.total);
    into.store.push(w.store);
    into.anchor.push(a);
    into.h2.push(h);
    into.first.push(w.first);
    into.lastFirst.push(w.lastFirst);
    into.requests = w.requests.length;
    console.log(`round ${r + 1} N=${n}: wallet painted ${w.total} ms, in the store ${w.store} ms (first request +${w.first} ms, last network's first +${w.lastFirst} ms, ${w.requests.length} requests), node HTTP/1.1 ${a.toFixed(0)} ms, HTTP/2 ${h.toFixed(0)} ms; Argon2id ${argon[r].toFixed(0)} ms`);
  }
}
if (unknown.size) console.log(`calls the fakes did not know: ${[...unknown].join(', ')}`);
const kdf = median(argon);
for (const [n, x] of Object.entries(results)) {
  const w = median(x.wallet);
  const a = median(x.anchor);
  const h = median(x.h2);
  const goal = kdf + 2 * h;
  console.log(`unlock to ${n} balances (providers after ${DELAY_MS} ms, ${x.requests} requests): painted ${w} ms, in the store ${median(x.store)} ms; first request +${median(x.first)} ms, last network's first +${median(x.lastFirst)} ms`);
  console.log(`PAIR unlock to ${n} balance${n === '1' ? '' : 's'} painted (providers after ${DELAY_MS} ms): wallet ${w} ms; Node sending the same ${x.requests} requests at once` +
    ` over HTTP/2 (one session per host) ${h.toFixed(0)} ms, over HTTP/1.1 ${a.toFixed(0)} ms; vault Argon2id ${kdf.toFixed(0)} ms;` +
    ` goal Argon2id + 2x HTTP/2 = ${goal.toFixed(0)} ms (${(w / goal).toFixed(2)}x of the goal: ${w <= goal ? 'met' : 'not met'})`);
}
await desktop.stop();
await front.close();
