// Screens a first user meets, in the real executable, each kept as a
// screenshot: the start-up failure page without a keyring, and its Retry once a
// keyring is there; the wallets list with each wallet's address; the lock
// screen during the pause after too many wrong PINs. The screenshots go to
// QARN_E2E_SHOTS, else to e2e-screens beside the binary; the folder is printed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, Session, skip, waitFor } from './harness.mjs';
import { TEST_ADDRESS, TEST_PHRASE, announceShots, enterPhrase, importWallet, saveShot, startKeyring, typePin } from './wallet.mjs';

const PIN = '135790';
announceShots();

const desktops = [];
after(async () => {
  for (const d of desktops) await d.stop();
});

test('without a usable keyring the start-up page says so plainly, and Retry reaches a keyring that appeared meanwhile', { skip }, async () => {
  const desktop = await Desktop.start();
  desktops.push(desktop);
  const session = await Session.start(desktop);
  try {
    await waitFor('the start-up failure page', () => session.present('bootstrap-fatal'), 30000);
    // The session bus starts the desktop's keyring daemon on demand, with no
    // login keyring of the user's: it answers nothing (missing) or keeps its
    // collection locked, depending on how far it got; each has its own sentence.
    const kind = await session.exec(`return document.querySelector('[data-testid=bootstrap-fatal]').dataset.kind`);
    const sentence = { keyring_missing: /^Qarn keeps its keys in your desktop's keyring/, keyring_locked: /^Your keyring is locked\. Press Retry/ }[kind];
    assert.ok(sentence, `a keyring failure, not ${kind}`);
    assert.match(await session.textOf('[data-testid=bootstrap-fatal-sentence]'), sentence);
    // The technical text is folded away until asked for.
    assert.equal(await session.exec(`return document.querySelector('[data-testid=bootstrap-fatal] details').open`), false);
    await saveShot(session, 'startup-error.png');
    // The desktop's keyring comes up unlocked (in place of the one that answered
    // nothing usable); Retry starts the page again and now reaches it.
    await startKeyring(desktop, ['--replace']);
    await session.exec(`window.__beforeRetry = true; return true;`);
    await session.pressButton('Retry');
    await waitFor('the page to start again', () => session.exec(`return !window.__beforeRetry && !!document.querySelector('[data-testid=bootstrap-fatal], [data-testid=welcome-page]')`), 30000);
    await waitFor('the welcome page after Retry', async () => {
      if (await session.present('welcome-page')) return true;
      const technical = await session.textOf('[data-testid=bootstrap-fatal-technical]');
      if (technical) throw new Error(`the start-up failed again: ${technical}`);
      return false;
    }, 30000);
  } finally {
    await session.close();
  }
});

test('the wallets list shows the address; a lockout counts down with the PIN field closed', { skip }, async () => {
  const desktop = await Desktop.start();
  desktops.push(desktop);
  await startKeyring(desktop);
  const session = await Session.open(desktop);
  try {
    await importWallet(session, { pin: PIN, welcomeMs: 30000, pinPageMs: 20000, frameMs: 30000, press: true });

    await session.clickElement('a[href="/settings"]');
    await session.clickElement('a[href="/settings/wallets"]');
    await waitFor('the address in the list', async () => (await session.textOf('[data-testid=wallet-address]')) === TEST_ADDRESS, 20000);
    await saveShot(session, 'wallets-list.png');

    // The same phrase again (other spacing) is found natively to be that wallet already.
    await session.pressButton('Import a wallet');
    await enterPhrase(session, `  ${TEST_PHRASE.replaceAll(' ', '   ')} `, { press: true });
    await waitFor('the note that the phrase is a wallet here', async () =>
      (await session.textOf('[data-testid=import-duplicate]'))?.includes('This recovery phrase is already in Qarn as the wallet "My Wallet".'), 20000);

    await session.exec(`window.dispatchEvent(new Event('qarn:request-lock')); return true;`);
    await waitFor('the lock screen', () => session.present('lock-screen'), 20000);
    // Four refusals count down the attempts; the fifth starts the pause.
    for (const left of [4, 3, 2, 1]) {
      await typePin(session, '000000');
      const text = `Wrong PIN. ${left} ${left === 1 ? 'attempt' : 'attempts'} left before a pause.`;
      await waitFor(`"${text}"`, () => session.exec(`return document.body.textContent.includes(arguments[0])`, [text]), 20000);
    }
    await typePin(session, '000000');
    await waitFor('the countdown', () => session.exec(`return /Too many wrong PINs\\. Try again in \\d+ s\\./.test(document.body.textContent)`), 20000);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=pin-input]').disabled`), true);
    const first = await session.exec(`return Number(/Try again in (\\d+) s/.exec(document.body.textContent)[1])`);
    assert.ok(first > 20 && first <= 30, `the pause starts near 30 s (${first})`);
    await saveShot(session, 'lock-screen-lockout.png');
    // The text moves on by itself.
    await waitFor('the countdown to move', () => session.exec(`return Number(/Try again in (\\d+) s/.exec(document.body.textContent)?.[1] ?? 99) < arguments[0]`, [first]), 5000);
  } finally {
    await session.close();
  }
});
