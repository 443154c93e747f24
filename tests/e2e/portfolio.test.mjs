// The portfolio in the real executable: a wallet database of another
// installation is left in place and told in the storage notice; after the
// unlock the dashboard shows the balances read from a local anvil node
// (Ethereum) and a loopback Esplora (Bitcoin) with fiat values from the fake
// relay's prices, while networks without a node show their own failure; the
// token and receive pages follow.
// Screenshots go to QARN_E2E_SHOTS, else to e2e-screens beside the binary; the
// folder is printed.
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
const PHRASE_1 = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
// The first phrase's Ethereum (m/44'/60'/0'/0/0) and Bitcoin (m/84'/0'/0'/0/0) addresses.
const ETH_1 = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const BTC_1 = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
const PHRASE_2 = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const PIN = '246810';
const EVM_HOST = 'evm-node.test.invalid';
const BTC_HOST = 'esplora.test.invalid';
const NETWORKS = ['bitcoin', 'litecoin', 'dogecoin', 'ethereum', 'polygon', 'arbitrum', 'bsc', 'optimism', 'avalanche', 'base', 'solana', 'ton', 'tron', 'xrp', 'cardano', 'stellar', 'polkadot', 'cosmos', 'thorchain', 'near', 'sui', 'aptos'];
const SHOTS = process.env.QARN_E2E_SHOTS || (BINARY ? join(dirname(BINARY), 'e2e-screens') : '');

let anvil;
let anvilUrl;
let evmFront;
let esplora;
let relay;
let desktop;
let session;

function anvilBinary() {
  const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'));
  return join(dirname(require.resolve('@foundry-rs/anvil-linux-amd64/package.json')), 'bin', 'anvil');
}

async function startAnvil() {
  // Anvil funds the first phrase's first account with 10,000 ETH.
  const child = spawn(anvilBinary(), ['--host', '127.0.0.1', '--port', '0', '--chain-id', '1', '--mnemonic', PHRASE_1, '--accounts', '1'], {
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

// Esplora's address answer: 0.0015 BTC confirmed for the first wallet, nothing for any other address.
function esploraAnswer(req, res) {
  const m = /^\/address\/([^/?]+)$/.exec(new URL(req.url, 'https://x').pathname);
  const stats = (funded) => ({ funded_txo_count: funded ? 1 : 0, funded_txo_sum: funded, spent_txo_count: 0, spent_txo_sum: 0, tx_count: funded ? 1 : 0 });
  if (!m) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    return res.end('not found');
  }
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ address: m[1], chain_stats: stats(m[1] === BTC_1 ? 150_000 : 0), mempool_stats: stats(0) }));
}

before(async () => {
  if (skip) return;
  ({ child: anvil, url: anvilUrl } = await startAnvil());
  evmFront = await startTlsServer(async (req, res) => {
    const r = await fetch(anvilUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body: (await readBody(req)).toString('utf8') });
    res.writeHead(r.status, { 'content-type': 'application/json' });
    res.end(await r.text());
  });
  esplora = await startTlsServer(esploraAnswer);
  relay = await startFakeRelay();
  desktop = await Desktop.start();
  // A wallet database that no credentials of this installation open: it is left in place.
  mkdirSync(desktop.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(desktop.dataDir, 'qarn.db'), Buffer.alloc(4096, 0x5a), { mode: 0o600 });
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
    env: desktop.env(),
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
  session = await Session.start(desktop, {
    QARN_E2E_PROXY_HOST: relay.hostList(EVM_HOST, BTC_HOST),
    QARN_E2E_PROXY_CA: TEST_CA,
    // The permit dialog stays open for 6 s, then is cancelled: long enough to try a switch under it.
    QARN_E2E_CONFIRM_ANSWER: 'cancel',
    QARN_E2E_CONFIRM_DELAY_MS: '6000',
  });
  await session.waitForPage();
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    console.log(`screenshots: ${SHOTS}`);
  }
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await evmFront?.close();
  await esplora?.close();
  await relay?.close();
  if (anvil && anvil.exitCode === null) anvil.kill('SIGTERM');
});

const present = (testId) => session.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);
const textOf = (css) => session.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, [css]);
const pageText = () => session.exec('return (document.querySelector("[data-testid=main-area]") ?? document.body).innerText');

async function see(css, want, timeoutMs = 20000) {
  try {
    await waitFor(`${css} to read "${want}"`, async () => (await textOf(css)) === want, timeoutMs);
  } catch (e) {
    const log = desktop.readLog().split('\n').filter((l) => l.includes('balance-store')).slice(-25).join('\n');
    throw new Error(`${e.message} (it reads "${await textOf(css)}")\npage: ${(await pageText().catch(() => '?')).slice(0, 300)}\nlog:\n${log}`);
  }
}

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

async function goTo(path) {
  await session.exec(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return true;`, [path]);
}

async function shot(name) {
  if (!SHOTS) return;
  const b64 = await session.screenshot();
  assert.ok(b64.length > 1000, 'a screenshot was taken');
  writeFileSync(join(SHOTS, name), Buffer.from(b64, 'base64'));
}

const hook = (global, method, ...args) =>
  session.execAsync(
    `const done = arguments[arguments.length - 1];
     const h = window[arguments[0]];
     if (!h) return done({ error: 'no test hooks in this page build' });
     Promise.resolve(h[arguments[1]](...arguments[2])).then((v) => done(v ?? null), (e) => done({ error: String(e) }));`,
    [global, method, args],
  );

async function importWallet(phrase, { first }) {
  if (first) await clickButton('I already have a recovery phrase');
  await typeInto('[data-testid=import-phrase]', phrase);
  await clickButton('Import wallet');
  if (first) {
    await waitFor('the PIN step', () => present('security-page'));
    await typeInto('[data-testid=pin-input]', PIN);
    await waitFor('the second PIN entry', async () => (await pageText()).includes('Enter the same PIN again'));
    await typeInto('[data-testid=pin-input]', PIN);
  }
}

const ethRow = '[data-testid="token-row-eth-ethereum"]';
const btcRow = '[data-testid="token-row-btc-bitcoin"]';

test('the storage notice, then the dashboard, token and receive pages with balances and fiat values', { skip, timeout: 300_000 }, async () => {
  // The foreign database is told before anything else, on the first screen.
  await waitFor('the storage notice', () => present('storage-notice'), 20000);
  const notice = await textOf('[data-testid=storage-notice]');
  assert.match(notice, /A wallet database of another installation was found and left in place \(qarn\.db; this installation uses qarn-[0-9a-f]{8}\.db\)/);

  assert.equal(await hook('__QARN_E2E_RELAY__', 'configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [] }), 'enrolled');
  // Ethereum and Bitcoin have loopback nodes; every other network has none and fails at once.
  const endpoints = Object.fromEntries(NETWORKS.map((id) => [id, []]));
  endpoints.ethereum = [{ id: 'anvil', kind: 'evm-rpc', url: evmFront.url(EVM_HOST) }];
  endpoints.bitcoin = [{ id: 'esplora', kind: 'esplora', url: esplora.url(BTC_HOST) }];
  assert.equal((await hook('__QARN_E2E_CHAINS__', 'setEndpoints', endpoints))?.error, undefined);

  await waitFor('the welcome page', () => present('welcome-page'), 20000);
  await importWallet(PHRASE_1, { first: true });
  await waitFor('the dashboard', () => present('dashboard-page'), 30000);

  // Balances and fiat values of the networks with nodes; the others each say they failed.
  await see(`${ethRow} [data-testid=token-balance]`, '10000 ETH');
  await see(`${ethRow} [data-testid=token-fiat]`, '$34,122,500.00');
  await see(`${btcRow} [data-testid=token-balance]`, '0.0015 BTC');
  await see(`${btcRow} [data-testid=token-fiat]`, '$145.88');
  await see('[data-testid=portfolio-total]', '$34,122,645.88');
  await waitFor('the failed networks', async () => (await session.exec(`return document.querySelector('[data-testid=network-solana]')?.dataset.status`)) === 'error');
  assert.equal(await session.exec(`return document.querySelector('[data-testid=network-ethereum]').dataset.status`), 'ready');
  assert.ok(relay.serviceRequests('primary').some((r) => r.path.startsWith('/v1/coingecko/simple/price?')), 'prices came through the relay');
  await shot('dashboard.png');

  await session.exec(`document.querySelector(arguments[0]).click(); return true;`, [ethRow]);
  await waitFor('the token page', () => present('token-detail-page'));
  await see('[data-testid=token-detail-balance]', '10000 ETH');
  await see('[data-testid=token-detail-address]', ETH_1);
  await shot('token.png');

  await goTo('/wallet/receive/eth-ethereum');
  await see('[data-testid=receive-address]', ETH_1);
  assert.ok(await session.exec(`return !!document.querySelector('[data-testid=receive-qr] svg')`), 'a QR code is drawn');
  await shot('receive.png');
});

test('with two wallets, the header, balances and receive address switch together; a switch is refused under an open permit dialog', { skip, timeout: 300_000 }, async () => {
  // A second wallet, imported from the wallets settings, becomes the active one.
  await goTo('/settings/wallets');
  await clickButton('Import a wallet');
  await importWallet(PHRASE_2, { first: false });
  const header = async () => ({ name: await textOf('[data-testid=wallet-name]'), address: await session.exec(`return document.querySelector('[data-testid=wallet-header-address]')?.title ?? null`) });
  await waitFor('the header to follow the second wallet', async () => {
    const h = await header();
    return h.address !== null && h.address !== ETH_1;
  }, 20000);
  const second = await header();

  await goTo('/');
  await see(`${ethRow} [data-testid=token-balance]`, '0 ETH');
  await see(`${btcRow} [data-testid=token-balance]`, '0 BTC');
  await goTo('/wallet/receive/eth-ethereum');
  await see('[data-testid=receive-address]', second.address);

  // Back to the first wallet: header, balances and receive address switch together.
  await goTo('/settings/wallets');
  await waitFor('two wallets', async () => (await session.exec(`return document.querySelectorAll('[data-testid=wallet-row]').length`)) === 2, 20000);
  const useFirst = () =>
    session.exec(
      `const row = [...document.querySelectorAll('[data-testid=wallet-row]')].find((r) => r.textContent.includes(arguments[0]));
       const b = row && [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Use');
       if (b) b.click();
       return !!b;`,
      [ETH_1],
    );
  await waitFor('the Use button of the first wallet', useFirst);
  await waitFor('the header to follow the first wallet', async () => (await header()).address === ETH_1, 20000);
  assert.notEqual((await header()).name, second.name);
  await goTo('/');
  await see(`${ethRow} [data-testid=token-balance]`, '10000 ETH');
  await goTo('/wallet/receive/eth-ethereum');
  await see('[data-testid=receive-address]', ETH_1);

  // A signing permit's dialog is open: the switch is refused and nothing moves.
  await session.exec(
    `window.__permitOutcome = null;
     window.__QARN_E2E_CHAINS__.evmTransfer({ networkId: 'ethereum', to: '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0', amount: '1' })
       .then((v) => (window.__permitOutcome = v), (e) => (window.__permitOutcome = { error: String(e) }));
     return true;`,
  );
  await goTo('/settings/wallets');
  await waitFor('the permit to be asked', () => session.exec(`return window.__permitOutcome === null && !!document.querySelector('[data-testid=wallet-row]')`));
  await session.exec(
    `const row = [...document.querySelectorAll('[data-testid=wallet-row]')].find((r) => !r.textContent.includes(arguments[0]));
     [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Use').click();
     return true;`,
    [ETH_1],
  );
  await see('[data-testid=wallet-note]', 'Wait for the signature in progress to finish.', 5000);
  assert.equal((await header()).address, ETH_1);
  await shot('switch-refused.png');
  const outcome = await waitFor('the cancelled permit', () => session.exec('return window.__permitOutcome'), 30000);
  assert.match(outcome.error ?? '', /^permit: /, 'the permit was not granted');
  assert.equal((await header()).address, ETH_1);
});
