// A swap through the pages of the real executable: quotes from the fake
// relay's 0x answer, the Ethereum wallet on a local anvil node behind a
// loopback TLS front. ETH to USDT is quoted, confirmed with the PIN and the
// native permit (the test build's QARN_E2E_CONFIRM_ANSWER confirms it), lands
// on anvil, shows its receipt and is listed in Swap history from the relay.
// Screenshots are kept in QARN_E2E_SHOTS, else in e2e-screens beside the binary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RELAY, announceShots, desktopWithKeyring, importWallet, saveShot, startAnvil, startRpcFront, typePin } from './wallet.mjs';
import { TEST_CA } from '../support/fake-relay/tls.mjs';
import { startFakeRelay, ZEROX_DEPLOYER, ZEROX_REGISTRY_CODE } from '../support/fake-relay/relay.mjs';

const HOST = 'swap-node.test.invalid';

let anvil;
let front;
let relay;
let desktop;
let session;

before(async () => {
  if (skip) return;
  announceShots();
  anvil = await startAnvil();
  // The node's stand-in of 0x's deployer registry names the fake relay's Settler.
  await anvil.call('anvil_setCode', [ZEROX_DEPLOYER, ZEROX_REGISTRY_CODE]);
  front = await startRpcFront(anvil.url);
  relay = await startFakeRelay();
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: relay.hostList(HOST), QARN_E2E_PROXY_CA: TEST_CA, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  await relay?.close();
  anvil?.stop();
});

test('ETH to USDT: quote, PIN and permit, receipt and history', { skip, timeout: 240_000 }, async () => {
  assert.equal(await session.hook(RELAY, 'configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [relay.base('fallback')] }), 'enrolled');
  await importWallet(session);
  assert.equal((await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] }))?.error, undefined);

  await session.goTo('/swap');
  await waitFor('the swap page', () => session.present('swap-page'), 20000);
  // The screen opens on ETH to USDT on Ethereum with an amount of 1.
  assert.equal(await session.exec(`return document.querySelector('[data-testid=swap-amount-you-pay]').value`), '1');
  assert.match(await session.textOf('[data-testid=swap-pick-you-receive]'), /^USDT/);
  await session.explain('the quote', () => waitFor('the route card', () => session.present('swap-route-card'), 30000));
  assert.equal(await session.textOf('[data-testid=swap-provider]'), '0x');
  assert.match(await session.textOf('[data-testid=swap-fee-card]'), /Min\. received: \S+ USDT/);
  await saveShot(session, 'swap-quote.png');

  const before = BigInt(await anvil.call('eth_blockNumber'));
  await session.clickButton('Swap');
  await waitFor('the confirmation sheet', () => session.present('swap-confirm-sheet'));
  await saveShot(session, 'swap-confirm.png');
  await session.clickButton('Confirm Swap');
  await typePin(session);
  await session.explain('the receipt', () => waitFor('the receipt', () => session.present('swap-success-title'), 60000));
  assert.equal(await session.textOf('[data-testid=swap-success-title]'), 'Swap Complete!');
  await saveShot(session, 'swap-success.png');
  assert.ok(BigInt(await anvil.call('eth_blockNumber')) > before, 'the swap was mined on anvil');

  await waitFor('the relay record', () => relay.swaps.length === 1, 20000);
  const [record] = relay.swaps;
  assert.deepEqual([record.fromSymbol, record.toSymbol, record.provider], ['ETH', 'USDT', 'zerox']);
  await session.clickButton('Swap history');
  await session.explain('the history', () => waitFor('the history row', () => session.present('swap-history-row'), 20000));
  assert.match(await session.textOf('[data-testid=swap-history-row]'), /ETH → .* USDT/);
  assert.match(await session.textOf('[data-testid=swap-history-row]'), new RegExp(record.swapId));
  await saveShot(session, 'swap-history.png');
});
