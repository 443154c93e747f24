// Round trip of the page bridge, measured from the page in the real executable.
//   node bench/bridge_bench.mjs <binary built with QARN_AUTOMATION=ON> [rounds]
// Prints, in one run and interleaved so all see the same machine load:
//  - the mean per-call time of a trivial synchronous command
//    (secure_key_dev_keyring_file: permission list, table, answer) and of a trivial
//    asynchronous one (biometric_is_available: the same plus a runtime task),
//  - the mean per-call time of a bare script-message reply with no dispatch
//    (the echo handler that automation builds register in the page's world),
//  - the ratio of ours to the bare one (target: at most 1.1 for the trivial command),
//  - that 1,000 overlapping asynchronous commands all answer, and how long they took.
// The page's clock has a resolution of about 1 ms, and this machine's speed drifts
// over seconds, so the figures come from many short batches (25 sequential calls of
// one kind) in rounds of one batch per kind, in a random order within each round:
// every kind sees the same drift, and a batch's rounding to the clock's tick averages
// out over the rounds. A round in which a batch took over 3 times its kind's median
// (a collection or the machine stalling) is left out of all three sums.
const binary = process.argv[2];
const rounds = Number(process.argv[3] ?? 400);
if (!binary) {
  console.error('usage: node bench/bridge_bench.mjs <binary> [rounds]');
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
     const rounds = arguments[0];
     (async () => {
       const b = window.__QARN_BRIDGE__;
       const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qarnBare;
       if (!bare) return { error: 'this build has no bare echo handler (build with QARN_AUTOMATION=ON)' };
       const PER = 25;
       const median = (xs) => { const s = [...xs].sort((a, c) => a - c); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
       const same = '1:' + JSON.stringify({ cmd: 'secure_key_dev_keyring_file', args: {} });
       const time = async (fn) => { const t = performance.now(); for (let i = 0; i < PER; i++) await fn(); return performance.now() - t; };
       const kinds = [
         () => b.invoke('secure_key_dev_keyring_file'),
         () => bare.postMessage(same),
         () => b.invoke('biometric_is_available'),
       ];
       for (let i = 0; i < 100; i++) for (const fn of kinds) await fn();
       const took = kinds.map(() => []);
       for (let i = 0; i < rounds; i++) {
         const order = [0, 1, 2];
         for (let j = 2; j > 0; j--) { const k = Math.floor(Math.random() * (j + 1)); [order[j], order[k]] = [order[k], order[j]]; }
         for (const k of order) took[k][i] = await time(kinds[k]);
       }
       const limits = took.map((xs) => 3 * median(xs));
       const kept = took[0].map((_, i) => took.every((xs, k) => xs[i] <= limits[k]));
       const mean = (xs) => { let sum = 0, n = 0; xs.forEach((x, i) => { if (kept[i]) { sum += x; n++; } }); return sum / n / PER; };
       const t0 = performance.now();
       const all = await Promise.allSettled(Array.from({ length: 1000 }, () => kinds[2]()));
       const overlapMs = performance.now() - t0;
       return { sync: mean(took[0]), bare: mean(took[1]), async: mean(took[2]), kept: kept.filter(Boolean).length,
                answered: all.filter((x) => x.status === 'fulfilled' && x.value === false).length, overlapMs };
     })().then(done, (err) => done({ error: String(err) }));`,
    [rounds],
  );
  if (r.error) throw new Error(r.error);
  const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
  console.log(`PAIR command round trip: trivial sync command ${us(r.sync)}, bare script-message reply ${us(r.bare)}, ` +
    `ratio ${(r.sync / r.bare).toFixed(2)} (target <= 1.1; means over ${r.kept} of ${rounds} rounds of interleaved batches of 25)`);
  console.log(`bridge round trip, trivial sync command : ${us(r.sync)} (mean over ${r.kept} of ${rounds} rounds)`);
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
