// Registering a THORName in the real executable against a loopback THORNode:
// the page reads the account's RUNE balance, looks names up, shows the cost
// and refuses a balance that falls short; with enough RUNE the registration
// passes the PIN dialog and the native signing permit (the test build's
// QARN_E2E_CONFIRM_ANSWER confirms it), and the signed deposit reaches the
// fake THORNode with the THORName memo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, desktopWithKeyring, importWallet, saveShot, typePin } from './wallet.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

// The test phrase's first THORChain account (m/44'/931'/0'/0/0).
const OWNER = 'thor1gm00vwsfcp48enm4uv9e5dhm37jtd0ye27wrx0';
const STRANGER = 'thor1dheycdevq39qlkxs2a6wuuzyn4aqxhve4qxtxt';
const HOST = 'thornode.test.invalid';
const TAKEN = 'qarntaken';
const FREE = 'qarnfree';

let front;
let desktop;
let session;
let runeBase = 1_107_000_000n; // 11.07 RUNE
const broadcasts = [];
const requests = [];

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

// THORNode's gRPC-gateway answer for something it does not have.
const notFound = (res, message) => json(res, 404, { code: 5, message, details: [] });

/** Reads protobuf fields (number, wire type, value) of one message. */
function* fields(buf) {
  let i = 0;
  const varint = () => {
    let v = 0n;
    for (let shift = 0n; ; shift += 7n) {
      const b = buf[i++];
      v |= BigInt(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
  };
  while (i < buf.length) {
    const key = Number(varint());
    const type = key & 7;
    if (type === 0) yield [key >> 3, type, varint()];
    else if (type === 2) {
      const n = Number(varint());
      yield [key >> 3, type, buf.subarray(i, i + n)];
      i += n;
    } else throw new Error(`unexpected wire type ${type}`);
  }
}
const field = (buf, n) => [...fields(buf)].filter(([k]) => k === n).map(([, , v]) => v);

/** The message type and MsgDeposit memo of a broadcast TxRaw. */
function decodeDeposit(txBytes) {
  const body = field(txBytes, 1)[0]; // TxRaw.body_bytes
  const any = field(body, 1)[0]; // TxBody.messages[0]
  const typeUrl = Buffer.from(field(any, 1)[0]).toString('utf8');
  const msg = field(any, 2)[0];
  return { typeUrl, memo: Buffer.from(field(msg, 2)[0]).toString('utf8'), signerBytes: field(msg, 3)[0]?.length };
}

async function thornode(req, res) {
  const url = new URL(req.url, `https://${HOST}`);
  const path = url.pathname;
  requests.push(`${req.method} ${path}`);
  if (req.method === 'POST' && path === '/cosmos/tx/v1beta1/txs') {
    const { tx_bytes } = JSON.parse((await readBody(req)).toString('utf8'));
    const bytes = Buffer.from(tx_bytes, 'base64');
    broadcasts.push(bytes);
    const txhash = createHash('sha256').update(bytes).digest('hex').toUpperCase();
    return json(res, 200, {
      tx_response: { height: '0', txhash, codespace: '', code: 0, data: '', raw_log: '[]', logs: [], info: '', gas_wanted: '0', gas_used: '0', tx: null, timestamp: '', events: [] },
    });
  }
  let m;
  if ((m = /^\/cosmos\/bank\/v1beta1\/balances\/([^/]+)$/.exec(path))) {
    return json(res, 200, { balances: m[1] === OWNER ? [{ denom: 'rune', amount: runeBase.toString() }] : [], pagination: { next_key: null, total: '1' } });
  }
  if ((m = /^\/cosmos\/auth\/v1beta1\/accounts\/([^/]+)$/.exec(path))) {
    if (m[1] !== OWNER) return notFound(res, `rpc error: code = NotFound desc = account ${m[1]} not found: key not found`);
    return json(res, 200, {
      account: { '@type': '/cosmos.auth.v1beta1.BaseAccount', address: OWNER, pub_key: null, account_number: '48213', sequence: '7' },
    });
  }
  if (path === '/cosmos/base/tendermint/v1beta1/blocks/latest') {
    return json(res, 200, { block_id: { hash: 'AA'.repeat(32) }, block: { header: { chain_id: 'thorchain-1', height: '19000000', time: '2026-12-16T06:00:00Z' } } });
  }
  if ((m = /^\/thorchain\/thorname\/([^/]+)$/.exec(path))) {
    if (decodeURIComponent(m[1]) !== TAKEN) return notFound(res, "THORName doesn't exist");
    return json(res, 200, {
      name: TAKEN,
      expire_block_height: 24000000,
      owner: STRANGER,
      preferred_asset: '.',
      affiliate_collector_rune: '0',
      aliases: [{ chain: 'THOR', address: STRANGER }],
    });
  }
  if (path === '/cosmos/tx/v1beta1/txs') return json(res, 200, { txs: [], tx_responses: [], pagination: null, total: '0' });
  return notFound(res, 'Not Found');
}

before(async () => {
  if (skip) return;
  front = await startTlsServer((req, res) => {
    thornode(req, res).catch((e) => json(res, 500, { code: 13, message: String(e), details: [] }));
  });
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, {
    QARN_E2E_PROXY_HOST: HOST,
    QARN_E2E_PROXY_CA: TEST_CA,
    QARN_E2E_CONFIRM_ANSWER: 'confirm',
  });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
});

/** Waits until the page shows `text`; a timeout adds what THORNode was asked. */
const see = (text, timeoutMs) => session.see(text, timeoutMs, () => `\nTHORNode saw: ${requests.join(', ')}`);

const balanceText = () => session.textOf('[data-testid=thorname-balance]');

const registerDisabled = () =>
  session.exec(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Register THORName'); return b ? b.disabled : null;`);

const costTotal = () =>
  session.exec(`const dl = document.querySelector('[data-testid=thorname-cost]');
    if (!dl) return null;
    const dt = [...dl.querySelectorAll('dt')].find((x) => x.textContent.trim() === 'Total');
    return dt?.nextElementSibling?.textContent.trim() ?? null;`);

test('a THORName is looked up, priced, refused on a short balance and registered through the PIN and the permit', { skip, timeout: 180_000 }, async () => {
  await importWallet(session);
  assert.equal((await session.hook(CHAINS, 'setEndpoints', { thorchain: [{ id: 'fake-thornode', kind: 'thornode', url: front.url(HOST) }] }))?.error, undefined);

  // 11.07 RUNE: the name is free, but the account cannot pay for it.
  await session.goTo('/settings/thorname');
  await waitFor('the THORName page', () => session.present('thorname-settings-page'), 20000);
  await waitFor('the account address', async () => (await session.exec(`return document.querySelector('[data-testid=thorname-address]')?.textContent`)) === OWNER);
  await waitFor('the balance', async () => (await balanceText()) === '11.07 RUNE');
  await session.typeInto('#thorname-name', TAKEN);
  await see(`${TAKEN} is already taken`);
  await see(`Owner: ${STRANGER}`);
  await session.typeInto('#thorname-name', '\uE003'.repeat(TAKEN.length) + FREE);
  await see(`${FREE} is available`);
  assert.equal(await session.exec(`return document.querySelector('#thorname-years').selectedOptions[0].textContent`), '1 year');
  assert.equal(await costTotal(), '11.0712 RUNE');
  await see('Not enough RUNE: this account holds 11.07 RUNE and needs 11.0712 RUNE.');
  assert.equal(await registerDisabled(), true, 'Register is disabled while the balance falls short');
  await saveShot(session, 'thorname-short.png');
  assert.equal(broadcasts.length, 0);

  // 20 RUNE: the same name registers.
  runeBase = 2_000_000_000n;
  await session.goTo('/settings');
  await waitFor('the THORName page to close', async () => !(await session.present('thorname-settings-page')));
  await session.goTo('/settings/thorname');
  await waitFor('the THORName page', () => session.present('thorname-settings-page'), 20000);
  await waitFor('the larger balance', async () => (await balanceText()) === '20 RUNE');
  await session.typeInto('#thorname-name', FREE);
  await see(`${FREE} is available`);
  assert.equal(await costTotal(), '11.0712 RUNE');
  assert.equal(await session.shows('Not enough RUNE'), false);
  await session.clickButton('Register THORName');
  await see('Approve with your PIN');
  await typePin(session);
  await see('Registration sent. THORChain confirms in about a block.', 30000);
  await session.exec(`document.querySelector('[role=status]')?.scrollIntoView({ block: 'center' }); return true;`);
  await saveShot(session, 'thorname-sent.png');

  assert.equal(broadcasts.length, 1, `one broadcast; THORNode saw: ${requests.join(', ')}`);
  const deposit = decodeDeposit(broadcasts[0]);
  assert.equal(deposit.typeUrl, '/types.MsgDeposit');
  assert.equal(deposit.memo, `~:${FREE}:THOR:${OWNER}:${OWNER}`);
  assert.equal(deposit.signerBytes, 20);
});
