// A swap through the pages of the real executable: quotes from the fake
// relay's 0x answer, the Ethereum wallet on a local anvil node behind a
// loopback TLS front. ETH to USDT is quoted, confirmed with the PIN and the
// native permit (the test build's QARN_E2E_CONFIRM_ANSWER confirms it), lands
// on anvil, shows its receipt and is listed in Swap history from the relay.
// Screenshots are kept in QARN_E2E_SHOTS, else in e2e-screens beside the binary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, Session, BINARY, waitFor } from './harness.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';
import { startFakeRelay } from '../support/fake-relay/relay.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const PIN = '246810';
const HOST = 'swap-node.test.invalid';
const SHOTS = process.env.QARN_E2E_SHOTS || (BINARY ? join(dirname(BINARY), 'e2e-screens') : '');
const webRequire = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'));

let anvil;
let anvilUrl;
let front;
let relay;
let desktop;
let session;

async function startAnvil() {
  const bin = join(dirname(webRequire.resolve('@foundry-rs/anvil-linux-amd64/package.json')), 'bin', 'anvil');
  const child = spawn(bin, ['--host', '127.0.0.1', '--port', '0', '--chain-id', '1', '--mnemonic', TEST_PHRASE, '--accounts', '2'], {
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
  return { child, url };
}

const nodeCall = async (method, params = []) =>
  (await (await fetch(anvilUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }) })).json()).result;

before(async () => {
  if (skip) return;
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  ({ child: anvil, url: anvilUrl } = await startAnvil());
  front = await startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
    const r = await fetch(anvilUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
    res.writeHead(r.status, { 'content-type': 'application/json' });
    res.end(await r.text());
  });
  relay = await startFakeRelay();
  desktop = await Desktop.start();
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], { env: desktop.env(), stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
  session = await Session.start(desktop, { QARN_E2E_PROXY_HOST: relay.hostList(HOST), QARN_E2E_PROXY_CA: TEST_CA, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
  await session.waitForPage();
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  await relay?.close();
  if (anvil && anvil.exitCode === null) anvil.kill('SIGTERM');
});

const present = (testId) => session.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);
const textOf = (testId) => session.exec(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);
const pageText = () => session.exec('return document.body.innerText');
const goTo = (path) => session.exec(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return true;`, [path]);

async function clickButton(label) {
  await waitFor(`the button "${label}"`, () =>
    session.exec(
      `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (b) b.click();
       return !!b;`,
      [label],
    ),
  );
}

async function typeInto(css, text) {
  const el = await waitFor(`the field ${css}`, async () => {
    const ready = await session.exec(`const i = document.querySelector(arguments[0]); return !!i && !i.disabled;`, [css]);
    return ready && session.find(css);
  });
  await session.cmd('POST', `/element/${el}/value`, { text });
}

const hook = (name, method, ...args) =>
  session.execAsync(
    `const done = arguments[arguments.length - 1];
     const h = window[arguments[0]];
     if (!h) return done({ error: 'no test hooks ' + arguments[0] });
     Promise.resolve(h[arguments[1]](...arguments[2])).then((v) => done(v ?? null), (e) => done({ error: String(e) }));`,
    [name, method, args],
  );

async function explain(what, fn) {
  try {
    return await fn();
  } catch (e) {
    throw new Error(`${what}: ${e.message}\npage: ${await pageText().catch(() => '?')}\nlog: ${desktop.readLog().split('\n').slice(-15).join('\n')}`);
  }
}

async function shot(name) {
  if (!SHOTS) return;
  writeFileSync(join(SHOTS, name), Buffer.from(await session.screenshot(), 'base64'));
}

test('ETH to USDT: quote, PIN and permit, receipt and history', { skip, timeout: 240_000 }, async () => {
  assert.equal(await hook('__QARN_E2E_RELAY__', 'configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [relay.base('fallback')] }), 'enrolled');
  await waitFor('the welcome page', () => present('welcome-page'), 20000);
  await clickButton('I already have a recovery phrase');
  await typeInto('[data-testid=import-phrase]', TEST_PHRASE);
  await clickButton('Import wallet');
  await waitFor('the PIN step', () => present('security-page'));
  await typeInto('[data-testid=pin-input]', PIN);
  await waitFor('the second PIN prompt', async () => (await pageText()).includes('Enter the same PIN again'));
  await typeInto('[data-testid=pin-input]', PIN);
  await waitFor('the wallet frame', () => present('main-area'), 20000);
  assert.equal((await hook('__QARN_E2E_CHAINS__', 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] }))?.error, undefined);

  await goTo('/swap');
  await waitFor('the swap page', () => present('swap-page'), 20000);
  // The screen opens on ETH to USDT on Ethereum with an amount of 1.
  assert.equal(await session.exec(`return document.querySelector('[data-testid=swap-amount-you-pay]').value`), '1');
  assert.match(await textOf('swap-pick-you-receive'), /^USDT/);
  await explain('the quote', () => waitFor('the route card', () => present('swap-route-card'), 30000));
  assert.equal(await textOf('swap-provider'), '0x');
  assert.match(await textOf('swap-fee-card'), /Min\. received: \S+ USDT/);
  await shot('swap-quote.png');

  const before = BigInt(await nodeCall('eth_blockNumber'));
  await clickButton('Swap');
  await waitFor('the confirmation sheet', () => present('swap-confirm-sheet'));
  await shot('swap-confirm.png');
  await clickButton('Confirm Swap');
  await typeInto('[data-testid=pin-input]', PIN);
  await explain('the receipt', () => waitFor('the receipt', () => present('swap-success-title'), 60000));
  assert.equal(await textOf('swap-success-title'), 'Swap Complete!');
  await shot('swap-success.png');
  assert.ok(BigInt(await nodeCall('eth_blockNumber')) > before, 'the swap was mined on anvil');

  await waitFor('the relay record', () => relay.swaps.length === 1, 20000);
  const [record] = relay.swaps;
  assert.deepEqual([record.fromSymbol, record.toSymbol, record.provider], ['ETH', 'USDT', 'zerox']);
  await clickButton('Swap history');
  await explain('the history', () => waitFor('the history row', () => present('swap-history-row'), 20000));
  assert.match(await textOf('swap-history-row'), /ETH → .* USDT/);
  assert.match(await textOf('swap-history-row'), new RegExp(record.swapId));
  await shot('swap-history.png');
});
