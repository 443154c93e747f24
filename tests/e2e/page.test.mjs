// The page in the real executable: start-up with the encrypted database and
// its credentials, stores that survive a restart, a foreign database left in
// place, a damaged one set aside with what still reads kept (also when it goes bad while the wallet runs), redacted
// console lines in the native log, and the lock screen and wallet frame as a person sees them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, existsSync, openSync, readFileSync, readdirSync, writeFileSync, writeSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Session, skip, waitFor } from './harness.mjs';
import { desktopWithKeyring, importWallet, RECIPIENT, saveContact, saveShot, typePin } from './wallet.mjs';

const PHRASE =
  'abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid acoustic acquire across act action actor actress actual';

let desktop;
before(async () => {
  if (!skip) desktop = await desktopWithKeyring();
});
after(async () => desktop?.stop());

async function startPage() {
  const session = await Session.open(desktop);
  await waitFor('the first render', () => session.exec('return !!document.querySelector("#root [data-testid]")'), 20000);
  return session;
}

test('first start mints the database credentials, opens qarn.db and renders; a store survives a restart', { skip }, async () => {
  let session = await startPage();
  try {
    assert.deepEqual(await session.invoke('secure_key_has', { account: 'qarn.db.credentials' }), { ok: true, v: true });
    assert.ok(existsSync(join(desktop.dataDir, 'qarn.db')), 'qarn.db was created');
    assert.equal(await session.exec('return !!document.querySelector("[data-testid=bootstrap-fatal]")'), false);
    const stored = JSON.stringify({ state: { theme: 'light', onboardingComplete: false }, version: 2 });
    assert.deepEqual(await session.invoke('storage_set', { key: 'settings:settings-store', value: stored }), { ok: true, v: null });
    await saveShot(session, 'page-first-start.png');
  } finally {
    await session.close();
  }
  session = await startPage();
  try {
    await waitFor('the stored theme', () => session.exec('return document.documentElement.getAttribute("data-theme")').then((t) => t === 'light'));
    const back = await session.invoke('storage_get', { key: 'settings:settings-store' });
    assert.equal(JSON.parse(back.v).state.theme, 'light');
    assert.match(desktop.readLog(), /\[bootstrap\] DB credentials found in keyring — reusing/);
  } finally {
    await session.close();
  }
});

test('a console warning with a recovery phrase reaches the native log only redacted', { skip }, async () => {
  const session = await startPage();
  try {
    await session.exec('console.warn("[e2e] phrase:", arguments[0]); return true;', [PHRASE]);
    const log = await waitFor('the forwarded warning', () => desktop.readLog().includes('[e2e] phrase:') && desktop.readLog());
    const line = log.split('\n').find((l) => l.includes('[e2e] phrase:'));
    assert.match(line, /\[e2e\] phrase: \[redacted\]$/);
    assert.ok(!log.includes('abandon ability'));
  } finally {
    await session.close();
  }
});

test('the lock screen and the wallet frame', { skip }, async () => {
  let session = await startPage();
  try {
    const vault = await session.invoke('vault_create', { pin: '135790', walletIds: ['wallet-1'] });
    assert.equal(vault.ok, true, JSON.stringify(vault));
    const created = await session.invoke('onboarding_generate_mnemonic', { wordCount: 12, walletId: 'wallet-1' });
    assert.equal(created.ok, true, JSON.stringify(created));
    const wallets = { 'wallet-1': { id: 'wallet-1', name: 'Everyday', createdAt: Date.now(), isImported: false, avatarEmoji: '', avatarColor: '' } };
    await session.invoke('storage_set', { key: 'wallet:wallet-store', value: JSON.stringify({ state: { wallets, activeWalletId: 'wallet-1' }, version: 0 }) });
    await session.invoke('storage_set', { key: 'settings:settings-store', value: JSON.stringify({ state: { onboardingComplete: true, theme: 'dark' }, version: 2 }) });
    await session.invoke('vault_lock', {});
  } finally {
    await session.close();
  }
  session = await startPage();
  try {
    await waitFor('the lock screen', () => session.present('lock-screen'));
    await saveShot(session, 'lock-screen.png');
    const input = await session.find('[data-testid=pin-input]');
    await session.cmd('POST', `/element/${input}/value`, { text: '135790' });
    await waitFor('the wallet frame', () => session.present('main-area'), 20000);
    const tabs = await session.exec('return [...document.querySelectorAll("nav[aria-label=Main] a")].map((a) => a.textContent)');
    assert.deepEqual(tabs, ['Dashboard', 'Activity', 'Swap', 'Browser', 'NFTs', 'Settings']);
    assert.equal(await session.exec('return document.querySelector("[data-testid=wallet-name]").textContent'), 'Everyday');
    await saveShot(session, 'wallet-frame.png');
    await session.goTo('/no/such/page');
    await waitFor('the redirect home', () => session.exec('return location.pathname').then((p) => p === '/'));
  } finally {
    await session.close();
  }
});

test('a foreign qarn.db without credentials stays untouched and the installation moves to its own file', { skip }, async () => {
  const fresh = await desktopWithKeyring();
  try {
    mkdirSync(fresh.dataDir, { recursive: true });
    const foreign = Buffer.from('not this installation\'s database'.repeat(64));
    writeFileSync(join(fresh.dataDir, 'qarn.db'), foreign);
    const session = await Session.open(fresh);
    try {
      const own = await waitFor('the per-installation file', () => readdirSync(fresh.dataDir).find((n) => /^qarn-[0-9a-f]{8}\.db$/.test(n)));
      assert.ok(own);
      assert.deepEqual(readFileSync(join(fresh.dataDir, 'qarn.db')), foreign);
      await waitFor('the reported failure', () => fresh.readLog().includes('[storage-health] degraded: wallet_db_foreign'));
    } finally {
      await session.close();
    }
  } finally {
    await fresh.stop();
  }
});

test('a database damaged past its first page: told on the next start, what still reads kept, the damaged copy set aside unchanged', { skip }, async () => {
  const fresh = await desktopWithKeyring();
  try {
    const value = (i) => `e2e value ${i} `.padEnd(900, String.fromCharCode(97 + (i % 26)));
    const key = (i) => `e2e:row-${String(i).padStart(4, '0')}`;
    let session = await Session.open(fresh);
    try {
      await waitFor('the first render', () => session.exec('return !!document.querySelector("#root [data-testid]")'), 20000);
      for (let i = 0; i < 200; i++) assert.deepEqual(await session.invoke('storage_set', { key: key(i), value: value(i) }), { ok: true, v: null });
    } finally {
      await session.close();
    }
    // Once the program has ended with the session, a page of the table, past the
    // schema's first page, goes bad on disk.
    await waitFor('the program to end', () => !fresh.programRunning(), 15000);
    const file = join(fresh.dataDir, 'qarn.db');
    const bytes = readFileSync(file);
    bytes.fill(0xa5, 4096 * 40, 4096 * 41);
    writeFileSync(file, bytes);

    session = await Session.open(fresh);
    try {
      await waitFor('the storage notice', () => session.present('storage-notice'), 30000);
      const notice = await session.textOf('[data-testid=storage-notice]');
      const m = /This wallet's database is damaged\. (\d+) of its (\d+) saved entries could still be read and were copied into a new database; the damaged file was set aside as (qarn\.db\.unreadable-\d{8}-\d{6}) and kept\./.exec(notice);
      assert.ok(m, notice);
      const [kept, listed, copy] = [Number(m[1]), Number(m[2]), m[3]];
      assert.ok(kept > 150 && kept < listed, `${kept} of ${listed} kept`);
      assert.deepEqual(readFileSync(join(fresh.dataDir, copy)), bytes, 'the damaged copy is the file as it was found');
      const keys = (await session.invoke('storage_all_keys', {})).v.filter((k) => k.startsWith('e2e:'));
      // The page's own entries are among those kept as well.
      assert.ok(keys.length > 150 && keys.length <= kept, `${keys.length} rows of the test among ${kept} kept`);
      for (const k of keys.slice(0, 20)) {
        assert.equal((await session.invoke('storage_get', { key: k })).v, value(Number(k.slice(8))));
      }
      await saveShot(session, 'storage-damaged.png');
    } finally {
      await session.close();
    }
  } finally {
    await fresh.stop();
  }
});

test('a first page damaged while the wallet runs: wallet, settings and both contacts survive a restart; a second damage the same day starts with its notice', { skip, timeout: 300_000 }, async () => {
  const fresh = await desktopWithKeyring();
  const DAMAGED = /This wallet's database is damaged\. (\d+) of its (\d+) saved entries could still be read and were copied into a new database; the damaged file was set aside as (qarn\.db\.unreadable-\d{8}-\d{6}(?:-\d+)?) and kept\./;
  const file = join(fresh.dataDir, 'qarn.db');
  // Over the first page in place, as a failing disk would: the file is never truncated under the running program.
  const damageFirstPage = () => {
    const fd = openSync(file, 'r+');
    try {
      writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, 0);
    } finally {
      closeSync(fd);
    }
    return readFileSync(file);
  };
  const contacts = async (session) => JSON.parse((await session.invoke('storage_get', { key: 'address-book:address-book-store' })).v).state.contacts.map((c) => c.name).sort();
  const unlock = async (session) => {
    await waitFor('the lock screen', () => session.present('lock-screen'), 30000);
    await typePin(session);
    await waitFor('the wallet frame', () => session.present('main-area'), 20000);
  };
  try {
    let session = await Session.open(fresh);
    let copy;
    try {
      await importWallet(session);
      await saveContact(session, 'Ada', RECIPIENT);
      const damaged = damageFirstPage();
      await saveContact(session, 'Bea', '0x70997970C51812dc3A010C7d01b50e0d17dc79C8');
      await waitFor('the storage notice', () => session.present('storage-notice'), 10000);
      const m = DAMAGED.exec(await session.textOf('[data-testid=storage-notice]'));
      assert.ok(m, await session.textOf('[data-testid=storage-notice]'));
      copy = m[3];
      assert.deepEqual(readFileSync(join(fresh.dataDir, copy)), damaged, 'the damaged copy is the file as it was found');
      assert.deepEqual(await contacts(session), ['Ada', 'Bea']);
    } finally {
      await session.close();
    }

    session = await Session.open(fresh);
    try {
      await unlock(session);
      const settings = JSON.parse((await session.invoke('storage_get', { key: 'settings:settings-store' })).v).state;
      assert.equal(settings.onboardingComplete, true);
      const wallets = JSON.parse((await session.invoke('storage_get', { key: 'wallet:wallet-store' })).v).state.wallets;
      assert.equal(Object.keys(wallets).length, 1);
      assert.deepEqual(await contacts(session), ['Ada', 'Bea']);
      // What the repair kept was said when it happened; its copy is no file that failed to open.
      assert.equal(await session.present('storage-notice'), false);
      assert.ok(!fresh.readLog().includes('degraded: wallet_db_unreadable'));
    } finally {
      await session.close();
    }

    // The same day, the first page goes bad again while the program is stopped.
    const again = damageFirstPage();
    session = await Session.open(fresh);
    try {
      await waitFor('the storage notice', () => session.present('storage-notice'), 30000);
      const m = DAMAGED.exec(await session.textOf('[data-testid=storage-notice]'));
      assert.ok(m, await session.textOf('[data-testid=storage-notice]'));
      assert.notEqual(m[3], copy);
      assert.deepEqual(readFileSync(join(fresh.dataDir, m[3])), again);
      assert.equal(await session.exec('return !!document.querySelector("[data-testid=bootstrap-fatal]")'), false);
      await unlock(session);
      assert.deepEqual(await contacts(session), ['Ada', 'Bea']);
      await saveShot(session, 'storage-repaired-twice.png');
    } finally {
      await session.close();
    }
  } finally {
    await fresh.stop();
  }
});

test('a qarn: start link is logged only by its scheme and length', { skip }, async () => {
  const fresh = await desktopWithKeyring();
  try {
    const app = fresh.spawnApp(['qarn:private-path-0123']);
    try {
      const log = await waitFor('the ignored link', () => fresh.readLog().includes('[deep-link] ignored') && fresh.readLog(), 20000);
      assert.match(log, /\[deep-link\] ignored scheme=qarn length=22\n/);
      assert.ok(!log.includes('private-path-0123'));
    } finally {
      app.stop();
      await app.exited;
    }
  } finally {
    await fresh.stop();
  }
});
