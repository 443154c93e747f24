// The browser page end to end: a local https dApp page opens in the browser page
// and talks to the wallet through its injected provider. It sees no accounts
// before the person connects it, the wallet's Ethereum address after, and a
// personal_sign signature that verifies for that address once the approval, the
// PIN and the native "dapp" permit (confirmed by the test build's
// QARN_E2E_CONFIRM_ANSWER) have passed. Sent on to a host of the phishing list,
// the page is replaced by the blocked page.
//
// The dApp page reports what it sees as requests of its own ("e2e_report"),
// which the main page receives as dapp:message events; the router answers them
// as unsupported, which the dApp page ignores.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { TEST_ADDRESS as ADDRESS, desktopWithKeyring, importWallet, saveShot, startDappServer, typePin, webRequire } from './wallet.mjs';

const MESSAGE = 'Sign in to the test dApp';
// One letter off the wallet's own domain: a lookalike on the built-in list.
const PHISHING_URL = 'https://qarnwalet.app/claim';

const { verifyMessage } = webRequire('ethers');

const DAPP_PAGE = `<!doctype html><title>Test dApp</title><p>Test dApp</p>
<script>
  const hex = (s) => '0x' + Array.from(new TextEncoder().encode(s), (b) => b.toString(16).padStart(2, '0')).join('');
  const report = (step, value) => window.ethereum.request({ method: 'e2e_report', params: { step, value } }).catch(() => {});
  (async () => {
    await report('provider', { isQarn: window.ethereum && window.ethereum.isQarn === true });
    await report('before', await window.ethereum.request({ method: 'eth_accounts' }));
    const accounts = await window.ethereum.request({ method: 'eth_requestAccounts' });
    await report('after', { accounts, chainId: await window.ethereum.request({ method: 'eth_chainId' }) });
    const signature = await window.ethereum.request({ method: 'personal_sign', params: [hex(${JSON.stringify(MESSAGE)}), accounts[0]] });
    await report('signature', signature);
    location.href = ${JSON.stringify(PHISHING_URL)};
  })().catch((e) => report('error', { code: e && e.code, message: e && e.message }));
</script>`;

let dapp;
let pageUrl;
let desktop;
let session;

/// What the dApp page has reported so far, by step.
async function reports() {
  const all = await session.exec('return window.__e2eReports || [];');
  return Object.fromEntries(all.map((r) => [r.step, r.value]));
}

async function report(step) {
  return waitFor(`the dApp's "${step}" report`, async () => {
    const r = await reports();
    if (r.error) throw new Error(`the dApp page failed: ${JSON.stringify(r.error)}`);
    return step in r ? { value: r[step] } : null;
  }, 20000).then((r) => r.value);
}

before(async () => {
  if (skip) return;
  dapp = await startDappServer(() => DAPP_PAGE);
  pageUrl = `${dapp.origin}/app`;
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_TEST_DAPP_CERT: dapp.cert, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
  await session.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__e2eReports = [];
     window.__QARN_BRIDGE__.listen('dapp:message', (p) => {
       if (p && p.request && p.request.method === 'e2e_report') window.__e2eReports.push(p.request.params);
     }).then(() => done(true), (e) => done(String(e)));`,
  );
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  dapp?.close();
});

test('a dApp connects, sees the address only after the grant, gets a verifying signature and is stopped at a phishing host', { skip, timeout: 180_000 }, async () => {
  await importWallet(session);

  await session.goTo('/browser');
  await waitFor('the browser page', () => session.present('browser-page'), 20000);
  await session.typeInto('[data-testid=browser-address]', pageUrl, { clear: true });
  await session.clickButton('Go');

  assert.deepEqual(await report('provider'), { isQarn: true });
  assert.deepEqual(await report('before'), [], 'no accounts before the grant');
  await waitFor('the connect prompt', () => session.present('dapp-connect-prompt'));
  await session.see(new URL(pageUrl).origin);
  assert.equal(await session.exec(`return document.querySelector('[data-testid=browser-bar-state]')?.dataset.bar`), 'verified');
  // Kept with the first-run screens: what a person sees when a dApp asks to connect (once the dialog has faded in).
  await waitFor('the prompt to settle', () =>
    session.exec(`const d = document.querySelector('[role=dialog]'); return !!d && d.getAnimations({ subtree: true }).every((a) => a.playState !== 'running') && getComputedStyle(d).opacity === '1'`));
  await saveShot(session, 'first-run-dapp-prompt.png');
  await session.clickButton('Connect', '[data-testid=dapp-connect-prompt] button');
  assert.deepEqual(await report('after'), { accounts: [ADDRESS], chainId: '0x1' });

  await waitFor('the signing prompt', () => session.present('dapp-approve-prompt'));
  await session.see(MESSAGE);
  await session.clickButton('Sign', '[data-testid=dapp-approve-prompt] button');
  await session.see('Approve with your PIN');
  await typePin(session);
  const signature = await report('signature');
  assert.match(signature, /^0x[0-9a-f]{130}$/);
  assert.equal(verifyMessage(MESSAGE, signature), ADDRESS);

  // The page sends itself to the lookalike host: the navigation is stopped and the blocked page shows.
  await waitFor('the blocked page', () => session.present('dapp-blocked-page'), 20000);
  await session.see('qarnwalet.app');
  await saveShot(session, 'dapp-blocked.png');
  await session.clickButton('Go back', '[data-testid=dapp-blocked-page] button');
  await waitFor('the blocked page to close', async () => !(await session.present('dapp-blocked-page')));

  // Typed into the address bar, the same host is refused before the view goes anywhere.
  await session.typeInto('[data-testid=browser-address]', PHISHING_URL, { clear: true });
  await session.clickButton('Go');
  await waitFor('the blocked page again', () => session.present('dapp-blocked-page'), 20000);
});
