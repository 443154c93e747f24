// Start-up without the driver: the environment scrub and the debug level as the
// log file reports them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, skip, waitFor } from './harness.mjs';

let desktop;

before(async () => {
  if (!skip) desktop = await Desktop.start();
});
after(async () => desktop?.stop());

test('inspector variables are removed and reported; QARN_DEBUG=1 gives DEBUG', { skip }, async () => {
  const app = desktop.spawnApp([], { WEBKIT_INSPECTOR_SERVER: '127.0.0.1:9', GTK_DEBUG: '', QARN_DEBUG: '1' });
  try {
    const log = await waitFor('the version line', () => desktop.readLog().includes('[app] v1.0.17') && desktop.readLog());
    assert.match(log, /\[qarn_wallet_lib\]\[WARN\] \[security\] remote inspector disabled: ignored WEBKIT_INSPECTOR_SERVER, GTK_DEBUG\n/);
    assert.match(log, /\[INFO\] \[app\] v1\.0\.17 log level DEBUG \(QARN_DEBUG=1 for debug\)\n/);
  } finally {
    app.stop();
    await app.exited;
  }
});
