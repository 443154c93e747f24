// An EVM transfer in the real executable against a local anvil node: the page
// reaches the node through the native proxy (a loopback TLS front under a
// *.test.invalid name), derives the wallet's address from the native signer's
// key, builds an EIP-1559 transfer, has it signed by the native signer inside a
// signing permit (the test build's QARN_E2E_CONFIRM_ANSWER confirms the native
// dialog), broadcasts it and waits for its receipt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, Session, BINARY, waitFor } from './harness.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const REFERENCE_ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const PIN = '246810';
const HOST = 'evm-node.test.invalid';

let anvil;
let anvilUrl;
let front;
let desktop;
let session;
const seen = [];

function anvilBinary() {
  const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'));
  return join(dirname(require.resolve('@foundry-rs/anvil-linux-amd64/package.json')), 'bin', 'anvil');
}

async function startAnvil() {
  const child = spawn(anvilBinary(), ['--host', '127.0.0.1', '--port', '0', '--chain-id', '1', '--mnemonic', TEST_PHRASE, '--accounts', '2'], {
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

async function nodeCall(method, params = []) {
  const r = await fetch(anvilUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }) });
  return (await r.json()).result;
}

before(async () => {
  if (skip) return;
  ({ child: anvil, url: anvilUrl } = await startAnvil());
  // The TLS front passes each JSON-RPC body to anvil and its answer back.
  front = await startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
    try {
      seen.push(JSON.parse(body).method);
    } catch {
      seen.push('?');
    }
    const r = await fetch(anvilUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
    res.writeHead(r.status, { 'content-type': 'application/json' });
    res.end(await r.text());
  });
  desktop = await Desktop.start();
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
    env: desktop.env(),
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
  session = await Session.start(desktop, {
    QARN_E2E_PROXY_HOST: HOST,
    QARN_E2E_PROXY_CA: TEST_CA,
    QARN_E2E_CONFIRM_ANSWER: 'confirm',
  });
  await session.waitForPage();
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  if (anvil && anvil.exitCode === null) anvil.kill('SIGTERM');
});

const present = (testId) => session.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);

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

async function typePin(pin) {
  const input = await waitFor('the PIN field', async () => {
    const ready = await session.exec(`const i = document.querySelector('[data-testid=pin-input]'); return !!i && !i.disabled;`);
    return ready && session.find('[data-testid=pin-input]');
  });
  await session.cmd('POST', `/element/${input}/value`, { text: pin });
}

const hook = (method, ...args) =>
  session.execAsync(
    `const done = arguments[arguments.length - 1];
     const h = window.__QARN_E2E_CHAINS__;
     if (!h) return done({ error: 'no chain test hooks in this page build' });
     Promise.resolve(h[arguments[0]](...arguments[1])).then((v) => done(v ?? null), (e) => done({ error: String(e) }));`,
    [method, args],
  );

test('a transfer signed by the native signer inside a permit reaches anvil and confirms', { skip, timeout: 180_000 }, async () => {
  await waitFor('the welcome page', () => present('welcome-page'), 20000);
  await clickButton('I already have a recovery phrase');
  const field = await waitFor('the phrase field', () => session.find('[data-testid=import-phrase]'));
  await session.cmd('POST', `/element/${field}/value`, { text: TEST_PHRASE });
  await clickButton('Import wallet');
  await waitFor('the PIN step', () => present('security-page'));
  await typePin(PIN);
  await waitFor('the second PIN prompt', () => session.exec(`return document.body.textContent.includes('Enter the same PIN again')`));
  await typePin(PIN);
  await waitFor('the wallet frame', () => present('main-area'), 20000);

  await hook('setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] });
  const before = BigInt(await nodeCall('eth_getBalance', [RECIPIENT, 'latest']));
  const outcome = await session.raw('POST', `/session/${session.id}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.__QARN_E2E_CHAINS__.evmTransfer(arguments[0]).then(done, (e) => done({ error: String(e) }));`,
    args: [{ networkId: 'ethereum', to: RECIPIENT, amount: '0.25' }],
  }, 120_000);
  const r = outcome.value;
  assert.equal(r.error, undefined, `${JSON.stringify(r)}\n${desktop.readLog().split('\n').slice(-15).join('\n')}`);
  assert.equal(r.from, REFERENCE_ADDRESS);
  assert.match(r.txHash, /^0x[0-9a-f]{64}$/);
  assert.equal(r.broadcast, `https://etherscan.io/tx/${r.txHash}`);
  assert.equal(r.confirmed, true);
  assert.equal(BigInt(await nodeCall('eth_getBalance', [RECIPIENT, 'latest'])), before + 250_000_000_000_000_000n);
  const receipt = await nodeCall('eth_getTransactionReceipt', [r.txHash]);
  assert.equal(receipt.status, '0x1');
  assert.equal(receipt.from.toLowerCase(), REFERENCE_ADDRESS.toLowerCase());
  // Every node request went through the native proxy and the front.
  assert.ok(seen.includes('eth_sendRawTransaction'), seen.join(','));
});
