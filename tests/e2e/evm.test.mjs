// An EVM transfer in the real executable against a local anvil node: the page
// reaches the node through the native proxy (a loopback TLS front under a
// *.test.invalid name), derives the wallet's address from the native signer's
// key, builds an EIP-1559 transfer, has it signed by the native signer inside a
// signing permit (the test build's QARN_E2E_CONFIRM_ANSWER confirms the native
// dialog), broadcasts it and waits for its receipt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip } from './harness.mjs';
import { CHAINS, RECIPIENT, TEST_ADDRESS, desktopWithKeyring, importWallet, startAnvil, startRpcFront } from './wallet.mjs';
import { TEST_CA } from '../support/fake-relay/tls.mjs';

const HOST = 'evm-node.test.invalid';

let anvil;
let front;
let desktop;
let session;
const seen = [];

before(async () => {
  if (skip) return;
  anvil = await startAnvil();
  // The TLS front passes each JSON-RPC body to anvil and its answer back.
  front = await startRpcFront(anvil.url, (body) => {
    try {
      seen.push(JSON.parse(body).method);
    } catch {
      seen.push('?');
    }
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
  anvil?.stop();
});

test('a transfer signed by the native signer inside a permit reaches anvil and confirms', { skip, timeout: 180_000 }, async () => {
  await importWallet(session);

  await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] });
  const before = BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest']));
  const r = await session.hook(CHAINS, 'evmTransfer', { networkId: 'ethereum', to: RECIPIENT, amount: '0.25' });
  assert.equal(r.error, undefined, `${JSON.stringify(r)}\n${desktop.logTail(15)}`);
  assert.equal(r.from, TEST_ADDRESS);
  assert.match(r.txHash, /^0x[0-9a-f]{64}$/);
  assert.equal(r.broadcast, `https://etherscan.io/tx/${r.txHash}`);
  assert.equal(r.confirmed, true);
  assert.equal(BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest'])), before + 250_000_000_000_000_000n);
  const receipt = await anvil.call('eth_getTransactionReceipt', [r.txHash]);
  assert.equal(receipt.status, '0x1');
  assert.equal(receipt.from.toLowerCase(), TEST_ADDRESS.toLowerCase());
  // Every node request went through the native proxy and the front.
  assert.ok(seen.includes('eth_sendRawTransaction'), seen.join(','));
});
