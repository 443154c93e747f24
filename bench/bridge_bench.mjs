// Round trip of the page bridge, measured from the page in the real executable.
//   node bench/bridge_bench.mjs <binary built with QARN_AUTOMATION=ON> [batches]
// Prints, in one run and interleaved so both see the same machine load:
//  - the median per-call time of a trivial synchronous command
//    (secure_key_dev_keyring_file: permission list, table, answer) and of a trivial
//    asynchronous one (biometric_is_available: the same plus a runtime task),
//  - the median per-call time of a bare script-message reply with no dispatch
//    (the echo handler that automation builds register in the page's world),
//  - the ratio of ours to the bare one (target: at most 1.1 for the trivial command),
//  - that 1,000 overlapping asynchronous commands all answer, and how long they took.
// Each figure is the median over batches of the mean of 200 sequential calls, since
// the page's clock has a resolution of about 1 ms: a batch of 200 calls resolves a
// mean to 5 us, a quarter of the 1.1 target's margin over a ~200 us bare reply. (More
// calls per batch would let the whole run outlast the driver's 20 s answer limit on a
// loaded machine.)
const binary = process.argv[2];
const batches = Number(process.argv[3] ?? 31);
if (!binary) {
  console.error('usage: node bench/bridge_bench.mjs <binary> [batches]');
  process.exit(2);
}
// The harness reads the binary when it loads, so it is loaded after this is set.
process.env.QARN_E2E_BINARY = binary;
const { Desktop, Session } = await import('../tests/e2e/harness.mjs');

const desktop = await Desktop.start();
let session;
let status = 0;
try {
  session = await Session.start(desktop);
  await session.waitForPage();
  const r = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     const batches = arguments[0];
     (async () => {
       const b = window.__QARN_BRIDGE__;
       const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qarnBare;
       if (!bare) return { error: 'this build has no bare echo handler (build with QARN_AUTOMATION=ON)' };
       const PER = 200;
       const median = (xs) => { const s = [...xs].sort((a, c) => a - c); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
       const same = '1:' + JSON.stringify({ cmd: 'secure_key_dev_keyring_file', args: {} });
       const time = async (fn) => { const t = performance.now(); for (let i = 0; i < PER; i++) await fn(); return (performance.now() - t) / PER; };
       const sync = () => b.invoke('secure_key_dev_keyring_file');
       const async_ = () => b.invoke('biometric_is_available');
       const echo = () => bare.postMessage(same);
       for (let i = 0; i < 100; i++) { await sync(); await async_(); await echo(); }
       const s = [], a = [], e = [];
       for (let i = 0; i < batches; i++) { s.push(await time(sync)); e.push(await time(echo)); a.push(await time(async_)); }
       const t0 = performance.now();
       const all = await Promise.allSettled(Array.from({ length: 1000 }, () => async_()));
       const overlapMs = performance.now() - t0;
       return { sync: median(s), async: median(a), bare: median(e),
                answered: all.filter((x) => x.status === 'fulfilled' && x.value === false).length, overlapMs };
     })().then(done, (err) => done({ error: String(err) }));`,
    [batches],
  );
  if (r.error) throw new Error(r.error);
  const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
  console.log(`PAIR command round trip: trivial sync command ${us(r.sync)}, bare script-message reply ${us(r.bare)}, ` +
    `ratio ${(r.sync / r.bare).toFixed(2)} (target <= 1.1; medians of ${batches} interleaved batches of 200)`);
  console.log(`bridge round trip, trivial sync command : ${us(r.sync)} (median of ${batches} batches of 200)`);
  console.log(`bridge round trip, trivial async command: ${us(r.async)}`);
  console.log(`bare script-message reply             : ${us(r.bare)}`);
  console.log(`ratio sync / bare                     : ${(r.sync / r.bare).toFixed(3)} (target <= 1.1)`);
  console.log(`ratio async / bare                    : ${(r.async / r.bare).toFixed(3)}`);
  console.log(`1000 overlapping async commands       : ${r.answered} answered in ${r.overlapMs.toFixed(1)} ms`);
  if (r.answered !== 1000) status = 1;
} catch (e) {
  console.error(`bridge_bench failed: ${e.message}`);
  status = 1;
} finally {
  await session?.close();
  await desktop.stop();
}
process.exit(status);
