// What a first user meets, in the real executable on a machine without the
// internet and without the wallet's relay: the welcome page; the phrase quiz
// keeping the right picks after a wrong one; a dashboard whose networks all
// fail at name lookup, told once as offline, that keeps every network's card
// with its token page one click away while Send and Receive hold still; Escape
// back from a token page; Activity naming what it could not read; the swap
// page and the NFT tab saying plainly what needs the relay, with no error
// dialog; the browser's own page for a site that did not load; and a send to a
// saved contact picked from the list, submitted with Enter, that lands on a
// local anvil node. Each screen is kept as a first-run-*.png screenshot
// (QARN_E2E_SHOTS, else e2e-screens beside the binary).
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

    // The quiz of a new phrase: a wrong pick keeps the right ones, and the mismatch goes once every pick is right.
    await explain('the quiz', async () => {
      await session.clickButton('Create a new wallet');
      await waitFor('the words', () => session.exec(`return document.querySelectorAll('[data-testid=phrase-word]').length === 12`));
      const words = await session.exec(`return [...document.querySelectorAll('[data-testid=phrase-word]')].map((w) => w.textContent)`);
      await session.clickElement('[data-testid=phrase-saved]');
      await session.pressButton('Continue');
      await waitFor('the questions', () => session.exec(`return document.querySelectorAll('[data-testid=quiz-question]').length === 3`));
      // The first question answered wrong, the others right; answers the picks that are checked, by position.
      const pick = (wrongFirst) =>
        session.exec(
          `const [words, wrongFirst] = arguments;
           [...document.querySelectorAll('[data-testid=quiz-question]')].forEach((q, i) => {
             const right = words[Number(q.dataset.position) - 1];
             [...q.querySelectorAll('[data-testid=quiz-choice]')].find((c) => (c.textContent === right) !== (wrongFirst && i === 0)).click();
           });
           return true;`,
          [words, wrongFirst],
        );
      const checked = () =>
        session.exec(`return [...document.querySelectorAll('[data-testid=quiz-question]')].map((q) => q.querySelector('[aria-checked=true]')?.textContent ?? null)`);
      const cardTop = () => session.exec(`return document.querySelector('[data-testid=confirm-page] > div').getBoundingClientRect().top`);
      await pick(true);
      const top = await cardTop();
      await session.pressButton('Confirm');
      await waitFor('the mismatch', () => session.textOf('[data-testid=onboarding-error]').then((t) => /not match/.test(t ?? '')));
      const kept = await checked();
      assert.equal(kept[0], null, 'the wrong pick is taken out');
      assert.ok(kept[1] !== null && kept[2] !== null, `the right picks stay: ${JSON.stringify(kept)}`);
      assert.equal(await cardTop(), top, 'the error does not move the card');
      await pick(false);
      await waitFor('the mismatch gone', async () => !(await session.present('onboarding-error')));
      await session.goTo('/auth/welcome');
    });

    await importWallet(session, { frameMs: 30000 });

    // From the first painted dashboard on, the page itself notes where Send and Receive are, ten times a second,
    // while the networks fail one by one.
    await waitFor('the dashboard with its header', async () => (await session.present('dashboard-send')) && (await session.present('wallet-header')), 20000);
    await session.exec(`window.__qarnPositions = new Set();
      window.__qarnSampler = setInterval(() => {
        const r = (id) => document.querySelector('[data-testid=' + id + ']')?.getBoundingClientRect();
        const s = r('dashboard-send'), v = r('dashboard-receive');
        if (s && v) window.__qarnPositions.add([s.x, s.y, v.x, v.y].join(','));
      }, 100);
      return true;`);

    // No network's servers can be found: the offline fact once, and every network's card stays.
    await explain('the offline dashboard', () => waitFor('the offline notice', () => session.present('dashboard-offline'), 90000));
    await new Promise((r) => setTimeout(r, 1500));
    const positions = await session.exec(`clearInterval(window.__qarnSampler); return [...window.__qarnPositions];`);
    assert.equal(positions.length, 1, `Send and Receive hold still: ${positions.join(' | ')}`);
    const text = await session.pageText();
    assert.equal(text.split(OFFLINE).length - 1, 1, 'the offline notice shows once');
    assert.equal(await session.textOf('[data-testid=portfolio-total]'), 'Unknown');
    const cards = await session.exec(
      `return [...document.querySelectorAll('section[data-status]')].map((c) => [c.dataset.testid, c.querySelector('a[href^="/wallet/token/"]')?.getAttribute('href') ?? null])`,
    );
    assert.ok(cards.length >= 10, `every enabled network keeps its card: ${cards.length}`);
    assert.deepEqual(cards.filter(([, href]) => href === null), [], 'each card opens a token page');
    await saveShot(session, 'first-run-dashboard-offline.png');

    // A network never read: its token page shows the address derived from the key, and Receive.
    await session.clickElement('[data-testid=network-bitcoin] a[href^="/wallet/token/"]');
    await waitFor('the Bitcoin token page', () => session.present('token-detail-page'));
    await waitFor('the Bitcoin address', () => session.textOf('[data-testid=token-detail-address]').then((t) => /^bc1/.test(t ?? '')), 20000);
    assert.ok(await session.present('token-detail-history'), 'the history of the token is there');
    await pressKey(ESCAPE);
    await waitFor('the dashboard again', () => session.present('dashboard-page'));

    // Activity names what it could not read and never says there is nothing.
    await session.clickElement('nav[aria-label=Main] a[href="/activity"]');
    await explain('the activity', () =>
      waitFor('the unread networks', async () => (await session.present('activity-failures')) && !(await session.shows('Loading your activity')), 60000),
    );
    const activity = await session.pageText('[data-testid=activity-page]');
    assert.doesNotMatch(activity, /No transactions yet/);
    assert.match(activity, /Could not read the history of .*Bitcoin/);
    assert.match(await session.textOf('[data-testid=activity-own-sends]'), /Ethereum.*transfers you received do not appear there/);
    await saveShot(session, 'first-run-activity.png');
    await session.clickElement('nav[aria-label=Main] a[href="/"]');
    await waitFor('the dashboard', () => session.present('dashboard-page'));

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

    // A site that does not load: the browser's own page, one sentence and Try again, and no lock.
    await session.clickElement('nav[aria-label=Main] a[href="/browser"]');
    await session.typeInto('[data-testid=browser-address]', 'https://no-such-dapp.invalid/', { clear: true });
    await session.typeInto('[data-testid=browser-address]', ENTER);
    await explain('the load failure', () => waitFor('the load failure page', () => session.present('browser-load-failed'), 30000));
    assert.match(await session.textOf('[data-testid=browser-load-failed-text]'), /^Qarn could not open no-such-dapp\.invalid: .+\.$/);
    assert.ok(await session.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Try again')`));
    assert.notEqual(await session.exec(`return document.querySelector('[data-testid=browser-bar-state]')?.dataset.bar ?? null`), 'verified');
    await saveShot(session, 'first-run-browser-error.png');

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
    assert.match(await session.textOf('[data-testid=send-available]'), /^Available: [\d.]+ ETH$/);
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
