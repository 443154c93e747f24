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
import { createServer } from 'node:https';
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, Desktop, Session, waitFor } from './harness.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
// The test phrase's first Ethereum account (m/44'/60'/0'/0/0).
const ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const PIN = '246810';
const MESSAGE = 'Sign in to the test dApp';
// One letter off the wallet's own domain: a lookalike on the built-in list.
const PHISHING_URL = 'https://qarnwalet.app/claim';

const { verifyMessage } = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'))('ethers');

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

let dir;
let server;
let pageUrl;
let desktop;
let session;

const present = (testId) => session.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);
const pageText = () => session.exec('return document.body.innerText');

async function see(text, timeoutMs = 15000) {
  try {
    await waitFor(`"${text}"`, () => session.exec('return document.body.innerText.includes(arguments[0])', [text]), timeoutMs);
  } catch (e) {
    throw new Error(`${e.message}\npage: ${await pageText().catch(() => '?')}`);
  }
}

async function clickButton(label, within = 'body') {
  await waitFor(`the button "${label}"`, () =>
    session.exec(
      `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (b) b.click();
       return !!b;`,
      [label, within],
    ),
  );
}

async function typeInto(css, text) {
  const el = await waitFor(`the field ${css}`, async () => {
    const ready = await session.exec(`const i = document.querySelector(arguments[0]); return !!i && !i.disabled;`, [css]);
    return ready && session.find(css);
  });
  await session.cmd('POST', `/element/${el}/clear`, {});
  await session.cmd('POST', `/element/${el}/value`, { text });
}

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
  dir = mkdtempSync(join(tmpdir(), 'qarn-dapp-browser-e2e-'));
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(DAPP_PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  pageUrl = `https://127.0.0.1:${server.address().port}/app`;
  desktop = await Desktop.start();
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
    env: desktop.env(),
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
  session = await Session.start(desktop, { QARN_TEST_DAPP_CERT: cert, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
  await session.waitForPage();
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
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a dApp connects, sees the address only after the grant, gets a verifying signature and is stopped at a phishing host', { skip, timeout: 180_000 }, async () => {
  await waitFor('the welcome page', () => present('welcome-page'), 20000);
  await clickButton('I already have a recovery phrase');
  await typeInto('[data-testid=import-phrase]', TEST_PHRASE);
  await clickButton('Import wallet');
  await waitFor('the PIN step', () => present('security-page'));
  await typeInto('[data-testid=pin-input]', PIN);
  await see('Enter the same PIN again');
  await typeInto('[data-testid=pin-input]', PIN);
  await waitFor('the wallet frame', () => present('main-area'), 20000);

  await session.exec(`history.pushState({}, '', '/browser'); dispatchEvent(new PopStateEvent('popstate')); return true;`);
  await waitFor('the browser page', () => present('browser-page'), 20000);
  await typeInto('[data-testid=browser-address]', pageUrl);
  await clickButton('Go');

  assert.deepEqual(await report('provider'), { isQarn: true });
  assert.deepEqual(await report('before'), [], 'no accounts before the grant');
  await waitFor('the connect prompt', () => present('dapp-connect-prompt'));
  await see(new URL(pageUrl).origin);
  assert.equal(await session.exec(`return document.querySelector('[data-testid=browser-bar-state]')?.dataset.bar`), 'verified');
  await clickButton('Connect', '[data-testid=dapp-connect-prompt]');
  assert.deepEqual(await report('after'), { accounts: [ADDRESS], chainId: '0x1' });

  await waitFor('the signing prompt', () => present('dapp-approve-prompt'));
  await see(MESSAGE);
  await clickButton('Sign', '[data-testid=dapp-approve-prompt]');
  await see('Approve with your PIN');
  await typeInto('[data-testid=pin-input]', PIN);
  const signature = await report('signature');
  assert.match(signature, /^0x[0-9a-f]{130}$/);
  assert.equal(verifyMessage(MESSAGE, signature), ADDRESS);

  // The page sends itself to the lookalike host: the navigation is stopped and the blocked page shows.
  await waitFor('the blocked page', () => present('dapp-blocked-page'), 20000);
  await see('qarnwalet.app');
  const shots = process.env.QARN_E2E_SHOTS ?? tmpdir();
  writeFileSync(join(shots, 'dapp-blocked.png'), Buffer.from(await session.screenshot(), 'base64'));
  await clickButton('Go back', '[data-testid=dapp-blocked-page]');
  await waitFor('the blocked page to close', async () => !(await present('dapp-blocked-page')));

  // Typed into the address bar, the same host is refused before the view goes anywhere.
  await typeInto('[data-testid=browser-address]', PHISHING_URL);
  await clickButton('Go');
  await waitFor('the blocked page again', () => present('dapp-blocked-page'), 20000);
});
