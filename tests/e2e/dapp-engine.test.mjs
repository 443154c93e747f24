// The script engine's tiers, in the real executable: the wallet's own web
// process starts with JavaScriptCore's optimising tiers off and its baseline
// tier later than by default (its environment carries the three options), and
// once a dApp page has opened in the browser page, the dApp view's web process
// carries no JavaScriptCore option at all, so it runs with the engine's
// defaults; a hot loop there runs clearly faster than the same loop in the
// wallet's own view (the bound is a ratio of two runs on the same machine, not
// a time).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { skip, waitFor } from './harness.mjs';
import { dappReport, desktopWithKeyring, importWallet, openDappSession, startDappServer, visitInBrowser } from './wallet.mjs';

// Integer mixing over a typed array: the kind of loop hashing code is made of.
const SPIN = `function spin() {
  const a = new Uint32Array(256);
  let x = 1;
  for (let i = 0; i < 3000000; i++) {
    x = Math.imul(x ^ (x >>> 15), 0x2c1b3c6d) + i;
    a[i & 255] ^= x;
  }
  return a[7];
}
function best(runs) {
  let ms = Infinity;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    spin();
    ms = Math.min(ms, performance.now() - t0);
  }
  return ms;
}`;

const DAPP_PAGE = `<!doctype html><title>Engine dApp</title><p>Engine dApp</p>
<script>
  ${SPIN}
  const report = (step, value) => window.ethereum.request({ method: 'e2e_report', params: { step, value } }).catch(() => {});
  setTimeout(() => report('spin', best(7)), 300);
</script>`;

let dapp;
let desktop;
let session;

before(async () => {
  if (skip) return;
  dapp = await startDappServer(() => DAPP_PAGE);
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert: dapp.cert, host: 'engine-node.test.invalid' });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  dapp?.close();
});

/** Every process under `pid`. */
function descendants(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(name), ...descendants(Number(name)));
    } catch {
      // gone
    }
  }
  return out;
}
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

test('the wallet view runs without the optimising tiers, a dApp view with the engine defaults', { skip, timeout: 300_000 }, async () => {
  await importWallet(session);
  const before = descendants(session.driver.pid).filter((p) => comm(p).startsWith('WebKitWebProces'));
  await visitInBrowser(session, `${dapp.origin}/app`);
  const dappMs = await dappReport(session, 'spin', 60000);

  const web = await waitFor('the dApp view\'s web process', () => {
    const now = descendants(session.driver.pid).filter((p) => comm(p).startsWith('WebKitWebProces'));
    return now.length > before.length ? now : null;
  }, 10000);
  const engineOptions = (pid) => readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter((v) => v.startsWith('JSC_')).sort();
  assert.deepEqual(before.map(engineOptions), [['JSC_thresholdForJITAfterWarmUp=5000', 'JSC_useDFGJIT=0', 'JSC_useFTLJIT=0']], 'the wallet\'s own web process');
  for (const pid of web.filter((p) => !before.includes(p))) assert.deepEqual(engineOptions(pid), [], `the dApp view's web process ${pid}`);

  const mainMs = await session.exec(`${SPIN}\nreturn best(7);`);
  assert.ok(dappMs > 0 && mainMs > 0, `both loops ran (dApp ${dappMs} ms, main ${mainMs} ms)`);
  assert.ok(dappMs <= 0.5 * mainMs, `the dApp view's loop took ${dappMs.toFixed(1)} ms, the wallet view's ${mainMs.toFixed(1)} ms`);
});
