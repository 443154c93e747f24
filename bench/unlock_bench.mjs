// From the sixth PIN digit to every shown network's fresh balance, in the real
// executable under Xvfb, beside Node sending the same requests at once.
//   node bench/unlock_bench.mjs <binary> [rounds]
// Every network's provider is a loopback fake (bench/chain_fakes.mjs) that
// answers after 50 ms, reached through the native proxy. Each wallet run is a
// fresh start of the executable on the same profile (a wallet imported once):
// at the lock screen the page is told to show only N networks and to forget
// the balances it primed from its cache are stale, and a second later the PIN is typed. The anchor is
// Node's https client sending the requests that run made, all at once, to the
// same fakes on fresh connections (its global agent, keep-alive), timed from
// the first request to the last answer. Rounds interleave N = 1, 5, 22 with
// their anchors, so both see the same machine load; the figures are medians.
// Also printed per N: when the first request reached the fakes after the PIN,
// and when the last network's first request did (how spread the start is).
import https from 'node:https';
import http2 from 'node:http2';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, Session, waitFor } from '../tests/e2e/harness.mjs';
import { CHAINS, importWallet, startKeyring, typePin } from '../tests/e2e/wallet.mjs';
import { readBody, TEST_CA } from '../tests/support/fake-relay/tls.mjs';
import { readFileSync } from 'node:fs';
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
    if (t.doneAt === undefined || t.pinAt === undefined) throw new Error(`not every balance landed: ${JSON.stringify(t)}`);
    const failed = Object.entries(t.errors);
    if (failed.length) throw new Error(`balances failed: ${failed.map(([id, e]) => `${id}: ${e}`).join('; ')}`);
    // The balance reads: each network's requests from the PIN until its balance landed.
    const mine = seen.filter((r) => r.at >= t.pinAt && ids.includes(r.id) && r.at <= t.landed[r.id]);
    const firsts = ids.map((id) => Math.min(...mine.filter((r) => r.id === id).map((r) => r.at)) - t.pinAt);
    if (process.env.UNLOCK_BENCH_VERBOSE) {
      for (const id of ids) console.log(`  ${id}: first request +${firsts[ids.indexOf(id)]} ms, landed +${t.landed[id] - t.pinAt} ms`);
    }
    return { total: t.doneAt - t.pinAt, first: Math.min(...firsts), lastFirst: Math.max(...firsts), requests: mine };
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

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = Object.fromEntries(Object.keys(SETS).map((n) => [n, { wallet: [], anchor: [], first: [], lastFirst: [], requests: 0 }]));
for (let r = 0; r < rounds; r++) {
  for (const [n, ids] of Object.entries(SETS)) {
    const w = await walletRun(ids);
    const a = await anchorRun(w.requests);
    if (baseline) {
      const b = await walletRun(ids, baseline);
      console.log(`round ${r + 1} N=${n}: baseline build ${b.total} ms (first request +${b.first} ms, last network's first +${b.lastFirst} ms)`);
    }
    const into = results[n];
    into.wallet.push(w.total);
    into.anchor.push(a);
    into.first.push(w.first);
    into.lastFirst.push(w.lastFirst);
    into.requests = w.requests.length;
    console.log(`round ${r + 1} N=${n}: wallet ${w.total} ms (first request +${w.first} ms, last network's first +${w.lastFirst} ms, ${w.requests.length} requests), node ${a.toFixed(0)} ms`);
  }
}
if (unknown.size) console.log(`calls the fakes did not know: ${[...unknown].join(', ')}`);
for (const [n, x] of Object.entries(results)) {
  const w = median(x.wallet);
  const a = median(x.anchor);
  console.log(`unlock to ${n} balances (providers after ${DELAY_MS} ms, ${x.requests} requests): wallet ${w} ms, node at once ${a.toFixed(0)} ms; first request +${median(x.first)} ms, last network's first +${median(x.lastFirst)} ms`);
  console.log(`PAIR unlock to ${n} balance${n === '1' ? '' : 's'} (providers after ${DELAY_MS} ms): wallet ${w} ms, Node sending the same ${x.requests} requests at once ${a.toFixed(0)} ms (${(w / a).toFixed(2)}x)`);
}
await desktop.stop();
await front.close();
