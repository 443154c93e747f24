// Payment links in the send form of the real executable. A picture of a
// BIP-21 QR code (drawn here as a PNG from qrcode.react's own encoder) fills a
// Bitcoin send that lands on a loopback Esplora exactly as typed; a pasted
// EIP-681 ERC-20 link on the ETH form offers the USDC form, which it fills,
// and the send lands on anvil. A link for another network and one carrying a
// parameter that must be understood are refused with their sentences, and
// leave the form as it was. Every send passes the PIN and the native permit
// (the test build's QARN_E2E_CONFIRM_ANSWER confirms its dialog).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RECIPIENT, TEST_ADDRESS, TEST_PHRASE, desktopWithKeyring, confirmAndSend, importWallet, postRpc, startAnvil, typePin, webRequire } from './wallet.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';
import { balanceSlot, storageWord, tokenCode } from '../support/evmStandIns.mjs';

const HOST = 'paylink-node.test.invalid';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';

let anvil;
let front;
let desktop;
let session;
const posted = [];
// One confirmed coin of 0.01 BTC.
const COIN = { txid: '5e'.repeat(32), vout: 0, value: 1_000_000, status: { confirmed: true, block_height: 880_000 } };

/** The Esplora paths the Bitcoin adapter reads, answered for any address. */
function answerEsplora(req, res, path, body) {
  const send = (status, value, type = 'application/json') => {
    res.writeHead(status, { 'content-type': type });
    res.end(typeof value === 'string' ? value : JSON.stringify(value));
  };
  const funded = posted.length === 0 ? COIN.value : 0;
  if (req.method === 'GET' && /^\/address\/[^/]+\/utxo$/.test(path)) return send(200, posted.length === 0 ? [COIN] : []);
  if (req.method === 'GET' && /^\/address\/[^/]+$/.test(path)) {
    return send(200, { chain_stats: { funded_txo_sum: funded, spent_txo_sum: 0 }, mempool_stats: { funded_txo_sum: 0, spent_txo_sum: 0 } });
  }
  if (req.method === 'GET' && /^\/address\/[^/]+\/txs/.test(path)) return send(200, []);
  if (req.method === 'GET' && path === '/fee-estimates') return send(200, { 1: 4.2, 3: 3.1, 6: 2.0, 144: 1.0 });
  if (req.method === 'POST' && path === '/tx') {
    const { Transaction } = webRequire('bitcoinjs-lib');
    posted.push(body.trim());
    return send(200, Transaction.fromHex(body.trim()).getId(), 'text/plain');
  }
  return send(404, 'Not Found', 'text/plain');
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/**
 * The QR code of `text` as a greyscale PNG (8 pixels a module, a quiet zone
 * of 4), its modules read from the SVG that qrcode.react draws; answers the
 * PNG and its pixels as RGBA, so the test can check that jsQR reads it.
 */
function qrPng(text, scale = 8, margin = 4) {
  const React = webRequire('react');
  const { renderToStaticMarkup } = webRequire('react-dom/server');
  const { QRCodeSVG } = webRequire('qrcode.react');
  const svg = renderToStaticMarkup(React.createElement(QRCodeSVG, { value: text, marginSize: 0, level: 'M' }));
  const size = Number(/viewBox="0 0 (\d+) \d+"/.exec(svg)[1]);
  const dark = Array.from({ length: size }, () => new Uint8Array(size));
  const d = /<path fill="#000000" d="([^"]+)"/.exec(svg)[1];
  for (const m of d.matchAll(/M(\d+)[ ,]+(\d+)\s*h(\d+)v1H\d+z/g)) {
    const [x, y, w] = [Number(m[1]), Number(m[2]), Number(m[3])];
    for (let i = 0; i < w; i++) dark[y][x + i] = 1;
  }
  const side = (size + 2 * margin) * scale;
  const grey = Buffer.alloc(side * side, 255);
  for (let py = 0; py < side; py++) {
    for (let px = 0; px < side; px++) {
      const mx = Math.floor(px / scale) - margin;
      const my = Math.floor(py / scale) - margin;
      if (mx >= 0 && my >= 0 && mx < size && my < size && dark[my][mx]) grey[py * side + px] = 0;
    }
  }
  const rows = Buffer.alloc(side * (side + 1));
  for (let y = 0; y < side; y++) grey.copy(rows, y * (side + 1) + 1, y * side, (y + 1) * side);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
  const rgba = new Uint8ClampedArray(side * side * 4);
  for (let i = 0; i < side * side; i++) rgba.set([grey[i], grey[i], grey[i], 255], i * 4);
  return { png, rgba, side };
}

before(async () => {
  if (skip) return;
  anvil = await startAnvil();
  await anvil.call('anvil_setCode', [USDC, tokenCode(6)]);
  await anvil.call('anvil_setStorageAt', [USDC, balanceSlot(TEST_ADDRESS), storageWord(100_000_000n)]);
  front = await startTlsServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8');
    const path = new URL(req.url, 'https://x').pathname;
    if (path.startsWith('/esplora')) return answerEsplora(req, res, path.slice('/esplora'.length), body);
    const r = await postRpc(anvil.url, body);
    res.writeHead(r.status, { 'content-type': 'application/json' });
    res.end(await r.text());
  });
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: HOST, QARN_E2E_PROXY_CA: TEST_CA, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
  await importWallet(session);
  const endpoints = {
    ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }],
    bitcoin: [{ id: 'fake-esplora', kind: 'esplora', url: `${front.url(HOST)}/esplora` }],
  };
  assert.equal((await session.hook(CHAINS, 'setEndpoints', endpoints))?.error, undefined);
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  anvil?.stop();
});

const explain = (what, fn) => session.explain(what, fn, 12);
const field = (id) => session.exec(`return document.querySelector('[data-testid=${id}]').value`);

/** A paste into the recipient: the whole text at once, the way React hears it. */
const paste = (text) =>
  session.exec(
    `const t = document.querySelector('[data-testid=send-recipient]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(t, arguments[0]);
     t.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [text],
  );

async function openForm(tokenId) {
  await session.goTo(`/wallet/send/${tokenId}`);
  await waitFor('the send form', () => session.present('send-form-page'), 20000);
}

/** Reviews the filled form and confirms it with the PIN until the success page shows (the signer spaces permits 3 s apart). */
async function reviewAndSend(what) {
  await explain(`${what}: the fee`, () => waitFor('the fee estimate', async () => /\d /.test((await session.textOf('[data-testid=send-fee-value]')) ?? ''), 30000));
  await session.clickButton('Review');
  await explain(`${what}: the confirmation`, () => waitFor('the confirmation page', () => session.present('send-confirm-summary'), 30000));
  await confirmAndSend(session, what);
}

test('a picture of a BIP-21 code and a pasted ERC-20 link fill sends that land as typed; foreign and unreadable links are refused', { skip, timeout: 300_000 }, () =>
  explain('the payment links', async () => {
    const bitcoin = webRequire('bitcoinjs-lib');
    const { HDKey } = webRequire('@scure/bip32');
    const { mnemonicToSeedSync } = webRequire('@scure/bip39');
    const root = HDKey.fromMasterSeed(mnemonicToSeedSync(TEST_PHRASE));
    const payee = bitcoin.payments.p2wpkh({ pubkey: Buffer.from(root.derive("m/84'/0'/0'/0/1").publicKey) }).address;

    // The shop's code: scheme and bech32 address in capitals, as QR codes write them.
    const link = `BITCOIN:${payee.toUpperCase()}?amount=0.0015&label=Corner%20shop`;
    const { png, rgba, side } = qrPng(link);
    assert.equal(webRequire('jsqr')(rgba, side, side)?.data, link, 'the drawn code reads back');

    await openForm('btc-bitcoin');
    await session.exec(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const dt = new DataTransfer();
       dt.items.add(new File([bytes], 'invoice.png', { type: 'image/png' }));
       const input = document.querySelector('[data-testid=send-scan-file]');
       input.files = dt.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));
       return true;`,
      [png.toString('base64')],
    );
    await explain('the picture read', () => waitFor('the recipient from the picture', async () => (await field('send-recipient')) === payee, 20000));
    assert.equal(await field('send-amount'), '0.0015');
    assert.match((await session.textOf('[data-testid=send-link-notes]')) ?? '', /Label: Corner shop/);
    await reviewAndSend('the Bitcoin send');
    assert.equal(posted.length, 1);
    const tx = bitcoin.Transaction.fromHex(posted[0]);
    assert.equal(await session.textOf('[data-testid=send-success-hash]'), tx.getId());
    assert.deepEqual([bitcoin.address.fromOutputScript(tx.outs[0].script), Number(tx.outs[0].value)], [payee, 150_000]);

    // An ERC-20 link pasted on the ETH form: it says which form it is for and fills that one.
    await openForm('eth-ethereum');
    await paste(`ethereum:${USDC}@1/transfer?address=${RECIPIENT}&uint256=12.5e6`);
    await waitFor('the other token', () => session.shows('This link is for USDC on Ethereum, not ETH on Ethereum.'));
    assert.equal(await field('send-recipient'), '');
    await session.clickButton('Send USDC on Ethereum instead');
    await explain('the USDC form', () => waitFor('the USDC form filled', async () => (await field('send-recipient')) === RECIPIENT, 20000));
    assert.equal(await field('send-amount'), '12.5');
    const usdcOf = async (owner) => BigInt(await anvil.call('eth_call', [{ to: USDC, data: `0x70a08231${balanceSlot(owner).slice(2)}` }, 'latest']));
    await reviewAndSend('the USDC send');
    const hash = await session.textOf('[data-testid=send-success-hash]');
    const receipt = await waitFor('the receipt', () => anvil.call('eth_getTransactionReceipt', [hash]), 20000);
    assert.equal(receipt.status, '0x1');
    assert.equal(receipt.to.toLowerCase(), USDC.toLowerCase());
    assert.equal(await usdcOf(RECIPIENT), 12_500_000n);
    assert.equal(await usdcOf(TEST_ADDRESS), 87_500_000n);

    // A Bitcoin link on the ETH form, and one with a parameter that must be understood.
    await openForm('eth-ethereum');
    await paste(`bitcoin:${payee}?amount=0.001`);
    await waitFor('the network sentence', () => session.shows('This link is for BTC on Bitcoin, not ETH on Ethereum.'));
    await openForm('btc-bitcoin');
    await paste(`bitcoin:${payee}?amount=0.001&req-invoice=7`);
    await waitFor('the refusal', () => session.shows('This payment link asks for "req-invoice", which Qarn Wallet does not understand, so it can\'t be paid from here.'));
    assert.equal(await field('send-recipient'), '');
    assert.equal(await field('send-amount'), '');
    assert.equal(posted.length, 1);
  }),
);
