// A dApp's script work in the wallet's dApp view, beside the bare WebKitGTK host
// running the same page with the engine's defaults.
//   node bench/dapp_workload_bench.mjs <binary> [rounds]
// The workload (bench/dapp_workload.app.mjs, bundled from viem): keccak256 over
// 20,000 inputs, decoding 5,000 event logs and a 5 MB JSON round trip, three
// times in one page. The wallet: one session with an imported wallet, the page
// served over loopback https and opened in the browser page (a fresh load each
// round), its times reported as an "e2e_report" request. The anchor:
// bare_webview_host beside the binary loading the same script from a file, its
// times read from the page's title. Rounds interleave the two; the figures are
// medians of each page's total. Goal: the wallet at most 1.10x the bare host.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const binary = process.argv[2];
const rounds = Number(process.argv[3] ?? 3);
if (!binary) {
  console.error('usage: node bench/dapp_workload_bench.mjs <binary> [rounds]');
  process.exit(2);
}
// The harness reads the executable from the environment as it loads.
process.env.QARN_E2E_BINARY = binary;
const { waitFor } = await import('../tests/e2e/harness.mjs');
const { bundleDapp, dappReport, desktopWithKeyring, importWallet, openDappSession, startDappServer, visitInBrowser } = await import('../tests/e2e/wallet.mjs');
const bareHost = join(dirname(binary), 'bare_webview_host');

const script = (await bundleDapp('../../bench/dapp_workload.app.mjs')).replaceAll('</script', '<\\/script');
const page = (done) => `<!doctype html><title>dApp workload</title><p>dApp workload</p><script>window.__WORKLOAD_DONE__ = ${done};</script><script>${script}</script>`;
const DAPP_PAGE = page(`(r) => window.ethereum.request({ method: 'e2e_report', params: { step: 'workload-' + location.search.slice(1), value: r } }).catch(() => {})`);
const work = mkdtempSync(join(tmpdir(), 'qarn-workload-'));
const hostPage = join(work, 'workload.html');
writeFileSync(hostPage, page(`(r) => { document.title = 'workload ' + JSON.stringify(r); }`));

const dapp = await startDappServer(() => DAPP_PAGE);
const desktop = await desktopWithKeyring();
const session = await openDappSession(desktop, { cert: dapp.cert, host: 'workload-node.test.invalid' });

async function hostRun() {
  const child = spawn(bareHost, [hostPage, '--hold'], { env: desktop.env(), stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let text = '';
  child.stdout.on('data', (d) => (text += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    const m = await waitFor('the bare host workload', () => /title "workload (.*)"\n/.exec(text), 300000, 50);
    return JSON.parse(m[1]);
  } finally {
    process.kill(-child.pid, 'SIGTERM');
    await exited;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sum = (r, k) => r.rounds.reduce((s, x) => s + x[k], 0);
const parts = (r) => ['keccak', 'abi', 'json'].map((k) => `${k} ${sum(r, k).toFixed(0)}`).join(', ');
try {
  await importWallet(session);
  const wallet = [];
  const host = [];
  for (let r = 0; r < rounds; r++) {
    await visitInBrowser(session, `${dapp.origin}/app?${r}`);
    const w = await dappReport(session, `workload-${r}`, 300000);
    const h = await hostRun();
    wallet.push(w);
    host.push(h);
    console.log(`round ${r + 1}: dApp view ${sum(w, 'total').toFixed(0)} ms (${parts(w)}), bare host ${sum(h, 'total').toFixed(0)} ms (${parts(h)})`);
  }
  const w = median(wallet.map((x) => sum(x, 'total')));
  const h = median(host.map((x) => sum(x, 'total')));
  const byPart = ['keccak', 'abi', 'json'].map((k) => `${k} ${(median(wallet.map((x) => sum(x, k))) / median(host.map((x) => sum(x, k)))).toFixed(2)}x`).join(', ');
  console.log(`PAIR dApp workload (keccak256 x20,000, 5,000 event logs decoded with viem, 5 MB JSON round trip; three times): wallet's dApp view ${w.toFixed(0)} ms,` +
    ` bare WebKitGTK host with the engine's defaults ${h.toFixed(0)} ms (${(w / h).toFixed(2)}x; ${byPart}; goal <= 1.10x; medians of ${rounds} interleaved rounds)`);
} finally {
  await session.close();
  await desktop.stop();
  dapp.close();
  rmSync(work, { recursive: true, force: true });
}
