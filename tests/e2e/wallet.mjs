// Wallet-side helpers the end-to-end tests share: the standard test phrase and
// PIN, a login keyring, a local anvil node and its TLS front, onboarding by
// import, screenshots, and a loopback https dApp page with the session that
// opens it and hears its reports. The page helpers live on the harness's Session.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:https';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, Desktop, Session, waitFor } from './harness.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

export const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
/** The test phrase's first Ethereum account (m/44'/60'/0'/0/0). */
export const TEST_ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
/** An outside Ethereum address that transfers go to. */
export const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
export const PIN = '246810';
/** Where screenshots go: QARN_E2E_SHOTS, else e2e-screens beside the binary. */
export const SHOTS = process.env.QARN_E2E_SHOTS || (BINARY ? join(dirname(BINARY), 'e2e-screens') : '');
/** The page's test hooks for the chains and for the relay client. */
export const CHAINS = '__QARN_E2E_CHAINS__';
export const RELAY = '__QARN_E2E_RELAY__';
/** `require` as web/ resolves it, for the reference libraries among its dev dependencies. */
export const webRequire = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'));

/** Makes the screenshot folder and prints where it is. */
export function announceShots() {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  console.log(`screenshots: ${SHOTS}`);
}

/** Where the screenshot `name` goes, its folder made. */
export function shotPath(name) {
  mkdirSync(SHOTS, { recursive: true });
  return join(SHOTS, name);
}

/** Keeps a screenshot of the page as `name` in the screenshot folder. */
export async function saveShot(session, name) {
  if (!SHOTS) return;
  const b64 = await session.screenshot();
  assert.ok(b64.length > 1000, 'a screenshot was taken');
  writeFileSync(shotPath(name), Buffer.from(b64, 'base64'));
}

/** Unlocks a login keyring on the desktop's D-Bus session, as a user's session has. */
export async function startKeyring(desktop, extra = []) {
  const keyring = spawn('gnome-keyring-daemon', [...extra, '--unlock', '--components=secrets', '--daemonize'], {
    env: desktop.env(),
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
}

/** A desktop whose D-Bus session has an unlocked login keyring. */
export async function desktopWithKeyring() {
  const d = await Desktop.start();
  await startKeyring(d);
  return d;
}

/** Starts anvil (chain id 1) funding the test phrase's first `accounts` accounts; answers {child, url, call(method, params), stop()}. */
export async function startAnvil({ accounts = 2 } = {}) {
  const bin = join(dirname(webRequire.resolve('@foundry-rs/anvil-linux-amd64/package.json')), 'bin', 'anvil');
  const child = spawn(bin, ['--host', '127.0.0.1', '--port', '0', '--chain-id', '1', '--mnemonic', TEST_PHRASE, '--accounts', String(accounts)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /Listening on (127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve(`http://${m[1]}`);
    });
    child.once('exit', (code) => reject(new Error(`anvil exited ${code}: ${out.slice(-400)}`)));
  });
  const call = async (method, params = []) =>
    (await (await postRpc(url, JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }))).json()).result;
  const stop = () => {
    if (child.exitCode === null) child.kill('SIGTERM');
  };
  return { child, url, call, stop };
}

/** Posts the JSON-RPC text `body` to `url`; answers the fetch response. */
export function postRpc(url, body) {
  return fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
}

/** A loopback TLS front that passes each JSON-RPC body to `url` and its answer back; `onBody` sees each body first. */
export function startRpcFront(url, onBody = () => {}) {
  return startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
    onBody(body);
    const r = await postRpc(url, body);
    res.writeHead(r.status, { 'content-type': 'application/json' });
    res.end(await r.text());
  });
}

/** Types `pin` into the PIN field once it is enabled. */
export const typePin = (session, pin = PIN) => session.typeInto('[data-testid=pin-input]', pin);

/**
 * Confirms the reviewed send with the PIN until the success page shows. The native signer spaces
 * permits 3 s apart: a send right after the one before may be answered "Try again in 1 s", and a
 * person then confirms again, as this does.
 */
export async function confirmAndSend(session, what) {
  const spaced = () => session.exec(`return document.body.textContent.includes('Too many signatures in a row')`);
  for (let attempt = 0; ; attempt++) {
    await session.clickButton('Confirm and send');
    await typePin(session);
    // A new confirmation clears the earlier refusal while it runs.
    if (attempt > 0) await waitFor('the earlier refusal to clear', async () => !(await spaced()) || (await session.present('send-success')), 10000).catch(() => {});
    const outcome = await session.explain(what, () =>
      waitFor('the outcome page', async () => ((await session.present('send-success')) ? 'sent' : (await spaced()) ? 'spaced' : false), 60000), 12);
    if (outcome === 'sent') return;
    assert.ok(attempt < 2, 'the permit was refused as too soon three times');
    await new Promise((r) => setTimeout(r, 2000));
  }
}

/** Sets the PIN: types it, waits for the prompt to repeat it, types it again. */
export async function setPinTwice(session, pin = PIN) {
  await typePin(session, pin);
  await waitFor('the second PIN prompt', () => session.shows('Enter the same PIN again'));
  await typePin(session, pin);
}

/** Types `phrase` on the import page and asks to import it; `press` clicks through WebDriver. */
export async function enterPhrase(session, phrase = TEST_PHRASE, { press = false } = {}) {
  await session.typeInto('[data-testid=import-phrase]', phrase);
  await (press ? session.pressButton('Import wallet') : session.clickButton('Import wallet'));
}

/**
 * From the welcome page: imports `phrase`, sets `pin` and waits for the wallet frame (frameMs 0 leaves that to the
 * caller); `press` clicks through WebDriver; limits in ms; a failing step shows the page and the log's end.
 */
export function importWallet(session, { phrase = TEST_PHRASE, pin = PIN, welcomeMs = 20000, pinPageMs = 15000, frameMs = 20000, press = false } = {}) {
  return session.explain('the import', async () => {
    await waitFor('the welcome page', () => session.present('welcome-page'), welcomeMs);
    await (press ? session.pressButton('I already have a recovery phrase') : session.clickButton('I already have a recovery phrase'));
    await enterPhrase(session, phrase, { press });
    await waitFor('the PIN step', () => session.present('security-page'), pinPageMs);
    await setPinTwice(session, pin);
    if (frameMs) await waitFor('the wallet frame', () => session.present('main-area'), frameMs);
  });
}

/** Saves a contact named `name` for `address` on `networkId` from the contacts settings page. */
export async function saveContact(session, name, address, networkId = 'ethereum') {
  await session.goTo('/settings/contacts');
  await waitFor('the contacts page', () => session.present('contacts-settings-page'));
  await session.typeInto('[data-testid=add-contact] input', name, { clear: true });
  assert.ok(await session.choose('[data-testid=add-contact] select', networkId), `the network ${networkId} is offered`);
  await session.typeInto('[data-testid=add-contact] input.font-mono', address, { clear: true });
  await session.clickButton('Save contact');
  await session.see(`"${name}" was saved.`);
}

/**
 * An https server on 127.0.0.1 with a certificate made for this run by openssl; `page(req, origin)` answers its HTML.
 * With `origins` above 1 it listens on that many ports (each its own origin) under the one certificate. Answers
 * {cert, origin, origins, close()}.
 */
export async function startDappServer(page, { origins: count = 1 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'qarn-dapp-e2e-'));
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const servers = [];
  for (let i = 0; i < count; i++) {
    const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(page(req, `https://127.0.0.1:${server.address().port}`));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    servers.push(server);
  }
  const close = () => {
    for (const server of servers) server.close();
    rmSync(dir, { recursive: true, force: true });
  };
  const origins = servers.map((server) => `https://127.0.0.1:${server.address().port}`);
  return { cert, origin: origins[0], origins, close };
}

/** Bundles the dApp source `file` (a module beside these tests) with the libraries of web/ into one browser script. */
export async function bundleDapp(file) {
  const { rolldown } = await import(webRequire.resolve('rolldown'));
  const bundle = await rolldown({
    input: fileURLToPath(new URL(`./${file}`, import.meta.url)),
    platform: 'browser',
    resolve: { modules: ['node_modules', fileURLToPath(new URL('../../web/node_modules', import.meta.url))] },
    logLevel: 'silent',
  });
  const { output } = await bundle.generate({ format: 'iife', minify: true });
  await bundle.close();
  return output[0].code;
}

/** The HTML of a dApp page titled `title` that runs `script` (bundled) with `values` on window.__E2E__. */
export function dappPage(title, values, script) {
  return `<!doctype html><title>${title}</title><p>${title}</p>
<script>window.__E2E__ = ${JSON.stringify(values)};</script>
<script>${script.replaceAll('</script', '<\\/script')}</script>`;
}

/**
 * Opens a session for a loopback dApp: the browser page trusts the dApp server's certificate `cert`, the native proxy
 * sends the name `host` to the test fronts, the native confirmations are confirmed, and the page keeps each
 * `e2e_report` message the dApp posts for `dappReport`. `extraEnv` adds to the program's environment.
 */
export async function openDappSession(desktop, { cert, host, extraEnv = {} }) {
  const session = await Session.open(desktop, {
    QARN_TEST_DAPP_CERT: cert,
    QARN_E2E_PROXY_HOST: host,
    QARN_E2E_PROXY_CA: TEST_CA,
    QARN_E2E_CONFIRM_ANSWER: 'confirm',
    ...extraEnv,
  });
  try {
    const listening = await session.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__e2eReports = [];
       window.__QARN_BRIDGE__.listen('dapp:message', (p) => {
         if (p && p.request && p.request.method === 'e2e_report') window.__e2eReports.push(p.request.params);
       }).then(() => done(true), (e) => done(String(e)));`,
    );
    assert.equal(listening, true, 'the page listens for the dApp reports');
  } catch (e) {
    await session.close();
    throw e;
  }
  return session;
}

/** Waits for the dApp's report `step` and answers its value; a report named "error" fails at once. */
export async function dappReport(session, step, timeoutMs = 60000) {
  const found = await waitFor(`the dApp's "${step}" report`, async () => {
    const all = await session.exec('return window.__e2eReports || [];');
    const reports = Object.fromEntries(all.map((r) => [r.step, r.value]));
    if (reports.error) throw new Error(`the dApp page failed: ${JSON.stringify(reports.error)}`);
    return step in reports ? { value: reports[step] } : null;
  }, timeoutMs);
  return found.value;
}

/** Opens `url` in the wallet's browser page. */
export async function visitInBrowser(session, url) {
  await session.goTo('/browser');
  await waitFor('the browser page', () => session.present('browser-page'), 20000);
  await session.typeInto('[data-testid=browser-address]', url, { clear: true });
  await session.clickButton('Go');
}

/**
 * Presses `button` on the dApp's signing prompt once it is on screen, types the PIN and waits for the PIN dialog to
 * close. Answers the prompt's text and whether it said it waits out the spacing between signatures.
 */
export async function approveDappPrompt(session, button = 'Sign') {
  await waitFor('the signing prompt', () => session.present('dapp-approve-prompt'), 60000);
  const text = await session.pageText('[data-testid=dapp-approve-prompt]');
  await session.clickButton(button, '[data-testid=dapp-approve-prompt] button');
  const paced = await session.present('dapp-signing-pace');
  // The native core spaces signatures a few seconds apart; the PIN comes once the wait is over.
  await waitFor('the PIN field', () => session.present('pin-input'), 30000);
  await typePin(session);
  await waitFor('the PIN dialog to close', async () => !(await session.present('pin-input')), 20000);
  return { text, paced };
}

/**
 * An Ethereum JSON-RPC front (loopback https) whose one contract at `token` answers as an ERC-20
 * "Qarn Test Token" (QTK, 6 decimals) of which the wallet holds `balance` base units.
 */
export function startTokenNode(token, { balance = 0n } = {}) {
  const abi = webRequire('ethers').AbiCoder.defaultAbiCoder();
  const calls = {
    '0x313ce567': abi.encode(['uint8'], [6]),
    '0x95d89b41': abi.encode(['string'], ['QTK']),
    '0x06fdde03': abi.encode(['string'], ['Qarn Test Token']),
    '0x70a08231': abi.encode(['uint256'], [balance]),
  };
  const answer = ({ id, method, params }) => {
    if (method === 'eth_chainId') return { id, result: '0x1' };
    if (method === 'eth_blockNumber') return { id, result: '0x10' };
    if (method === 'eth_getBalance') return { id, result: '0x0' };
    if (method === 'eth_call' && params?.[0]?.to?.toLowerCase() === token.toLowerCase()) {
      const data = params[0].data ?? params[0].input ?? '';
      return { id, result: calls[data.slice(0, 10)] ?? abi.encode(['uint256'], [0]) };
    }
    if (method === 'eth_call') return { id, result: '0x' };
    return { id, error: { code: -32601, message: 'Method not found' } };
  };
  return startTlsServer(async (req, res) => {
    const body = JSON.parse((await readBody(req)).toString('utf8'));
    const reply = Array.isArray(body) ? body.map((c) => ({ jsonrpc: '2.0', ...answer(c) })) : { jsonrpc: '2.0', ...answer(body) };
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(reply));
  });
}
