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
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RECIPIENT, TEST_PHRASE, desktopWithKeyring, confirmAndSend, importWallet, postRpc, startAnvil, typePin, webRequire } from './wallet.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

const HOST = 'send-node.test.invalid';

let anvil;
let front;
let desktop;
let session;
let stallBroadcasts = false;
const esplora = { posted: [], utxoQueries: [] };
// One confirmed coin of 0.01 BTC; its txid is any 32 bytes.
const COIN = { txid: '7d'.repeat(32), vout: 0, value: 1_000_000, status: { confirmed: true, block_height: 880_000 } };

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
  anvil = await startAnvil();
  front = await startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
    const path = new URL(req.url, 'https://x').pathname;
    if (path.startsWith('/esplora')) return answerEsplora(req, res, path.slice('/esplora'.length), body);
    const r = await postRpc(anvil.url, body);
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
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: HOST, QARN_E2E_PROXY_CA: TEST_CA, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  anvil?.stop();
});

const explain = (what, fn) => session.explain(what, fn, 12);

/** Fills the form of a send of ETH and confirms it with the PIN; answers the success page's hash. */
async function sendEth(amount) {
  await session.goTo('/wallet/send');
  await session.clickTestId('send-token-eth-ethereum');
  await waitFor('the send form', () => session.present('send-form-page'));
  await session.typeInto('[data-testid=send-recipient]', RECIPIENT);
  await session.typeInto('[data-testid=send-amount]', amount);
  await explain('the fee', () => waitFor('the fee estimate', async () => / ETH$/.test((await session.textOf('[data-testid=send-fee-value]')) ?? ''), 20000));
  await session.clickButton('Review');
  await explain('the confirmation', () => waitFor('the confirmation page', () => session.present('send-confirm-summary'), 20000));
  assert.equal(await session.textOf('[data-testid=confirm-to]'), RECIPIENT);
  assert.equal(await session.textOf('[data-testid=confirm-amount]'), `${amount} ETH`);
  await confirmAndSend(session, 'the outcome');
  return session.textOf('[data-testid=send-success-hash]');
}

test('sends through the pages land, and a timed-out broadcast is told as possibly sent', { skip, timeout: 240_000 }, () =>
  // Whatever step fails, the failure shows the page and the log's end.
  explain('the sends', async () => {
    await importWallet(session);
    assert.equal(
      (
        await session.hook(CHAINS, 'setEndpoints', {
          ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }],
          bitcoin: [{ id: 'fake-esplora', kind: 'esplora', url: `${front.url(HOST)}/esplora` }],
        })
      )?.error,
      undefined,
    );

    // A send that lands.
    const before = BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest']));
    const hash = await sendEth('0.25');
    assert.equal(await session.exec(`return document.querySelector('[data-testid=send-success]').dataset.unconfirmed`), 'false');
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=explorer-link]').getAttribute('href')`), `https://etherscan.io/tx/${hash}`);
    const receipt = await waitFor('the receipt', () => anvil.call('eth_getTransactionReceipt', [hash]), 20000);
    assert.equal(receipt.status, '0x1');
    assert.equal(BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest'])), before + 250_000_000_000_000_000n);

    // The gateway times out on the broadcast: the outcome is open, never "not sent".
    stallBroadcasts = true;
    const stalled = await sendEth('0.1');
    stallBroadcasts = false;
    assert.equal(await session.exec(`return document.querySelector('[data-testid=send-success]').dataset.unconfirmed`), 'true');
    const text = await session.pageText();
    assert.match(text, /may have been sent/);
    assert.doesNotMatch(text, /not sent/i);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=explorer-link]').getAttribute('href')`), `https://etherscan.io/tx/${stalled}`);
    // The node had it after all: the hash shown is the one that landed.
    assert.equal((await waitFor('the stalled receipt', () => anvil.call('eth_getTransactionReceipt', [stalled]), 20000)).status, '0x1');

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
    await session.goTo('/wallet/batch-transfer');
    await session.clickTestId('batch-network-bitcoin');
    await waitFor('the batch form', () => session.present('batch-csv'));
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
      await session.clickButton('Review batch');
      await waitFor('the batch summary', () => session.present('batch-summary'), 20000);
    });
    await confirmAndSend(session, 'the batch outcome');
    assert.equal(esplora.posted.length, 1);
    const tx = bitcoin.Transaction.fromHex(esplora.posted[0]);
    assert.equal(await session.textOf('[data-testid=send-success-hash]'), tx.getId());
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
