// What a first user meets, in the real executable on a machine without the
// internet and without the wallet's relay: the welcome page; a dashboard whose
// networks all fail at name lookup, told once as offline; Escape back from a
// token page; the swap page and the NFT tab saying plainly what needs the
// relay, with no error dialog; and a send to a saved contact picked from the
// list, submitted with Enter, that lands on a local anvil node. Each screen is
// kept as a first-run-*.png screenshot (QARN_E2E_SHOTS, else e2e-screens
// beside the binary).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RECIPIENT, announceShots, desktopWithKeyring, importWallet, saveContact, saveShot, startAnvil, startRpcFront, typePin } from './wallet.mjs';
import { TEST_CA } from '../support/fake-relay/tls.mjs';

const HOST = 'first-run-node.test.invalid';
const OFFLINE = 'Qarn cannot reach the internet.';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

let anvil;
let front;
let desktop;
let session;
announceShots();

before(async () => {
  if (skip) return;
  anvil = await startAnvil();
  front = await startRpcFront(anvil.url);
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

/** Presses and releases one key, as a keyboard does, on whatever has the focus. */
async function pressKey(key) {
  await session.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await session.cmd('DELETE', '/actions');
}

const dialogOpen = () => session.exec(`return !!document.querySelector('[role=dialog], [role=alertdialog]')`);

test('a first run offline and without a relay is never left guessing, and a send to a picked contact lands', { skip, timeout: 300_000 }, () =>
  explain('the first run', async () => {
    await waitFor('the welcome page', () => session.present('welcome-page'), 30000);
    await saveShot(session, 'first-run-welcome.png');
    await importWallet(session, { frameMs: 30000 });

    // No network's servers can be found: one offline notice, no failure card per network.
    await explain('the offline dashboard', () => waitFor('the offline notice', () => session.present('dashboard-offline'), 90000));
    const text = await session.pageText();
    assert.equal(text.split(OFFLINE).length - 1, 1, 'the offline notice shows once');
    assert.doesNotMatch(text, /Could not load the .* balance/);
    assert.equal(await session.textOf('[data-testid=portfolio-total]'), 'Unknown');
    await saveShot(session, 'first-run-dashboard-offline.png');

    assert.equal((await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] }))?.error, undefined);

    // Escape goes back from the token page to the dashboard.
    await session.goTo('/wallet/token/eth-ethereum');
    await waitFor('the token page', () => session.present('token-detail-page'));
    await pressKey(ESCAPE);
    await waitFor('the dashboard after Escape', () => session.present('dashboard-page'));

    // The swap page without a relay: its notice, and no dialog on opening or on an amount.
    await session.clickElement('a[href="/swap"]');
    await waitFor('the no-relay notice', () => session.present('swap-no-relay'), 20000);
    await session.typeInto('[data-testid=swap-amount-you-pay]', '0.5');
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await dialogOpen(), false, 'no error dialog on the swap page');
    assert.doesNotMatch(await session.pageText(), /this build|Balance: 0\b/);
    await saveShot(session, 'first-run-swap-no-relay.png');

    await session.clickElement('a[href="/nfts"]');
    await waitFor('the NFT notice', () => session.present('nfts-no-relay'), 20000);
    assert.equal(await dialogOpen(), false);
    assert.equal(await session.exec(`return document.querySelectorAll('[role=alert]').length`), 0);

    // A contact saved in the settings is picked in the send form; Enter in the amount submits.
    await saveContact(session, 'Dana', RECIPIENT);

    const before = BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest']));
    await session.goTo('/wallet/send');
    await session.clickTestId('send-token-eth-ethereum');
    await waitFor('the contact in the send form', () => session.present('send-contact'), 20000);
    await session.clickElement('[data-testid=send-contact]');
    assert.equal(await session.exec(`return document.querySelector('[data-testid=send-recipient]').value`), RECIPIENT);
    await session.typeInto('[data-testid=send-amount]', '0.2');
    await explain('the fee', () => waitFor('the fee estimate', async () => / ETH$/.test((await session.textOf('[data-testid=send-fee-value]')) ?? ''), 30000));
    await saveShot(session, 'first-run-send-contacts.png');
    await session.typeInto('[data-testid=send-amount]', ENTER);
    await explain('the confirmation', () => waitFor('the confirmation page', () => session.present('send-confirm-summary'), 20000));
    assert.equal(await session.textOf('[data-testid=confirm-to]'), RECIPIENT);
    await session.clickButton('Confirm and send');
    await typePin(session);
    await explain('the outcome', () => waitFor('the success page', () => session.present('send-success'), 60000));
    const hash = await session.textOf('[data-testid=send-success-hash]');
    assert.equal((await waitFor('the receipt', () => anvil.call('eth_getTransactionReceipt', [hash]), 20000)).status, '0x1');
    assert.equal(BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest'])), before + 200_000_000_000_000_000n);
  }),
);
