// The activity list in the real executable: a transfer signed by the native
// signer inside a permit is broadcast to a local anvil node through the native
// proxy, shows in Activity at once, settles there once its receipt is read,
// links to its explorer page and opens its detail page. The activity page is
// kept as a screenshot in QARN_E2E_SHOTS, else in e2e-screens beside the
// binary; the folder is printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RECIPIENT, announceShots, desktopWithKeyring, importWallet, saveShot, startAnvil, startRpcFront } from './wallet.mjs';
import { TEST_CA } from '../support/fake-relay/tls.mjs';

const HOST = 'evm-node.test.invalid';

let anvil;
let front;
let desktop;
let session;

before(async () => {
  if (skip) return;
  announceShots();
  anvil = await startAnvil();
  front = await startRpcFront(anvil.url);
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
  await importWallet(session);

  // Only Ethereum, served by anvil, keeps the page off the unreachable public providers.
  await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] });
  const sent = await session.hook(CHAINS, 'evmTransfer', { networkId: 'ethereum', to: RECIPIENT, amount: '0.25' });
  assert.equal(sent.error, undefined, `${JSON.stringify(sent)}\n${desktop.logTail(15)}`);
  assert.equal(sent.confirmed, true);

  await session.clickButton('Activity', 'nav a');
  await waitFor('the activity page', () => session.present('activity-page'), 20000);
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
    session.exec(`return /Sends made in Qarn only/.test(document.querySelector('[data-testid=activity-network][data-network=ethereum]')?.textContent ?? '')`),
  30_000);

  await saveShot(session, 'activity.png');

  await session.exec(`document.querySelector('[data-testid=activity-row][data-tx-hash="' + arguments[0] + '"] button').click();`, [sent.txHash]);
  await waitFor('the transaction page', () => session.present('transaction-detail-page'));
  const detail = await waitFor('the transaction details', () =>
    session.exec(`const a = document.querySelector('[data-testid=transaction-amount]'); return a && { amount: a.textContent, status: document.querySelector('[data-testid=transaction-status]').textContent, text: document.body.textContent };`),
  );
  assert.equal(detail.amount, '0.25 ETH');
  assert.equal(detail.status, 'Confirmed');
  assert.ok(detail.text.includes(RECIPIENT), 'the recipient is shown in full');
  assert.ok(detail.text.includes(sent.txHash), 'the transaction id is shown in full');
});
