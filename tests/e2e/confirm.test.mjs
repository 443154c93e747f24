// The native confirmation as a person sees it: a warning dialog over the main
// window, and one native dialog at a time across confirmations and the export.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Desktop, Session, skip, waitFor } from './harness.mjs';
import { shotPath } from './wallet.mjs';

let desktop;
let session;

const invoke = (name, args) => session.invoke(name, args);

before(async () => {
  if (skip) return;
  desktop = await Desktop.start();
  session = await Session.open(desktop);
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
  // is kept with the other screenshots.
  const title = 'Erase all wallets on this device?';
  const shot = shotPath('confirm-dialog.png');
  await waitFor('the confirmation dialog', () => desktop.captureWindow(title, shot));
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
