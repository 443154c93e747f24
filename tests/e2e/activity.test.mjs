// The activity list in the real executable: a transfer signed by the native
// signer inside a permit is broadcast to a local anvil node through the native
// proxy, shows in Activity at once, settles there once its receipt is read,
// links to its explorer page and opens its detail page. The activity page is
// kept as a screenshot in QARN_E2E_SHOTS, else in e2e-screens beside the
// binary; the folder is printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, Session, BINARY, waitFor } from './harness.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const PIN = '246810';
const HOST = 'evm-node.test.invalid';
const SHOTS = process.env.QARN_E2E_SHOTS || (BINARY ? join(dirname(BINARY), 'e2e-screens') : '');

let anvil;
let anvilUrl;
let front;
let desktop;
let session;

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

before(async () => {
  if (skip) return;
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    console.log(`screenshots: ${SHOTS}`);
  }
  ({ child: anvil, url: anvilUrl } = await startAnvil());
  front = await startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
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

async function click(label, selector = 'button') {
  await waitFor(`"${label}"`, () =>
    session.exec(
      `const b = [...document.querySelectorAll(arguments[1])].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (b) b.click();
       return !!b;`,
      [label, selector],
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

const row = (hash) =>
  session.exec(
    `const r = document.querySelector('[data-testid=activity-row][data-tx-hash="' + arguments[0] + '"]');
     return r && {
       amount: r.querySelector('[data-testid=activity-amount]').textContent,
       status: r.querySelector('[data-testid=activity-status]').textContent,
       explorer: r.querySelector('[data-testid=activity-explorer]')?.getAttribute('data-href') ?? null,
       text: r.textContent,
     };`,
    [hash],
  );

test('a transfer sent in the session shows in Activity, settles, and opens its detail page', { skip, timeout: 240_000 }, async () => {
  await waitFor('the welcome page', () => present('welcome-page'), 20000);
  await click('I already have a recovery phrase');
  const field = await waitFor('the phrase field', () => session.find('[data-testid=import-phrase]'));
  await session.cmd('POST', `/element/${field}/value`, { text: TEST_PHRASE });
  await click('Import wallet');
  await waitFor('the PIN step', () => present('security-page'));
  await typePin(PIN);
  await waitFor('the second PIN prompt', () => session.exec(`return document.body.textContent.includes('Enter the same PIN again')`));
  await typePin(PIN);
  await waitFor('the wallet frame', () => present('main-area'), 20000);

  // Only Ethereum, served by anvil, keeps the page off the unreachable public providers.
  await session.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__QARN_E2E_CHAINS__.setEndpoints({ ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: arguments[0] }] });
     done(true);`,
    [front.url(HOST)],
  );
  const outcome = await session.raw(
    'POST',
    `/session/${session.id}/execute/async`,
    {
      script: `const done = arguments[arguments.length - 1];
        window.__QARN_E2E_CHAINS__.evmTransfer(arguments[0]).then(done, (e) => done({ error: String(e) }));`,
      args: [{ networkId: 'ethereum', to: RECIPIENT, amount: '0.25' }],
    },
    120_000,
  );
  const sent = outcome.value;
  assert.equal(sent.error, undefined, `${JSON.stringify(sent)}\n${desktop.readLog().split('\n').slice(-15).join('\n')}`);
  assert.equal(sent.confirmed, true);

  await click('Activity', 'nav a');
  await waitFor('the activity page', () => present('activity-page'), 20000);
  // The page's sync reads the receipt and settles the pending send.
  const shown = await waitFor('the sent transfer, confirmed', async () => {
    const r = await row(sent.txHash);
    return r && r.status === 'Confirmed' && r;
  }, 60_000);
  assert.equal(shown.amount, '−0.25 ETH');
  assert.equal(shown.explorer, `https://etherscan.io/tx/${sent.txHash}`);
  assert.match(shown.text, /Sent ETH/);
  assert.match(shown.text, /To 0x6Fac…b9C0/);
  await waitFor('the Ethereum history state', () =>
    session.exec(`return /Shows the sends made in Qarn/.test(document.querySelector('[data-testid=activity-network][data-network=ethereum]')?.textContent ?? '')`),
  30_000);

  if (SHOTS) {
    const b64 = await session.screenshot();
    assert.ok(b64.length > 1000, 'a screenshot was taken');
    writeFileSync(join(SHOTS, 'activity.png'), Buffer.from(b64, 'base64'));
  }

  await session.exec(`document.querySelector('[data-testid=activity-row][data-tx-hash="' + arguments[0] + '"] button').click();`, [sent.txHash]);
  await waitFor('the transaction page', () => present('transaction-detail-page'));
  const detail = await waitFor('the transaction details', () =>
    session.exec(`const a = document.querySelector('[data-testid=transaction-amount]'); return a && { amount: a.textContent, status: document.querySelector('[data-testid=transaction-status]').textContent, text: document.body.textContent };`),
  );
  assert.equal(detail.amount, '0.25 ETH');
  assert.equal(detail.status, 'Confirmed');
  assert.ok(detail.text.includes(RECIPIENT), 'the recipient is shown in full');
  assert.ok(detail.text.includes(sent.txHash), 'the transaction id is shown in full');
});
