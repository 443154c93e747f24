// Start-up and idle memory of the real executable under Xvfb, beside its anchor.
//   node bench/startup_bench.mjs <binary> [runs]
// In interleaved rounds, so both see the same machine load:
//  - the bare host (bare_webview_host beside the binary: one GTK window with one
//    web view and a one-line page) from spawning it to its page's load,
//  - the wallet from spawning it to the page's first render (the forwarded line
//    "[main] first render at"), with its database opened from credentials in a
//    login keyring, as in a user's session, and to the main page's load (the
//    debug line "[app] page loaded in webview `main`"),
//  - the floor (qarn-floor beside the binary: the same executable with a page
//    that renders one line with React) from spawning it to its first render: what
//    the native core, WebKit and React cost before any of the wallet's page runs.
// Prints the medians and their difference (target: first render at most 1,500 ms
// on an idle 8-core machine). Idle memory: three seconds after the last run's
// first render, the PSS of the UI process and its web and network processes
// (the wallet's and the floor's).
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, waitFor } from '../tests/e2e/harness.mjs';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
if (!binary) {
  console.error('usage: node bench/startup_bench.mjs <binary> [runs]');
  process.exit(2);
}
process.env.QARN_E2E_BINARY = binary;
const bareHost = join(dirname(binary), 'bare_webview_host');
const floorBinary = join(dirname(binary), 'qarn-floor');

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

function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function bareRun(desktop) {
  const t0 = performance.now();
  const child = spawn(bareHost, [], { env: desktop.env(), stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  child.stdout.on('data', (d) => (text += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await waitFor('the bare host navigation', () => text.includes('navigated after'), 30000, 5);
  const ms = performance.now() - t0;
  await exited;
  return ms;
}

const desktop = await Desktop.start();
const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
  env: desktop.env(),
  stdio: ['pipe', 'ignore', 'ignore'],
});
keyring.stdin.end('bench-login-password');
await new Promise((resolve) => keyring.on('exit', resolve));

const bare = [];
const renders = [];
const loads = [];
const floors = [];
let memory = NaN;
let floorMemory = NaN;
const hasBare = existsSync(bareHost);
const hasFloor = existsSync(floorBinary);

/** Starts `bin`, times it from spawning to the lines in `marks` and, on `last`, measures its idle PSS. */
async function appRun(bin, marks, last) {
  const t0 = performance.now();
  const app = desktop.spawnApp([], { QARN_DEBUG: '1' }, bin);
  // The moment each line first shows in the output.
  const seen = {};
  const note = () => {
    for (const [k, line] of marks) if (seen[k] === undefined && app.out.text.includes(line)) seen[k] = performance.now() - t0;
  };
  app.child.stdout.on('data', note);
  app.child.stderr.on('data', note);
  await waitFor(marks.map(([, line]) => line).join(' and '), () => marks.every(([k]) => seen[k] !== undefined), 30000, 5);
  if (last) {
    await sleep(3000);
    const pids = [app.child.pid, ...children(app.child.pid)];
    seen.memory = pids.reduce((sum, p) => sum + pssKiB(p), 0) / 1024;
  }
  app.stop();
  await app.exited;
  return seen;
}

const RENDER = ['render', '[main] first render at'];
try {
  // One unmeasured start first: it mints the database credentials and creates the
  // database, which every later start (like a user's) only opens.
  for (let i = -1; i < runs; i++) {
    if (hasBare && i >= 0) bare.push(await bareRun(desktop));
    const last = i === runs - 1;
    const seen = await appRun(binary, [RENDER, ['load', '[app] page loaded in webview `main`']], last);
    if (i >= 0) {
      renders.push(seen.render);
      loads.push(seen.load);
    }
    if (last) memory = seen.memory;
    if (hasFloor && i >= 0) {
      const f = await appRun(floorBinary, [RENDER], last);
      floors.push(f.render);
      if (last) floorMemory = f.memory;
    }
  }
} finally {
  await desktop.stop();
}
const r = median(renders);
console.log(`PAIR start-up: process start to first render ${r.toFixed(0)} ms (target <= 1500 ms on an idle 8-core machine)` +
  (hasBare ? `, bare host start to navigation ${median(bare).toFixed(0)} ms, difference ${(r - median(bare)).toFixed(0)} ms, ` +
    `ratio ${(r / median(bare)).toFixed(2)} (goal <= 1.30x)` : ', bare host not built') + ` (medians of ${runs} interleaved runs)`);
console.log(`  first render: min ${Math.min(...renders).toFixed(0)}, max ${Math.max(...renders).toFixed(0)} ms` +
  (hasBare ? `; bare host: min ${Math.min(...bare).toFixed(0)}, max ${Math.max(...bare).toFixed(0)} ms` : ''));
console.log(`startup to page load: median ${median(loads).toFixed(0)} ms over ${runs} runs (target <= 1100 ms)`);
console.log(`idle memory 3 s after load: ${memory.toFixed(1)} MiB PSS (UI + web + network processes; target <= 370 MiB)`);
if (hasFloor) {
  const f = median(floors);
  console.log(`PAIR start-up floor: the same executable with a one-line React page, process start to first render ${f.toFixed(0)} ms` +
    (hasBare ? `, ratio ${(f / median(bare)).toFixed(2)} to the bare host's start to navigation` : '') +
    `; the wallet's page adds ${(r - f).toFixed(0)} ms to it; idle memory ${floorMemory.toFixed(1)} MiB PSS (medians of ${runs} interleaved runs)`);
}
