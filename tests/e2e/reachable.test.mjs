// What a person reaches through the pages of the real executable, in a
// default copy (no relay, no STON.fi referral). The debugger probe the page
// asks before a reveal or a permit answers the page. A token added by its contract
// (read from a loopback Ethereum node) is hidden from its page and shown again
// from the dashboard's link to the hidden tokens; the swap page, on its opening
// pair and on a TON pair, says in one sentence that the wallet makes no swaps
// and opens no dialog when an amount is typed; the software update page offers
// no check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, announceShots, desktopWithKeyring, importWallet, saveShot, startTokenNode } from './wallet.mjs';
import { TEST_CA } from '../support/fake-relay/tls.mjs';

const HOST = 'reach-node.test.invalid';
const TOKEN = '0x00000000000000000000000000000000000C0FFE';
const ROW = `token-row-user-ethereum-${TOKEN.toLowerCase()}`;
const NO_SWAPS = 'This wallet cannot make swaps: it is not connected to any swap service.';

let node;
let desktop;
let session;

before(async () => {
  if (skip) return;
  announceShots();
  node = await startTokenNode(TOKEN, { balance: 5_000_000n });
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: HOST, QARN_E2E_PROXY_CA: TEST_CA });
  await importWallet(session);
  assert.equal((await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'token-node', kind: 'evm-rpc', url: node.url(HOST) }] }))?.error, undefined);
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await node?.close();
});

/** Clicks, from the page's script, the first link matching `css` once it is there. */
const clickLink = (css) =>
  waitFor(`the link ${css}`, () => session.exec(`const a = document.querySelector(arguments[0]); if (a) a.click(); return !!a;`, [css]));
const dialogOpen = () => session.exec(`return !!document.querySelector('[role=dialog], [role=alertdialog]')`);

test('the page may ask the debugger probe, which answers no when nothing traces the wallet', { skip }, async () => {
  assert.deepEqual(await session.invoke('security_debugger_present', {}), { ok: true, v: false });
});

test('a token hidden from its page is shown again from the dashboard', { skip, timeout: 240_000 }, () =>
  session.explain('the hidden token', async () => {
    await waitFor('the dashboard', () => session.present('dashboard-page'), 20000);
    await session.clickTestId('dashboard-add-token');
    await waitFor('the add-token page', () => session.present('add-token-page'));
    assert.ok(await session.choose('[data-testid=add-token-page] select', 'ethereum'));
    await session.typeInto('[data-testid=add-token-page] input', TOKEN);
    await session.clickButton('Look up');
    await waitFor('the token read from its contract', () => session.present('add-token-found'), 30000);
    await session.clickButton('Add QTK');
    await waitFor('the token on the dashboard', () => session.present(ROW), 30000);

    await session.clickTestId(ROW);
    await waitFor('the token page', () => session.present('token-detail-page'));
    await session.clickTestId('token-detail-hide');
    await waitFor('the dashboard without the token', async () => (await session.present('dashboard-page')) && !(await session.present(ROW)));
    assert.equal(await session.textOf('[data-testid=dashboard-hidden-tokens]'), '1 hidden token');

    await session.clickTestId('dashboard-hidden-tokens');
    await waitFor('the hidden tokens', () => session.present('hidden-tokens'));
    assert.match(await session.textOf('[data-testid=hidden-tokens]'), /QTK · Ethereum.*You hid this token\./);
    await saveShot(session, 'reachable-hidden-tokens.png');
    await session.clickButton('Show again', '[data-testid=hidden-tokens] button');
    await waitFor('the list emptied', async () => !(await session.present('hidden-tokens')));

    await clickLink('[data-testid=add-token-page] a[aria-label=Back]');
    await waitFor('the token back on the dashboard', () => session.present(ROW), 30000);
    assert.equal(await session.present('dashboard-hidden-tokens'), false);
  }),
);

test('a default copy: the swap page says once that it makes no swaps, and opens no dialog', { skip, timeout: 120_000 }, () =>
  session.explain('the swap page', async () => {
    await clickLink('nav a[href="/swap"]');
    await waitFor('the swap notice', () => session.present('swap-no-relay'), 20000);
    assert.equal(await session.textOf('[data-testid=swap-no-relay]'), NO_SWAPS);

    await session.clickTestId('swap-pick-you-pay');
    await session.clickTestId('swap-token-ton-ton');
    await waitFor('TON to pay', async () => /^TON/.test((await session.textOf('[data-testid=swap-pick-you-pay]')) ?? ''));
    await session.clickTestId('swap-pick-you-receive');
    await session.clickTestId('swap-token-usdt-ton');
    await waitFor('USDT to receive', async () => /^USDT/.test((await session.textOf('[data-testid=swap-pick-you-receive]')) ?? ''));
    await waitFor('no picker left open', async () => !(await dialogOpen()));
    for (const amount of ['0.5', '2']) {
      await session.typeInto('[data-testid=swap-amount-you-pay]', amount, { clear: true });
      // Past the quote debounce and well into where a refusal used to open.
      await new Promise((r) => setTimeout(r, 2500));
      assert.equal(await dialogOpen(), false, `no dialog after typing ${amount}`);
    }
    const text = await session.pageText();
    assert.equal(text.split(NO_SWAPS).length - 1, 1, 'the sentence shows once');
    assert.doesNotMatch(text, /this build|work as usual|STON\.fi|relay|Quote unavailable/);
    await saveShot(session, 'reachable-swap-default.png');

    // A second visit is the same.
    await clickLink('nav a[href="/"]');
    await waitFor('the dashboard', () => session.present('dashboard-page'));
    await clickLink('nav a[href="/swap"]');
    await waitFor('the swap notice again', () => session.present('swap-no-relay'), 20000);
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(await dialogOpen(), false, 'no dialog on a second visit');
  }),
);

test('a copy without an update server says it does not update itself and offers no "Check now"', { skip, timeout: 60_000 }, () =>
  session.explain('the software update page', async () => {
    await session.goTo('/settings/software-update');
    await waitFor('the update state', async () => (await session.textOf('[data-testid=update-state]')) === 'This copy of Qarn Wallet does not update itself', 20000);
    assert.equal(await session.textOf('[data-testid=update-last-check]'), 'New versions come from where you got Qarn Wallet.');
    assert.equal(await session.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Check now')`), false);
  }),
);
