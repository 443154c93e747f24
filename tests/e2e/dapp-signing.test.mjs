// What a dApp asks to sign, end to end in the real executable: the dApp page
// asks for an unlimited ERC-20 approval with a 30,000,000 gas figure, which the
// prompt shows as risky (the Send button stays off until the box naming the
// risk is ticked), and which is built with a gas limit capped at twice the
// estimate, signed inside the native "dapp" permit (the test build's
// QARN_E2E_CONFIRM_ANSWER confirms its dialog) and mined by a local anvil node.
// The page then switches its view to Polygon, which the browser bar says, and
// asks for a Permit signature on chain 137, which the prompt names. The
// Permissions page lists the native summary lines each permit was granted with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skip, waitFor } from './harness.mjs';
import {
  CHAINS, TEST_ADDRESS as ADDRESS, approveDappPrompt, dappReport, desktopWithKeyring, importWallet, openDappSession, saveShot, startAnvil,
  startDappServer, startRpcFront, visitInBrowser,
} from './wallet.mjs';
import { PERMIT_FIELDS } from '../support/eip2612.mjs';

const HOST = 'evm-node.test.invalid';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const SPENDER = '0x' + '33'.repeat(20);
const APPROVE_MAX = '0x095ea7b3' + SPENDER.slice(2).padStart(64, '0') + 'f'.repeat(64);
const PERMIT = {
  types: {
    EIP712Domain: [
      { name: 'name', type: 'string' },
      { name: 'version', type: 'string' },
      { name: 'chainId', type: 'uint256' },
      { name: 'verifyingContract', type: 'address' },
    ],
    Permit: PERMIT_FIELDS,
  },
  primaryType: 'Permit',
  domain: { name: 'USD Coin', version: '2', chainId: 137, verifyingContract: '0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359' },
  message: { owner: ADDRESS, spender: SPENDER, value: '5000000', nonce: 0, deadline: 1900000000 },
};

const DAPP_PAGE = `<!doctype html><title>Signing dApp</title><p>Signing dApp</p>
<script>
  const report = (step, value) => window.ethereum.request({ method: 'e2e_report', params: { step, value } }).catch(() => {});
  (async () => {
    const [account] = await window.ethereum.request({ method: 'eth_requestAccounts' });
    const hash = await window.ethereum.request({ method: 'eth_sendTransaction', params: [{ from: account, to: ${JSON.stringify(USDC)}, data: ${JSON.stringify(APPROVE_MAX)}, gas: '0x1c9c380' }] });
    await report('approved', hash);
    await window.ethereum.request({ method: 'wallet_switchEthereumChain', params: [{ chainId: '0x89' }] });
    const permit = ${JSON.stringify(PERMIT)};
    permit.message.owner = account;
    const signature = await window.ethereum.request({ method: 'eth_signTypedData_v4', params: [account, JSON.stringify(permit)] });
    await report('typed', signature);
  })().catch((e) => report('error', { code: e && e.code, message: e && e.message }));
</script>`;

let anvil;
let front;
let dapp;
let desktop;
let session;

const report = (step) => dappReport(session, step, 40000);

/** Approves the prompt on screen: ticks the risk box when there is one, presses its button and types the PIN. */
async function approvePrompt(button) {
  await waitFor('the signing prompt', () => session.present('dapp-approve-prompt'), 30000);
  if (await session.present('signing-risk-consent')) {
    assert.equal(await session.exec(`return [...document.querySelectorAll('[data-testid=dapp-approve-prompt] button')].find((b) => b.textContent.trim() === arguments[0]).disabled`, [button]), true, 'the button waits for the risk box');
    await session.clickTestId('signing-risk-consent');
  }
  await approveDappPrompt(session, button);
}

before(async () => {
  if (skip) return;
  anvil = await startAnvil();
  front = await startRpcFront(anvil.url);
  dapp = await startDappServer(() => DAPP_PAGE);
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert: dapp.cert, host: HOST });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  dapp?.close();
  anvil?.stop();
});

test('an unlimited approval is risky and armed, its gas is capped, and typed data after a chain switch names that chain', { skip, timeout: 300_000 }, async () => {
  await importWallet(session);
  await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] });

  await visitInBrowser(session, `${dapp.origin}/app`);
  await waitFor('the connect prompt', () => session.present('dapp-connect-prompt'), 30000);
  await session.clickButton('Connect', '[data-testid=dapp-connect-prompt] button');

  // The approval: read, ranked risky with its reason, fee and capped gas shown.
  await session.explain('the approval prompt', async () => {
    await waitFor('the approval prompt', () => session.present('signing-reading'), 40000);
    assert.equal(await session.exec(`return document.querySelector('[data-testid=signing-reading]').dataset.rank`), 'risky');
    assert.equal(await session.textOf('[data-testid=signing-title]'), 'Approve unlimited USDC');
    const text = await session.pageText('[data-testid=dapp-approve-prompt]');
    assert.match(text, /Unlimited approval of USDC to 0x3333…3333/);
    assert.match(text, /Network fee/);
    assert.match(text, /the site asked for 30000000; capped at twice the estimate/);
    await saveShot(session, 'dapp-risky-approval.png');
    await approvePrompt('Send');
  });
  const hash = await report('approved');
  const tx = await waitFor('the mined approval', () => anvil.call('eth_getTransactionByHash', [hash]), 20000);
  assert.equal(tx.to.toLowerCase(), USDC.toLowerCase());
  assert.ok(BigInt(tx.gas) < 200_000n, `gas ${BigInt(tx.gas)} was capped`);

  // The page switched its view to Polygon: the bar says so, and the typed data names the chain.
  await waitFor('the chain notice', () => session.present('browser-chain-notice'), 20000);
  assert.match(await session.textOf('[data-testid=browser-chain-notice]'), /The site switched to Polygon/);
  await session.explain('the typed-data prompt', async () => {
    await waitFor('the typed-data prompt', async () => (await session.textOf('[data-testid=signing-title]')) === 'Permit: allow 5 USDC', 40000);
    const text = await session.pageText('[data-testid=dapp-approve-prompt]');
    assert.match(text, /Polygon \(chain 137\)/);
    await approvePrompt('Sign');
  });
  assert.match(await report('typed'), /^0x[0-9a-f]{130}$/);

  // The native summaries the permits were granted with carry amount, network and rank.
  await session.goTo('/settings/permissions');
  await session.explain('the permission log', async () => {
    await waitFor('the approval summary', () => session.shows('Risk: Risky: Unlimited approval of USDC to 0x3333…3333'), 20000);
    const text = await session.pageText();
    assert.match(text, /Site: https:\/\/127\.0\.0\.1:\d+/);
    assert.match(text, /Approve unlimited USDC/);
    assert.match(text, /Network fee: up to [\d.]+ ETH/);
    assert.match(text, /Network: Polygon/);
    assert.match(text, /Permit: 5 USDC until 2030-03-17 17:46 UTC/);
  });
});
