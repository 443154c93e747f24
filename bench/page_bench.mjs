// The page's start-up and size.
//   node bench/page_bench.mjs <binary> [runs]
// Start-up: from spawning the process to the page's first rendered frame (the
// forwarded line "[main] first render at"), median of the runs under Xvfb.
// Size: the gzip size of the main bundle and of the whole page in dist/.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { spawn } from 'node:child_process';
import { Desktop, waitFor } from '../tests/e2e/harness.mjs';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
if (!binary) {
  console.error('usage: node bench/page_bench.mjs <binary> [runs]');
  process.exit(2);
}
process.env.QARN_E2E_BINARY = binary;
const dist = join(dirname(binary), 'dist');

function files(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const mainSrc = /<script type="module"[^>]*src="\/([^"]+)"/.exec(html)?.[1];
const gz = (p) => gzipSync(readFileSync(p), { level: 9 }).length / 1000;
const all = files(dist);
const mainKb = mainSrc ? gz(join(dist, mainSrc)) : NaN;
const totalKb = all.reduce((sum, p) => sum + gz(p), 0);
const lazy = all.filter((p) => p.endsWith('.js') && !p.endsWith(mainSrc ?? '')).map((p) => `${relative(dist, p)} ${gz(p).toFixed(1)} kB`);

const desktop = await Desktop.start();
// The page opens its database with credentials from the login keyring, as in a user's session.
const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
  env: desktop.env(),
  stdio: ['pipe', 'ignore', 'ignore'],
});
keyring.stdin.end('bench-login-password');
await new Promise((resolve) => keyring.on('exit', resolve));
const times = [];
const inPage = [];
try {
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const app = desktop.spawnApp([]);
    await waitFor('the first render', () => app.out.text.includes('[main] first render at'), 30000, 5);
    times.push(performance.now() - t0);
    const m = /\[main\] first render at (\d+) ms/.exec(app.out.text);
    if (m) inPage.push(Number(m[1]));
    app.stop();
    await app.exited;
  }
} finally {
  await desktop.stop();
}
console.log(`process start to first render: median ${median(times).toFixed(0)} ms over ${runs} runs ` +
  `(min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}; target <= 1500 ms)`);
console.log(`page navigation start to first render: median ${median(inPage).toFixed(0)} ms (the rest is the shell's start-up)`);
console.log(`main bundle ${mainSrc}: ${mainKb.toFixed(1)} kB gzip (target <= 700 kB); whole page ${totalKb.toFixed(1)} kB gzip`);
for (const l of lazy) console.log(`  chunk ${l}`);
