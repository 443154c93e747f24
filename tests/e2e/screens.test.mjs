// Screens a first user meets, in the real executable, each kept as a
// screenshot: the start-up failure page without a keyring, and its Retry once a
// keyring is there; the wallets list with each wallet's address; the lock
// screen during the pause after too many wrong PINs. The screenshots go to
// QARN_E2E_SHOTS, else to e2e-screens beside the binary; the folder is printed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Desktop, Session, BINARY, waitFor } from './harness.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const PHRASE_ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const PIN = '135790';
const SHOTS = process.env.QARN_E2E_SHOTS || (BINARY ? join(dirname(BINARY), 'e2e-screens') : '');
if (SHOTS) {
  mkdirSync(SHOTS, { recursive: true });
  console.log(`screenshots: ${SHOTS}`);
}

const desktops = [];
after(async () => {
  for (const d of desktops) await d.stop();
});

async function startKeyring(d, extra = []) {
  const keyring = spawn('gnome-keyring-daemon', [...extra, '--unlock', '--components=secrets', '--daemonize'], {
    env: d.env(),
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
}

async function shot(session, name) {
  const b64 = await session.screenshot();
  assert.ok(b64.length > 1000, 'a screenshot was taken');
  writeFileSync(join(SHOTS, name), Buffer.from(b64, 'base64'));
}

const present = (session, testId) => session.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);
const textOf = (session, css) => session.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, [css]);

async function click(session, css) {
  const el = await waitFor(`element ${css}`, () => session.find(css));
  await session.cmd('POST', `/element/${el}/click`, {});
}

async function clickButton(session, label) {
  await waitFor(`the button "${label}"`, () =>
    session.exec(
      `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (b) b.setAttribute('data-e2e-target', '1');
       return !!b;`,
      [label],
    ),
  );
  await click(session, '[data-e2e-target="1"]');
  await session.exec(`document.querySelectorAll('[data-e2e-target]').forEach((x) => x.removeAttribute('data-e2e-target')); return true;`);
}

async function typePin(session, pin) {
  const input = await waitFor('the PIN field', async () => {
    const ready = await session.exec(`const i = document.querySelector('[data-testid=pin-input]'); return !!i && !i.disabled;`);
    return ready && session.find('[data-testid=pin-input]');
  });
  await session.cmd('POST', `/element/${input}/value`, { text: pin });
}

test('without a usable keyring the start-up page says so plainly, and Retry reaches a keyring that appeared meanwhile', { skip }, async () => {
  const desktop = await Desktop.start();
  desktops.push(desktop);
  const session = await Session.start(desktop);
  try {
    await waitFor('the start-up failure page', () => present(session, 'bootstrap-fatal'), 30000);
    // The session bus starts the desktop's keyring daemon on demand, with no
    // login keyring of the user's: it answers nothing (missing) or keeps its
    // collection locked, depending on how far it got; each has its own sentence.
    const kind = await session.exec(`return document.querySelector('[data-testid=bootstrap-fatal]').dataset.kind`);
    const sentence = { keyring_missing: /^Qarn keeps its keys in your desktop's keyring/, keyring_locked: /^Your keyring is locked\. Press Retry/ }[kind];
    assert.ok(sentence, `a keyring failure, not ${kind}`);
    assert.match(await textOf(session, '[data-testid=bootstrap-fatal-sentence]'), sentence);
    // The technical text is folded away until asked for.
    assert.equal(await session.exec(`return document.querySelector('[data-testid=bootstrap-fatal] details').open`), false);
    await shot(session, 'startup-error.png');
    // The desktop's keyring comes up unlocked (in place of the one that answered
    // nothing usable); Retry starts the page again and now reaches it.
    await startKeyring(desktop, ['--replace']);
    await session.exec(`window.__beforeRetry = true; return true;`);
    await clickButton(session, 'Retry');
    await waitFor('the page to start again', () => session.exec(`return !window.__beforeRetry && !!document.querySelector('[data-testid=bootstrap-fatal], [data-testid=welcome-page]')`), 30000);
    await waitFor('the welcome page after Retry', async () => {
      if (await present(session, 'welcome-page')) return true;
      const technical = await textOf(session, '[data-testid=bootstrap-fatal-technical]');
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
  const session = await Session.start(desktop);
  try {
    await session.waitForPage();
    await waitFor('the welcome page', () => present(session, 'welcome-page'), 30000);
    await clickButton(session, 'I already have a recovery phrase');
    const area = await waitFor('the phrase field', () => session.find('[data-testid=import-phrase]'));
    await session.cmd('POST', `/element/${area}/value`, { text: PHRASE });
    await clickButton(session, 'Import wallet');
    await waitFor('the PIN page', () => present(session, 'security-page'), 20000);
    await typePin(session, PIN);
    await waitFor('the second PIN prompt', () => session.exec(`return document.body.textContent.includes('Enter the same PIN again')`));
    await typePin(session, PIN);
    await waitFor('the wallet frame', () => present(session, 'main-area'), 30000);

    await click(session, 'a[href="/settings"]');
    await click(session, 'a[href="/settings/wallets"]');
    await waitFor('the address in the list', async () => (await textOf(session, '[data-testid=wallet-address]')) === PHRASE_ADDRESS, 20000);
    await shot(session, 'wallets-list.png');

    // The same phrase again (other spacing) is found natively to be that wallet already.
    await clickButton(session, 'Import a wallet');
    const again = await waitFor('the phrase field', () => session.find('[data-testid=import-phrase]'));
    await session.cmd('POST', `/element/${again}/value`, { text: `  ${PHRASE.replaceAll(' ', '   ')} ` });
    await clickButton(session, 'Import wallet');
    await waitFor('the note that the phrase is a wallet here', async () =>
      (await textOf(session, '[data-testid=import-duplicate]'))?.includes('This recovery phrase is already in Qarn as the wallet "My Wallet".'), 20000);

    await session.exec(`window.dispatchEvent(new Event('qarn:request-lock')); return true;`);
    await waitFor('the lock screen', () => present(session, 'lock-screen'), 20000);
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
    await shot(session, 'lock-screen-lockout.png');
    // The text moves on by itself.
    await waitFor('the countdown to move', () => session.exec(`return Number(/Try again in (\\d+) s/.exec(document.body.textContent)?.[1] ?? 99) < arguments[0]`, [first]), 5000);
  } finally {
    await session.close();
  }
});
