// Onboarding as a person goes through it in the real executable: a new wallet
// whose words are quizzed, a PIN, the wallet frame, the lock and a wrong PIN;
// an imported phrase in the wallet index; erasing every wallet behind the
// native confirmation. The phrase is looked for in the log, the database and
// the keyring after each step.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Session, skip, waitFor } from './harness.mjs';
import { PIN, TEST_PHRASE, desktopWithKeyring, setPinTwice, shotPath, typePin } from './wallet.mjs';

const desktops = [];

after(async () => {
  for (const d of desktops) await d.stop();
});

/** Every credential of the app in the keyring: account and secret (secret-tool prints both on stdout). */
function keyringItems(desktop) {
  let out = '';
  try {
    out = execFileSync('secret-tool', ['search', '--all', '--unlock', 'xdg:schema', 'com.qarn.wallet'], {
      env: desktop.env(),
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  } catch (e) {
    // Nothing found answers a non-zero status.
    out = String(e.stdout ?? '');
  }
  const items = [];
  for (const block of out.split(/^\[/m).slice(1)) {
    // The label is the target name, "<account>.com.qarn.wallet.<account>" (attributes go to stderr).
    const label = /^label = (.*)$/m.exec(block)?.[1] ?? '';
    const account = label.split('.com.qarn.wallet.')[0] ?? '';
    const secret = /^secret = (.*)$/m.exec(block)?.[1] ?? '';
    items.push({ account, secret });
  }
  return items;
}

/** The raw bytes of every database file of the installation. A rollback journal lives only
 * while a transaction runs, so one listed a moment ago may be gone when it is read. */
function databaseBytes(desktop) {
  const read = (n) => {
    try {
      return readFileSync(join(desktop.dataDir, n)).toString('latin1');
    } catch (e) {
      if (e.code === 'ENOENT') return '';
      throw e;
    }
  };
  return readdirSync(desktop.dataDir)
    .filter((n) => /\.db(-wal|-journal)?$/.test(n))
    .map(read)
    .join('');
}

async function databaseText(session) {
  const keys = await session.invoke('storage_all_keys', {});
  assert.equal(keys.ok, true, JSON.stringify(keys));
  const parts = [];
  for (const key of keys.v) parts.push(key, (await session.invoke('storage_get', { key })).v ?? '');
  return parts.join('\n');
}

/** The phrase, or any six of its words in a row, in none of the three places. */
async function assertPhraseNowhere(desktop, session, words) {
  const probe = words.slice(0, 6).join(' ');
  assert.ok(!desktop.readLog().includes(probe), 'the phrase is not in the log');
  assert.ok(!databaseBytes(desktop).includes(probe), 'the phrase is not in the database file');
  assert.ok(!(await databaseText(session)).includes(probe), 'the phrase is not in a database value');
  const items = keyringItems(desktop);
  assert.ok(items.length > 0, 'the keyring was read');
  for (const { account, secret } of items) assert.ok(!secret.includes(probe), `the keyring entry ${account} holds no phrase`);
  return items;
}

/** Waits for the wallet frame; a timeout reports what the page shows and the log's end. */
const waitForFrame = (session, what) => session.explain(what, () => waitFor(what, () => session.present('main-area'), 20000));

test('a new user creates a wallet, confirms the words, sets a PIN, locks and unlocks', { skip }, async () => {
  const desktop = await desktopWithKeyring();
  desktops.push(desktop);
  const session = await Session.open(desktop);
  try {
    await waitFor('the welcome page', () => session.present('welcome-page'), 20000);
    await session.pressButton('Create a new wallet');
    await waitFor('the words', () => session.exec(`return document.querySelectorAll('[data-testid=phrase-word]').length === 12`));
    const words = await session.exec(`return [...document.querySelectorAll('[data-testid=phrase-word]')].map((w) => w.textContent)`);
    assert.equal(new Set(words).size > 1, true);
    await waitFor('the screen shield request', () => desktop.readLog().includes('screen-capture protection'));
    await session.clickElement('[data-testid=phrase-saved]');
    await session.pressButton('Continue');

    // The quiz: a wrong pick is refused first, then the right words pass.
    await waitFor('the quiz', () => session.exec(`return document.querySelectorAll('[data-testid=quiz-question]').length === 3`));
    const positions = await session.exec(`return [...document.querySelectorAll('[data-testid=quiz-question]')].map((q) => Number(q.dataset.position))`);
    const pick = (wrong) =>
      session.exec(
        `const [positions, words, wrong] = arguments;
         for (const q of document.querySelectorAll('[data-testid=quiz-question]')) {
           const right = words[Number(q.dataset.position) - 1];
           const choice = [...q.querySelectorAll('[data-testid=quiz-choice]')].find((c) => (c.textContent === right) !== wrong);
           choice.click();
         }
         return positions.length;`,
        [positions, words, wrong],
      );
    await pick(true);
    await session.pressButton('Confirm');
    await waitFor('the mismatch', () => session.textOf('[data-testid=onboarding-error]').then((t) => /not match/.test(t ?? '')));
    await pick(false);
    await session.pressButton('Confirm');

    await waitFor('the PIN step', () => session.present('security-page'));
    await setPinTwice(session);
    await waitForFrame(session, 'the wallet frame');
    assert.equal(await session.textOf('[data-testid=wallet-name]'), 'My Wallet');

    const index = await session.invoke('wallet_index_list_cmd', {});
    assert.equal(index.ok, true);
    assert.equal(index.v.length, 1);
    const items = await assertPhraseNowhere(desktop, session, words);
    assert.ok(items.some((i) => i.account === `mnemonic:${index.v[0]}`), `the phrase is stored, sealed, under the wallet: ${JSON.stringify(items.map((i) => [i.account, i.secret.slice(0, 24)]))}`);

    // Lock from the security settings, a wrong PIN, then the right one.
    await session.clickElement('nav[aria-label=Main] a[href="/settings"]');
    await session.clickElement('a[href="/settings/security"]');
    await session.pressButton('Lock wallet');
    await waitFor('the lock screen', () => session.present('lock-screen'));
    assert.equal((await session.invoke('vault_status', {})).v.unlocked, false);
    await typePin(session, '000000');
    await waitFor('the attempts left', () =>
      session.textOf('[data-testid=lock-screen] [role=status]').then((t) => t === 'Wrong PIN. 4 attempts left before a pause.'),
    );
    await typePin(session, PIN);
    await waitForFrame(session, 'the wallet frame again');
    await assertPhraseNowhere(desktop, session, words);
  } finally {
    await session.close();
  }
});

test('an imported phrase is listed in the wallet index; erasing every wallet asks first and leaves nothing', { skip }, async () => {
  const desktop = await desktopWithKeyring();
  desktops.push(desktop);
  // The test build presses the confirmation's confirm button 3 s after it appears.
  const session = await Session.open(desktop, { QARN_E2E_CONFIRM_ANSWER: 'confirm', QARN_E2E_CONFIRM_DELAY_MS: '3000' });
  try {
    await waitFor('the welcome page', () => session.present('welcome-page'), 20000);
    await session.pressButton('I already have a recovery phrase');
    const field = await waitFor('the phrase field', () => session.find('[data-testid=import-phrase]'));
    // A typo is named by its position before anything is stored.
    await session.cmd('POST', `/element/${field}/value`, { text: TEST_PHRASE.replace('about', 'abuot') });
    await session.pressButton('Import wallet');
    await waitFor('the word error', () =>
      session.textOf('[data-testid=onboarding-error]').then((t) => t?.includes('Word 12 “abuot”')),
    );
    await session.cmd('POST', `/element/${field}/clear`, {});
    await session.cmd('POST', `/element/${field}/value`, { text: TEST_PHRASE });
    await session.pressButton('Import wallet');
    await waitFor('the PIN step', () => session.present('security-page'));
    await setPinTwice(session);
    await waitForFrame(session, 'the wallet frame');

    const index = await session.invoke('wallet_index_list_cmd', {});
    assert.equal(index.ok, true);
    assert.equal(index.v.length, 1);
    assert.match(index.v[0], /^wallet-\d+$/);
    const walletId = index.v[0];
    // The standard phrase's first Ethereum account.
    const key = await session.invoke('signer_get_public_key', { networkId: 'ethereum', accountIndex: 0, walletId });
    assert.equal(key.ok, true, JSON.stringify(key));
    await assertPhraseNowhere(desktop, session, TEST_PHRASE.split(' '));

    await session.clickElement('nav[aria-label=Main] a[href="/settings"]');
    await session.clickElement('a[href="/settings/security"]');
    await session.pressButton('Erase all wallets');
    const shot = shotPath('erase-confirm.png');
    await waitFor('the native confirmation', () => desktop.captureWindow('Erase all wallets on this device?', shot));
    await waitFor('the welcome page after the erase', () => session.present('welcome-page'), 20000);

    assert.deepEqual((await session.invoke('wallet_index_list_cmd', {})).v, []);
    assert.equal((await session.invoke('vault_status', {})).v.exists, false);
    const left = keyringItems(desktop).map((i) => i.account);
    assert.deepEqual(left.filter((a) => /^(mnemonic:|wallet-mnemonic-|wallet-index|vault:)/.test(a)), [], `keyring holds ${left}`);
    const db = await databaseText(session);
    assert.ok(!db.includes(walletId), `the database keeps nothing of the wallet: ${db.split('\n').filter((l) => l.includes(walletId)).join(' | ').slice(0, 2000)}`);
    assert.ok(!desktop.readLog().includes('abandon abandon'), 'the phrase never reached the log');
    // Nothing that was running for the erased wallet is left to fail unheard.
    await new Promise((r) => setTimeout(r, 2000));
    const unheard = desktop.readLog().split('\n').filter((l) => l.includes('[unhandled-rejection]'));
    assert.deepEqual(unheard, [], 'no unhandled rejection after the erase');
  } finally {
    await session.close();
  }
});
