// Start-up and idle memory of the real executable under Xvfb.
//   node bench/startup_bench.mjs <binary> [runs]
// Start-up: from spawning the process to the main page's load (the debug line
// "[app] page loaded in webview `main`"), median of the runs. Idle memory: three
// seconds after the load, the PSS of the UI process and its web and network
// processes together.
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { Desktop, waitFor } from '../tests/e2e/harness.mjs';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
if (!binary) {
  console.error('usage: node bench/startup_bench.mjs <binary> [runs]');
  process.exit(2);
}
process.env.QARN_E2E_BINARY = binary;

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

const desktop = await Desktop.start();
const startups = [];
const memories = [];
try {
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const app = desktop.spawnApp([], { QARN_DEBUG: '1' });
    await waitFor('the page load', () => app.out.text.includes('[app] page loaded in webview `main`'), 20000, 5);
    startups.push(performance.now() - t0);
    if (i === runs - 1) {
      await sleep(3000);
      const pids = [app.child.pid, ...children(app.child.pid)];
      memories.push(pids.reduce((sum, p) => sum + pssKiB(p), 0) / 1024);
    }
    app.stop();
    await app.exited;
  }
} finally {
  await desktop.stop();
}
console.log(`startup to page load: median ${median(startups).toFixed(0)} ms over ${runs} runs ` +
  `(min ${Math.min(...startups).toFixed(0)}, max ${Math.max(...startups).toFixed(0)}; target <= 1100 ms)`);
console.log(`idle memory 3 s after load: ${memories[0].toFixed(1)} MiB PSS (UI + web + network processes; target <= 370 MiB)`);
