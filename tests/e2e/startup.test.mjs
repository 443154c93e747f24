// Start-up: the environment scrub and the debug level as the log file reports
// them (without the driver), and the screens of a keyring that never answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { APP_VERSION, BINARY, Desktop, Session, skip, waitFor } from './harness.mjs';

let desktop;

before(async () => {
  if (!skip) desktop = await Desktop.start();
});
after(async () => desktop?.stop());

test('inspector variables are removed and reported; QARN_DEBUG=1 gives DEBUG', { skip }, async () => {
  const app = desktop.spawnApp([], { WEBKIT_INSPECTOR_SERVER: '127.0.0.1:9', GTK_DEBUG: '', QARN_DEBUG: '1' });
  try {
    const log = await waitFor('the version line', () => desktop.readLog().includes(`[app] v${APP_VERSION}`) && desktop.readLog());
    assert.match(log, /\[qarn_wallet_lib\]\[WARN\] \[security\] remote inspector disabled: ignored WEBKIT_INSPECTOR_SERVER, GTK_DEBUG\n/);
    assert.ok(log.includes(`[INFO] [app] v${APP_VERSION} log level DEBUG (QARN_DEBUG=1 for debug)\n`), log);
  } finally {
    app.stop();
    await app.exited;
  }
});

// A Secret Service that owns its name and never answers (a hung keyring, or one
// waiting on a prompt nobody sees): the page says what it waits for within 2 s,
// and once the wallet's own bound has passed, the failure page names the keyring
// and offers Retry.
test('a keyring that never answers: the waiting screen within 2 s, the failure page after the bound', { skip }, async () => {
  const keyringDesktop = await Desktop.start();
  const service = spawn(join(dirname(BINARY), 'silent_secret_service'), [], {
    env: keyringDesktop.env(),
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  let said = '';
  service.stdout.on('data', (b) => (said += b));
  let session;
  try {
    await waitFor('the silent keyring to own its name', () => said.includes('owned'), 10000);
    const BOUND_MS = 6000;
    session = await Session.start(keyringDesktop, { QARN_E2E_KEYRING_LIMIT_MS: String(BOUND_MS) });
    const shownAt = await waitFor('the waiting screen', () =>
      session.exec(`return document.querySelector('[data-testid="keyring-wait"]')?.dataset.shownAt ?? null`), 20000, 50);
    assert.ok(Number(shownAt) <= 2000, `the waiting screen came ${shownAt} ms after the page began loading`);
    assert.equal(await session.textOf('[data-testid="keyring-wait"] h1'), 'Waiting for the system keyring');
    assert.match(await session.textOf('[data-testid="keyring-wait-sentence"]'), /may be locked, or asking for your password in another window/);
    assert.deepEqual(await session.exec(`return [...document.querySelectorAll('[data-testid="keyring-wait"] button')].map((b) => b.textContent)`), ['Quit']);

    await waitFor('the failure page after the bound', () => session.present('bootstrap-fatal'), BOUND_MS + 20000);
    assert.equal(await session.present('keyring-wait'), false);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=bootstrap-fatal]').dataset.kind`), 'keyring_silent');
    const technical = await session.textOf('[data-testid=bootstrap-fatal-technical]');
    assert.match(technical, /the system keyring is unavailable \(keyring_unavailable\): the keyring did not answer within 6 s/);
    assert.doesNotMatch(technical, /policy_violation/);
    assert.deepEqual(await session.exec(`return [...document.querySelectorAll('[data-testid=bootstrap-fatal] button')].map((b) => b.textContent)`), ['Retry', 'Quit']);
  } finally {
    await session?.close();
    try {
      process.kill(-service.pid, 'SIGTERM');
    } catch {
      service.kill('SIGTERM');
    }
    await keyringDesktop.stop();
  }
});
