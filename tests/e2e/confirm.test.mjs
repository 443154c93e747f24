// The native confirmation as a person sees it: a warning dialog over the main
// window, and one native dialog at a time across confirmations and the export.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { BINARY, Desktop, Session, waitFor } from './harness.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
let desktop;
let session;

const invoke = (name, args) => session.invoke(name, args);

/// Captures the top-level window named `name` into `file`; false while there is none.
function captureWindow(name, file) {
  try {
    execFileSync('import', ['-display', desktop.display, '-window', name, file], { stdio: 'ignore' });
    return existsSync(file) && statSync(file).size > 0;
  } catch {
    return false;
  }
}

before(async () => {
  if (skip) return;
  desktop = await Desktop.start();
  session = await Session.start(desktop);
  await session.waitForPage();
});

after(async () => {
  await session?.close();
  await desktop?.stop();
});

test('a confirmation shows its warning dialog, and no second native dialog opens while it is up', { skip }, async () => {
  // The erase question stays unanswered for the whole test.
  await session.exec(
    `window.__qarnErase = window.__QARN_BRIDGE__.invoke('vault_destroy', { walletIds: [] });
     return true;`,
  );
  // The dialog is a window of its own with the question as its title. Its picture
  // is kept where QARN_E2E_SHOTS points (or the temp folder).
  const title = 'Erase all wallets on this device?';
  const shot = join(process.env.QARN_E2E_SHOTS ?? tmpdir(), 'confirm-dialog.png');
  await waitFor('the confirmation dialog', () => captureWindow(title, shot));
  const size = execFileSync('convert', [shot, '-format', '%w %h %[fx:standard_deviation]', 'info:'], { encoding: 'utf8' });
  const [width, height, spread] = size.trim().split(' ').map(Number);
  assert.ok(width > 200 && height > 80, `dialog is ${width}x${height}`);
  assert.ok(spread > 0.01, 'the dialog is drawn, not one flat colour');

  // One native dialog at a time: the export is refused, and so is a second erase.
  assert.deepEqual(await invoke('export_save_file', { suggestedName: 'a.json', contents: [1, 2] }), {
    ok: false,
    v: { kind: 'dialog_open' },
  });
  assert.deepEqual(await invoke('vault_destroy', { walletIds: [] }), { ok: false, v: { kind: 'dialog_open' } });
  assert.match(desktop.readLog(), /\[export\] save dialog refused: another native dialog is on screen/);
});
