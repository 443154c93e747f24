// The settings export and import in the real executable. Preferences, a
// contact, a network turned off, a token added by its contract (read from a
// loopback Ethereum node) and a browser bookmark are exported under a password
// typed twice; the file the save dialog is answered with (the test build's
// QARN_E2E_SAVE_PATH) starts with the documented header, opens with the
// documented key derivation and holds no phrase, PIN or contact in the clear.
// After a preference and a contact change, a wrong password and damaged files
// (picked through WebDriver, which answers the page's file picker) are refused
// with their sentence and change nothing; on a fresh data folder the right
// password restores everything. A file whose entries no form would take, or
// which renames a kept contact, is reviewed first: each entry left out is
// named with its reason, and the kept contact keeps its name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, skip, waitFor } from './harness.mjs';
import {
  CHAINS, PIN, RECIPIENT, TEST_PHRASE, desktopWithKeyring, importWallet, openDappSession, saveContact, saveShot, startDappServer, startTokenNode, visitInBrowser, webRequire,
} from './wallet.mjs';

const HOST = 'export-node.test.invalid';
const PASSWORD = 'harbour lights 42';
const TOKEN = '0x00000000000000000000000000000000000C0FFE';
const WRONG_OR_DAMAGED = 'The password is wrong or the file is damaged. Nothing was changed.';
const STORES = { settings: 'settings:settings-store', contacts: 'address-book:address-book-store', tokens: 'user-tokens:user-tokens-store', browser: 'browser:browser-store' };
const { getAddress } = webRequire('ethers');

let files;
let node;
let dapp;
let desktop;
let session;
let exported;

before(async () => {
  if (skip) return;
  files = mkdtempSync(join(tmpdir(), 'qarn-export-e2e-'));
  node = await startTokenNode(TOKEN);
  dapp = await startDappServer(() => '<!doctype html><title>Bookmarked dApp</title><p>Bookmarked dApp</p>');
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await node?.close();
  dapp?.close();
  if (files) rmSync(files, { recursive: true, force: true });
});

const savePath = () => join(files, 'export.qarn');
const pickedPath = () => join(files, 'picked.qarn');
/** The test build answers the save dialog with this file. */
const saveEnv = () => ({ QARN_E2E_SAVE_PATH: savePath() });

/** The persisted state of the exported stores, as the database holds it. */
async function stored() {
  const out = {};
  for (const [name, key] of Object.entries(STORES)) {
    const r = await session.invoke('storage_get', { key });
    assert.equal(r.ok, true, `${key} reads: ${JSON.stringify(r.v)}`);
    out[name] = r.v === null ? null : JSON.parse(r.v).state;
  }
  return out;
}

/** Clicks the switch labelled `label` on the current settings page. */
const flip = (label) =>
  session.exec(
    `const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === arguments[0]);
     const i = l && l.querySelector('input[type=checkbox]');
     if (i) i.click();
     return !!i;`,
    [label],
  );

/** Imports `bytes` (the file picked) with `password` from a freshly opened settings page; answers the sentence shown. */
async function importFile(bytes, password) {
  writeFileSync(pickedPath(), bytes);
  // Through another page, so that the import form starts empty and shows no earlier outcome.
  await session.goTo('/settings/contacts');
  await waitFor('the contacts page', () => session.present('contacts-settings-page'), 20000);
  await session.goTo('/settings');
  await waitFor('the import form', () => session.present('settings-import-form'), 20000);
  // WebDriver answers the file picker: the path typed into the file field is the file chosen.
  const input = 'input[aria-label="Settings file"]';
  await session.typeInto(input, pickedPath());
  await waitFor('the picked file', () => session.exec(`return document.querySelector(arguments[0]).files.length === 1`, [input]), 20000);
  await session.typeInto('input[aria-label="Import password"]', password);
  await session.clickButton('Import', '[data-testid=settings-import-form] button');
  return waitFor('the import outcome', () => session.textOf('[data-testid=settings-import-note]'), 60000);
}

/** Seals a payload into a ".qarn" file as the layout document gives it. */
async function sealAsDocumented(payload, password) {
  const header = new Uint8Array(37);
  header.set(new TextEncoder().encode('QARN'), 0);
  header[4] = 1;
  header.set(webcrypto.getRandomValues(new Uint8Array(16)), 5);
  new DataView(header.buffer).setUint32(21, 600_000, false);
  header.set(webcrypto.getRandomValues(new Uint8Array(12)), 25);
  const base = await webcrypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
  const key = await webcrypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: header.subarray(5, 21), iterations: 600_000 }, base, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const sealed = await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv: header.subarray(25, 37), additionalData: header, tagLength: 128 }, key, new TextEncoder().encode(JSON.stringify(payload)));
  return Buffer.concat([header, new Uint8Array(sealed)]);
}

/** Opens a ".qarn" file as the layout document gives it: PBKDF2-SHA256 of the password over the salt, AES-256-GCM with the header as additional data. */
async function openAsDocumented(bytes, password) {
  const header = bytes.subarray(0, 37);
  const iterations = new DataView(header.buffer, header.byteOffset).getUint32(21, false);
  const base = await webcrypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
  const key = await webcrypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: header.subarray(5, 21), iterations }, base, { name: 'AES-GCM', length: 256 }, false, ['decrypt']);
  const plain = await webcrypto.subtle.decrypt({ name: 'AES-GCM', iv: header.subarray(25, 37), additionalData: header, tagLength: 128 }, key, bytes.subarray(37));
  return new TextDecoder().decode(plain);
}

test('an export sealed under a password typed twice has the documented layout and no secret; wrong passwords and damaged files change nothing', { skip, timeout: 400_000 }, async () => {
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert: dapp.cert, host: HOST, extraEnv: saveEnv() });
  await session.explain('the settings to export', async () => {
    await importWallet(session);
    assert.equal((await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'token-node', kind: 'evm-rpc', url: node.url(HOST) }] }))?.error, undefined);

    await session.goTo('/settings/appearance');
    await waitFor('the appearance page', () => session.present('appearance-settings-page'));
    await session.clickButton('Light', '[role=radio]');
    assert.ok(await flip('Hide balances'));
    await session.goTo('/settings/networks');
    await waitFor('the networks page', () => session.present('network-chooser'));
    assert.ok(await flip('Polkadot Asset Hub'));
    await saveContact(session, 'Dana', RECIPIENT);

    await session.goTo('/wallet/add-token');
    await waitFor('the add-token page', () => session.present('add-token-page'));
    assert.ok(await session.choose('[data-testid=add-token-page] select', 'ethereum'));
    await session.typeInto('[data-testid=add-token-page] input', TOKEN);
    await session.clickButton('Look up');
    await waitFor('the token read from its contract', () => session.present('add-token-found'), 30000);
    await session.clickButton('Add QTK');

    await visitInBrowser(session, `${dapp.origin}/app`);
    await session.see('Bookmarked dApp', 30000);
    // The bookmark button is the star beside Go.
    await session.clickElement('[data-testid=browser-page] form button:has(.lucide-star)');
  });

  const before = await waitFor('the changes stored', async () => {
    const s = await stored();
    const ok = s.settings?.theme === 'light' && s.settings.hideBalances === true && s.settings.selectedNetworkIds.length > 0 && !s.settings.selectedNetworkIds.includes('polkadot')
      && s.contacts?.contacts.some((c) => c.name === 'Dana') && Object.values(s.tokens?.added ?? {}).flat().some((t) => t.symbol === 'QTK')
      && s.browser?.bookmarks.some((b) => b.url.startsWith(dapp.origin));
    return ok && s;
  }, 20000);

  await session.explain('the export', async () => {
    await session.goTo('/settings');
    await waitFor('the export form', () => session.present('settings-export-form'), 20000);
    await session.typeInto('input[aria-label="Export password"]', PASSWORD);
    await session.typeInto('input[aria-label="Repeat the export password"]', `${PASSWORD}!`);
    await session.clickButton('Export', '[data-testid=settings-export-form] button');
    await waitFor('the refusal', async () => (await session.textOf('[data-testid=settings-export-note]')) === 'The two passwords are not the same.');
    assert.equal(existsSync(savePath()), false, 'nothing is saved while the passwords differ');
    await session.typeInto('input[aria-label="Repeat the export password"]', PASSWORD, { clear: true });
    await session.clickButton('Export', '[data-testid=settings-export-form] button');
    await waitFor('the export', async () => (await session.textOf('[data-testid=settings-export-note]')) === 'Settings exported.', 60000);
  });

  exported = readFileSync(savePath());
  assert.equal(exported.subarray(0, 4).toString('latin1'), 'QARN');
  assert.equal(exported[4], 1, 'format version');
  const iterations = exported.readUInt32BE(21);
  assert.ok(iterations >= 600_000, `${iterations} PBKDF2 iterations`);
  assert.notDeepEqual(exported.subarray(5, 21), Buffer.alloc(16), 'a salt');
  const payloadText = await openAsDocumented(new Uint8Array(exported), PASSWORD);
  assert.equal(exported.length, 37 + Buffer.byteLength(payloadText) + 16, 'header, ciphertext as long as the payload, 16-byte tag');
  const payload = JSON.parse(payloadText);
  assert.equal(payload.kind, 'qarn-settings');
  assert.equal(payload.settings.theme, 'light');
  assert.ok(payload.contacts.some((c) => c.name === 'Dana' && c.address === RECIPIENT));
  assert.ok(payload.addedTokens.some((t) => t.contractAddress === getAddress(TOKEN) && t.symbol === 'QTK' && t.decimals === 6));
  for (const secret of [TEST_PHRASE.split(' ')[0], PIN, PASSWORD]) assert.ok(!payloadText.includes(secret), `the payload holds no "${secret}"`);
  const raw = exported.toString('latin1');
  for (const clear of ['abandon', PIN, PASSWORD, 'Dana', RECIPIENT.slice(2).toLowerCase(), RECIPIENT.slice(2), 'qarn-settings', 'QTK']) {
    assert.ok(!raw.includes(clear), `the file holds no "${clear}" in the clear`);
  }

  // Changed after the export: what a refused import must leave as it is.
  await session.goTo('/settings/appearance');
  await session.clickButton('System', '[role=radio]');
  await saveContact(session, 'Eve', '0x' + '5e'.repeat(20));
  const changed = await waitFor('the later changes stored', async () => {
    const s = await stored();
    return s.settings.theme === 'system' && s.contacts.contacts.some((c) => c.name === 'Eve') && s;
  }, 20000);
  assert.notDeepEqual(changed, before);

  const flipped = (at) => {
    const b = Buffer.from(exported);
    b[at] ^= 0x01;
    return b;
  };
  const refused = [
    ['a wrong password', exported, `${PASSWORD}?`, WRONG_OR_DAMAGED],
    ['a flipped ciphertext byte', flipped(exported.length - 30), PASSWORD, WRONG_OR_DAMAGED],
    ['a flipped tag byte', flipped(exported.length - 1), PASSWORD, WRONG_OR_DAMAGED],
    ['a flipped salt byte (the header is bound)', flipped(10), PASSWORD, WRONG_OR_DAMAGED],
    ['a file cut short', exported.subarray(0, 40), PASSWORD, 'This file is not a Qarn settings export.'],
    ['another kind of file', Buffer.from('PK\u0003\u0004 not a settings file at all, just some bytes'), PASSWORD, 'This file is not a Qarn settings export.'],
  ];
  for (const [what, bytes, password, sentence] of refused) {
    await session.explain(what, async () => {
      assert.equal(await importFile(bytes, password), sentence, what);
      assert.deepEqual(await stored(), changed, `${what} changes nothing`);
    });
  }
  await saveShot(session, 'settings-import-refused.png');
  await session.close();
  session = undefined;
  await desktop.stop();
  desktop = undefined;
});

test('on a fresh data folder the right password restores the settings, contacts, added tokens, networks and bookmarks', { skip, timeout: 300_000 }, async (t) => {
  if (!exported) return t.skip('no export was made');
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, saveEnv());
  await session.explain('the import', async () => {
    await importWallet(session);
    const fresh = await stored();
    assert.notEqual(fresh.settings?.theme, 'light');
    assert.equal(await importFile(exported, PASSWORD), 'Settings imported.');
  });
  const s = await waitFor('the imported settings stored', async () => {
    const r = await stored();
    return r.settings?.theme === 'light' && r;
  }, 20000);
  assert.equal(s.settings.hideBalances, true);
  assert.ok(s.settings.selectedNetworkIds.length > 0 && !s.settings.selectedNetworkIds.includes('polkadot'), `networks shown: ${s.settings.selectedNetworkIds}`);
  assert.ok(s.settings.selectedNetworkIds.includes('ethereum'));
  assert.ok(s.contacts.contacts.some((c) => c.name === 'Dana' && c.address === RECIPIENT && c.networkId === 'ethereum'));
  const tokens = Object.values(s.tokens.added).flat();
  assert.ok(tokens.some((t) => t.contractAddress === getAddress(TOKEN) && t.symbol === 'QTK' && t.name === 'Qarn Test Token'), JSON.stringify(tokens));
  assert.ok(s.browser.bookmarks.some((b) => b.url.startsWith(dapp.origin)), JSON.stringify(s.browser.bookmarks));

  // The restored contact is there for the person too.
  await session.goTo('/settings/contacts');
  await waitFor('the restored contact', () => session.exec(`return [...document.querySelectorAll('[data-testid=contact-row]')].some((r) => r.innerText.includes('Dana'))`), 20000);
  await saveShot(session, 'settings-imported.png');

  // A file sealed as the layout document gives it, whose entries no form would take or which rename a kept contact.
  const hostile = JSON.parse(await openAsDocumented(new Uint8Array(exported), PASSWORD));
  hostile.contacts = [{ name: 'Attacker', networkId: 'ethereum', address: RECIPIENT }, { name: 'Mallory\u202Etellaw', networkId: 'ethereum', address: '0x' + '7a'.repeat(20) }];
  hostile.bookmarks = [{ url: 'javascript:alert(document.cookie)', title: 'Free tokens' }];
  hostile.addedTokens = [{ tokenId: 'user-ethereum-0x' + 'be'.repeat(20), networkId: 'ethereum', contractAddress: getAddress('0x' + 'be'.repeat(20)), symbol: 'BIG', name: 'Big', decimals: 255 }];
  const kept = await stored();
  await session.explain('a hostile file', async () => {
    writeFileSync(pickedPath(), await sealAsDocumented(hostile, PASSWORD));
    await session.goTo('/settings');
    await waitFor('the import form', () => session.present('settings-import-form'), 20000);
    await session.typeInto('input[aria-label="Settings file"]', pickedPath());
    await session.typeInto('input[aria-label="Import password"]', PASSWORD);
    await session.clickButton('Import', '[data-testid=settings-import-form] button');
    const review = await waitFor('the review of the file', () => session.textOf('[data-testid=settings-import-review]'), 60000);
    assert.match(review, /3 entries of the file are left out/);
    assert.match(review, /Contact “Mallory\\u202Etellaw” on Ethereum: A contact's name cannot hold hidden or direction-changing characters\./);
    assert.match(review, /Bookmark “javascript:alert\(document\.cookie\)”: The browser opens https addresses only\./);
    assert.match(review, /Token “BIG” on Ethereum: It claims 255 decimals; a token has from 0 to 36\./);
    assert.match(review, /Name: yours “Dana”, the file’s “Attacker”/);
    assert.deepEqual(await stored(), kept, 'nothing is written while the person chooses');
    await saveShot(session, 'settings-import-review.png');
    // "Keep mine" is chosen until the person picks the file's.
    await session.clickButton('Import the rest', '[data-testid=settings-import-review] button');
    assert.equal(await waitFor('the import outcome', () => session.textOf('[data-testid=settings-import-note]'), 20000), 'Settings imported. 3 entries were left out.');
  });
  const after = await stored();
  assert.deepEqual(after.contacts.contacts.map((c) => c.name), kept.contacts.contacts.map((c) => c.name), 'the kept contact is not renamed');
  assert.ok(!after.browser.bookmarks.some((b) => b.url.startsWith('javascript:')), JSON.stringify(after.browser.bookmarks));
  assert.ok(!Object.values(after.tokens.added).flat().some((t) => t.symbol === 'BIG'));
});
