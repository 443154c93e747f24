// The security settings in the real executable. Changing the PIN: a wrong
// current PIN is refused and changes nothing; the new PIN (typed twice)
// unlocks the vault and the old one no longer does. Showing the recovery
// phrase: after the PIN, the native confirmation appears (the test build's
// QARN_E2E_CONFIRM_ANSWER answers it); cancelled, no word reaches the page;
// confirmed, the page shows the wallet's twelve words in order.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { PIN, TEST_PHRASE, desktopWithKeyring, importWallet, saveShot, setPinTwice, shotPath, typePin } from './wallet.mjs';

const NEW_PIN = '135790';
let desktop;
let session;

after(async () => {
  await session?.close();
  await desktop?.stop();
});

/** A session on the same data folder whose native confirmations are answered `answer`, 3 s after they appear. */
async function reopen(answer) {
  await session?.close();
  session = await Session.open(desktop, { QARN_E2E_CONFIRM_ANSWER: answer, QARN_E2E_CONFIRM_DELAY_MS: '3000' });
}

async function toSecurity() {
  await session.goTo('/settings/security');
  await waitFor('the security settings', () => session.shows('Change PIN'), 20000);
}

/** Changes the PIN from `current` to `next` on the security page; answers the sentence shown. */
async function changePin(current, next) {
  await toSecurity();
  await session.pressButton('Change PIN');
  await waitFor('the current PIN prompt', () => session.shows('First your current PIN.'));
  await typePin(session, current);
  await waitFor('the new PIN prompt', () => session.shows('Now the new PIN.'));
  await setPinTwice(session, next);
  return waitFor('the outcome', async () => (await session.shows('Change PIN')) && session.pageText('main'), 30000);
}

/** Locks from the security page and tries `pin` on the lock screen; answers whether it opened the wallet. */
async function lockAndTry(pin) {
  await toSecurity();
  await session.pressButton('Lock wallet');
  await waitFor('the lock screen', () => session.present('lock-screen'), 20000);
  await typePin(session, pin);
  return waitFor('the answer to the PIN', async () => {
    if (await session.present('main-area')) return 'open';
    const t = await session.textOf('[data-testid=lock-screen] [role=status]');
    return t && t.startsWith('Wrong PIN') ? 'wrong' : false;
  }, 30000);
}

test('the PIN is changed only with the current one; the new PIN unlocks and the old one no longer does', { skip, timeout: 300_000 }, async () => {
  desktop = await desktopWithKeyring();
  await reopen('confirm');
  await importWallet(session);

  await session.explain('a wrong current PIN', async () => {
    const page = await changePin('000000', NEW_PIN);
    assert.match(page, /Wrong PIN\. \d attempts? left before a pause\./);
    assert.doesNotMatch(page, /Your PIN was changed\./);
  });
  await session.explain('the PIN change', async () => {
    const page = await changePin(PIN, NEW_PIN);
    assert.match(page, /Your PIN was changed\./);
  });
  await session.explain('the old PIN after the change', async () => {
    assert.equal(await lockAndTry(PIN), 'wrong');
    await typePin(session, NEW_PIN);
    await waitFor('the wallet frame', () => session.present('main-area'), 30000);
  });
  await saveShot(session, 'pin-changed.png');
});

test('the recovery phrase is shown only after the PIN and the native confirmation', { skip, timeout: 300_000 }, async (t) => {
  if (!desktop) return t.skip('no wallet was made');
  const reveal = async () => {
    await waitFor('the lock screen', () => session.present('lock-screen'), 20000);
    await typePin(session, NEW_PIN);
    await waitFor('the wallet frame', () => session.present('main-area'), 30000);
    await toSecurity();
    await session.pressButton('Show recovery phrase');
    await waitFor('the backup page', () => session.present('backup-page'), 20000);
    await typePin(session, NEW_PIN);
  };

  await reopen('cancel');
  await session.explain('a cancelled confirmation', async () => {
    await reveal();
    await waitFor('the native confirmation', () => desktop.captureWindow('Show recovery phrase', shotPath('reveal-confirm.png')), 20000);
    // A cancel is the person's choice: said as a plain status line, not as an error.
    const refusal = await waitFor('the refusal', () => session.textOf('[data-testid=backup-cancelled]'), 30000);
    assert.equal(refusal, 'The phrase was not shown because you cancelled the confirmation. Enter your PIN to try again.');
    assert.equal(await session.present('onboarding-error'), false);
    assert.equal(await session.present('phrase-words'), false);
    assert.ok(!(await session.pageText('body')).includes('abandon'), 'no word reached the page');
  });

  await reopen('confirm');
  await session.explain('a confirmed reveal', async () => {
    await reveal();
    await waitFor('the native confirmation', () => desktop.captureWindow('Show recovery phrase', shotPath('reveal-confirm-2.png')), 20000);
    await waitFor('the words', () => session.present('phrase-words'), 30000);
    const words = await session.exec(`return [...document.querySelectorAll('[data-testid=phrase-word]')].map((w) => w.textContent.trim())`);
    assert.deepEqual(words, TEST_PHRASE.split(' '));
    await session.pressButton('Done');
    await waitFor('the security settings again', () => session.shows('Change PIN'), 20000);
    assert.equal(await session.present('phrase-words'), false);
  });
  assert.ok(!desktop.readLog().includes('abandon abandon'), 'the phrase never reached the log');
});
