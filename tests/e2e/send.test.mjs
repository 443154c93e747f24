// Sends through the pages of the real executable. EVM: a local anvil node
// behind a loopback TLS front; a send lands and shows its explorer link, and
// a send whose provider times out (a 504 from the gateway after it passed the
// transaction on) shows that it may have been sent, never that it was not.
// Batch: a loopback Esplora answers the Bitcoin wallet's coins and takes the
// broadcast; a CSV of three rows becomes one transaction that pays them all
// under one batch permit. Every signature passes the PIN and the native
// permit (the test build's QARN_E2E_CONFIRM_ANSWER confirms its dialog).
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
const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const PIN = '246810';
const HOST = 'send-node.test.invalid';
const webRequire = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'package.json'));

let anvil;
let anvilUrl;
let front;
let desktop;
let session;
let stallBroadcasts = false;
const esplora = { posted: [], utxoQueries: [] };
// One confirmed coin of 0.01 BTC; its txid is any 32 bytes.
const COIN = { txid: '7d'.repeat(32), vout: 0, value: 1_000_000, status: { confirmed: true, block_height: 880_000 } };

function anvilBinary() {
  return join(dirname(webRequire.resolve('@foundry-rs/anvil-linux-amd64/package.json')), 'bin', 'anvil');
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

/** The Esplora paths the Bitcoin adapter reads, answered for any address. */
function answerEsplora(req, res, path, body) {
  const send = (status, value, type = 'application/json') => {
    res.writeHead(status, { 'content-type': type });
    res.end(typeof value === 'string' ? value : JSON.stringify(value));
  };
  if (req.method === 'GET' && /^\/address\/[^/]+\/utxo$/.test(path)) {
    esplora.utxoQueries.push(path);
    return send(200, esplora.posted.length === 0 ? [COIN] : []);
  }
  if (req.method === 'GET' && /^\/address\/[^/]+$/.test(path)) {
    const funded = esplora.posted.length === 0 ? COIN.value : 0;
    return send(200, { chain_stats: { funded_txo_sum: funded, spent_txo_sum: 0 }, mempool_stats: { funded_txo_sum: 0, spent_txo_sum: 0 } });
  }
  if (req.method === 'GET' && /^\/address\/[^/]+\/txs/.test(path)) return send(200, []);
  if (req.method === 'GET' && path === '/fee-estimates') return send(200, { 1: 4.2, 3: 3.1, 6: 2.0, 144: 1.0 });
  if (req.method === 'POST' && path === '/tx') {
    const { Transaction } = webRequire('bitcoinjs-lib');
    const tx = Transaction.fromHex(body.trim());
    esplora.posted.push(body.trim());
    return send(200, tx.getId(), 'text/plain');
  }
  return send(404, 'Not Found', 'text/plain');
}

before(async () => {
  if (skip) return;
  ({ child: anvil, url: anvilUrl } = await startAnvil());
  front = await startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
    const path = new URL(req.url, 'https://x').pathname;
    if (path.startsWith('/esplora')) return answerEsplora(req, res, path.slice('/esplora'.length), body);
    const r = await fetch(anvilUrl, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
    const text = await r.text();
    let method = '';
    try {
      method = JSON.parse(body).method;
    } catch {
      // not JSON-RPC
    }
    if (stallBroadcasts && method === 'eth_sendRawTransaction') {
      // The node took the transaction, but the gateway gave up waiting for its answer.
      res.writeHead(504, { 'content-type': 'text/plain' });
      res.end('upstream timed out');
      return;
    }
    res.writeHead(r.status, { 'content-type': 'application/json' });
    res.end(text);
  });
  desktop = await Desktop.start();
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], { env: desktop.env(), stdio: ['pipe', 'ignore', 'ignore'] });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
  session = await Session.start(desktop, { QARN_E2E_PROXY_HOST: HOST, QARN_E2E_PROXY_CA: TEST_CA, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
  await session.waitForPage();
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  if (anvil && anvil.exitCode === null) anvil.kill('SIGTERM');
});

const present = (testId) => session.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);
const textOf = (testId) => session.exec(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);
const pageText = () => session.exec('return document.body.innerText');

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

async function clickTestId(testId) {
  await waitFor(`the element ${testId}`, () => session.exec(`const e = document.querySelector('[data-testid="${testId}"]'); if (e) e.click(); return !!e;`));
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

const hook = (method, ...args) =>
  session.execAsync(
    `const done = arguments[arguments.length - 1];
     const h = window.__QARN_E2E_CHAINS__;
     if (!h) return done({ error: 'no chain test hooks in this page build' });
     Promise.resolve(h[arguments[0]](...arguments[1])).then((v) => done(v ?? null), (e) => done({ error: String(e) }));`,
    [method, args],
  );

async function explain(what, fn) {
  try {
    return await fn();
  } catch (e) {
    if (e.message.includes('\npage: ')) throw e;
    throw new Error(`${what}: ${e.message}\npage: ${await pageText().catch(() => '?')}\nlog: ${desktop.readLog().split('\n').slice(-12).join('\n')}`);
  }
}

/** Fills the form of a send of ETH and confirms it with the PIN; answers the success page's hash. */
async function sendEth(amount) {
  await goTo('/wallet/send');
  await clickTestId('send-token-eth-ethereum');
  await waitFor('the send form', () => present('send-form-page'));
  await typeInto('[data-testid=send-recipient]', RECIPIENT);
  await typeInto('[data-testid=send-amount]', amount);
  await explain('the fee', () => waitFor('the fee estimate', async () => / ETH$/.test((await textOf('send-fee-value')) ?? ''), 20000));
  await clickButton('Review');
  await explain('the confirmation', () => waitFor('the confirmation page', () => present('send-confirm-summary'), 20000));
  assert.equal(await textOf('confirm-to'), RECIPIENT);
  assert.equal(await textOf('confirm-amount'), `${amount} ETH`);
  await confirmAndSend('the outcome');
  return textOf('send-success-hash');
}

const spaced = () => session.exec(`return document.body.textContent.includes('Too many signatures in a row')`);

/**
 * Confirms the reviewed send with the PIN until the success page shows. The native signer spaces
 * permits 3 s apart: a send right after the one before may be answered "Try again in 1 s", and a
 * person then confirms again, as this does.
 */
async function confirmAndSend(what) {
  for (let attempt = 0; ; attempt++) {
    await clickButton('Confirm and send');
    await typeInto('[data-testid=pin-input]', PIN);
    // A new confirmation clears the earlier refusal while it runs.
    if (attempt > 0) await waitFor('the earlier refusal to clear', async () => !(await spaced()) || (await present('send-success')), 10000).catch(() => {});
    const outcome = await explain(what, () =>
      waitFor('the outcome page', async () => ((await present('send-success')) ? 'sent' : (await spaced()) ? 'spaced' : false), 60000));
    if (outcome === 'sent') return;
    assert.ok(attempt < 2, 'the permit was refused as too soon three times');
    await new Promise((r) => setTimeout(r, 2000));
  }
}

test('sends through the pages land, and a timed-out broadcast is told as possibly sent', { skip, timeout: 240_000 }, () =>
  // Whatever step fails, the failure shows the page and the log's end.
  explain('the sends', async () => {
    await waitFor('the welcome page', () => present('welcome-page'), 20000);
    await clickButton('I already have a recovery phrase');
    await typeInto('[data-testid=import-phrase]', TEST_PHRASE);
    await clickButton('Import wallet');
    await waitFor('the PIN step', () => present('security-page'));
    await typeInto('[data-testid=pin-input]', PIN);
    await waitFor('the second PIN prompt', async () => (await pageText()).includes('Enter the same PIN again'));
    await typeInto('[data-testid=pin-input]', PIN);
    await waitFor('the wallet frame', () => present('main-area'), 20000);
    assert.equal(
      (
        await hook('setEndpoints', {
          ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }],
          bitcoin: [{ id: 'fake-esplora', kind: 'esplora', url: `${front.url(HOST)}/esplora` }],
        })
      )?.error,
      undefined,
    );

    // A send that lands.
    const before = BigInt(await nodeCall('eth_getBalance', [RECIPIENT, 'latest']));
    const hash = await sendEth('0.25');
    assert.equal(await session.exec(`return document.querySelector('[data-testid=send-success]').dataset.unconfirmed`), 'false');
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=explorer-link]').getAttribute('href')`), `https://etherscan.io/tx/${hash}`);
    const receipt = await waitFor('the receipt', () => nodeCall('eth_getTransactionReceipt', [hash]), 20000);
    assert.equal(receipt.status, '0x1');
    assert.equal(BigInt(await nodeCall('eth_getBalance', [RECIPIENT, 'latest'])), before + 250_000_000_000_000_000n);

    // The gateway times out on the broadcast: the outcome is open, never "not sent".
    stallBroadcasts = true;
    const stalled = await sendEth('0.1');
    stallBroadcasts = false;
    assert.equal(await session.exec(`return document.querySelector('[data-testid=send-success]').dataset.unconfirmed`), 'true');
    const text = await pageText();
    assert.match(text, /may have been sent/);
    assert.doesNotMatch(text, /not sent/i);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=explorer-link]').getAttribute('href')`), `https://etherscan.io/tx/${stalled}`);
    // The node had it after all: the hash shown is the one that landed.
    assert.equal((await waitFor('the stalled receipt', () => nodeCall('eth_getTransactionReceipt', [stalled]), 20000)).status, '0x1');

    // A batch of three rows on Bitcoin: one transaction, one permit.
    const bitcoin = webRequire('bitcoinjs-lib');
    const { HDKey } = webRequire('@scure/bip32');
    const { mnemonicToSeedSync } = webRequire('@scure/bip39');
    const root = HDKey.fromMasterSeed(mnemonicToSeedSync(TEST_PHRASE));
    const addressAt = (i) => bitcoin.payments.p2wpkh({ pubkey: Buffer.from(root.derive(`m/84'/0'/0'/0/${i}`).publicKey) }).address;
    const own = addressAt(0);
    const rows = [
      [addressAt(1), '0.001'],
      [addressAt(2), '0.002'],
      [addressAt(3), '0.0005'],
    ];
    await goTo('/wallet/batch-transfer');
    await clickTestId('batch-network-bitcoin');
    await waitFor('the batch form', () => present('batch-csv'));
    // The file's text as a paste: the value set the way React hears it.
    await session.exec(
      `const t = document.querySelector('[data-testid=batch-csv]');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[0]);
       t.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
      [`\uFEFFrecipient,amount\r\n${rows.map((r) => `"${r[0]}",${r[1]}`).join('\r\n')}\r\n`],
    );
    await explain('the rows', () => waitFor('three rows', () => session.exec(`return document.querySelectorAll('[data-testid^="batch-row-"]').length === 3`)));
    await explain('the batch review', async () => {
      await clickButton('Review batch');
      await waitFor('the batch summary', () => present('batch-summary'), 20000);
    });
    await confirmAndSend('the batch outcome');
    assert.equal(esplora.posted.length, 1);
    const tx = bitcoin.Transaction.fromHex(esplora.posted[0]);
    assert.equal(await textOf('send-success-hash'), tx.getId());
    assert.equal(await session.exec(`return document.querySelector('[data-testid=explorer-link]').getAttribute('href')`), `https://mempool.space/tx/${tx.getId()}`);
    const paid = tx.outs.map((o) => [bitcoin.address.fromOutputScript(o.script), Number(o.value)]);
    assert.deepEqual(paid.slice(0, 3), [
      [rows[0][0], 100_000],
      [rows[1][0], 200_000],
      [rows[2][0], 50_000],
    ]);
    // The change goes back to the wallet, and the fee is what is left of the coin.
    assert.equal(paid[3][0], own);
    assert.equal(tx.ins.length, 1);
    assert.ok(COIN.value - paid.reduce((t, p) => t + p[1], 0) > 0);
  }),
);
