// What the person reads is what is signed, end to end in the real executable:
// a dApp page asks for an EIP-2612 Permit whose value is written in 0b form
// (256 ones, which the hashing code reads as 2^256-1) for a known swap router.
// The prompt shows it as an unlimited grant, ranked risky, with the Sign button
// off until the box naming the risk is ticked; the signature the page gets is
// a permit of 2^256-1, and the permit log keeps the same summary lines. A
// second request whose spender carries a wrong checksum is refused before any
// prompt, with the sentence the page receives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skip, waitFor } from './harness.mjs';
import { approveDappPrompt, dappReport, desktopWithKeyring, importWallet, openDappSession, saveShot, startDappServer, TEST_ADDRESS, visitInBrowser, webRequire } from './wallet.mjs';
import { PERMIT_FIELDS } from '../support/eip2612.mjs';

const HOST = 'evm-node.test.invalid';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const ROUTER = '0x66a9893cC07D91D95644AEDD05D03f95e1dBA8Af';
const TYPES = {
  EIP712Domain: [
    { name: 'name', type: 'string' },
    { name: 'version', type: 'string' },
    { name: 'chainId', type: 'uint256' },
    { name: 'verifyingContract', type: 'address' },
  ],
  Permit: PERMIT_FIELDS,
};
const DOMAIN = { name: 'USD Coin', version: '2', chainId: 1, verifyingContract: USDC };
const permit = (spender, value) => ({ types: TYPES, primaryType: 'Permit', domain: DOMAIN, message: { owner: '', spender, value, nonce: 0, deadline: 1900000000 } });

const DAPP_PAGE = `<!doctype html><title>Reading dApp</title><p>Reading dApp</p>
<script>
  const report = (step, value) => window.ethereum.request({ method: 'e2e_report', params: { step, value } }).catch(() => {});
  const ask = (account, typed) => { typed.message.owner = account; return window.ethereum.request({ method: 'eth_signTypedData_v4', params: [account, JSON.stringify(typed)] }); };
  (async () => {
    const [account] = await window.ethereum.request({ method: 'eth_requestAccounts' });
    await report('typed', await ask(account, ${JSON.stringify(permit(ROUTER, `0b${'1'.repeat(256)}`))}));
    try {
      await ask(account, ${JSON.stringify(permit(ROUTER.replace('a', 'A'), '1'))});
      await report('refused', 'signed');
    } catch (e) {
      await report('refused', { code: e.code, message: e.message });
    }
  })().catch((e) => report('error', { code: e && e.code, message: e && e.message }));
</script>`;

let dapp;
let desktop;
let session;

before(async () => {
  if (skip) return;
  dapp = await startDappServer(() => DAPP_PAGE);
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert: dapp.cert, host: HOST });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  dapp?.close();
});

test('a Permit of 2^256-1 written in 0b form is read as unlimited, armed, and signed as what it reads', { skip, timeout: 300_000 }, async () => {
  const { MaxUint256, verifyTypedData } = webRequire('ethers');
  await importWallet(session);
  await visitInBrowser(session, `${dapp.origin}/app`);
  await waitFor('the connect prompt', () => session.present('dapp-connect-prompt'), 30000);
  await session.clickButton('Connect', '[data-testid=dapp-connect-prompt] button');

  await session.explain('the permit prompt', async () => {
    await waitFor('the permit prompt', () => session.present('signing-reading'), 40000);
    assert.equal(await session.textOf('[data-testid=signing-title]'), 'Permit: allow unlimited USDC');
    assert.equal(await session.exec(`return document.querySelector('[data-testid=signing-reading]').dataset.rank`), 'risky');
    const text = await session.pageText('[data-testid=dapp-approve-prompt]');
    assert.match(text, /Unlimited permit of USDC to 0x66a9…A8Af/);
    assert.match(text, /unlimited USDC until 2030-03-17 17:46 UTC/);
    assert.match(text, new RegExp(`value: ${MaxUint256.toString()}`));
    const signOff = () => session.exec(`return [...document.querySelectorAll('[data-testid=dapp-approve-prompt] button')].find((b) => b.textContent.trim() === 'Sign').disabled`);
    assert.equal(await signOff(), true, 'Sign waits for the risk box');
    await session.clickTestId('signing-risk-consent');
    assert.equal(await signOff(), false);
    await saveShot(session, 'dapp-permit-0b.png');
    await approveDappPrompt(session, 'Sign');
  });

  const signature = await dappReport(session, 'typed', 40000);
  const signed = { owner: TEST_ADDRESS, spender: ROUTER, value: MaxUint256, nonce: 0n, deadline: 1900000000n };
  const { EIP712Domain: _domain, ...types } = TYPES;
  assert.equal(verifyTypedData(DOMAIN, types, signed, signature), TEST_ADDRESS, 'the signature is a permit of 2^256-1');

  const refused = await dappReport(session, 'refused', 40000);
  assert.equal(refused.code, -32602);
  assert.match(refused.message, /^The typed data cannot be encoded: .*Nothing was signed\.$/);
  assert.equal(await session.present('dapp-approve-prompt'), false, 'no prompt for the refused request');

  await session.goTo('/settings/permissions');
  await session.explain('the permit log', async () => {
    await waitFor('the permit summary', () => session.shows('Risk: Risky: Unlimited permit of USDC to 0x66a9…A8Af'), 20000);
    const text = await session.pageText();
    assert.match(text, /Permit: allow unlimited USDC/);
    assert.match(text, /Permit: unlimited USDC until 2030-03-17 17:46 UTC/);
  });
});
