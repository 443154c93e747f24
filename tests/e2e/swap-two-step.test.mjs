// A two-step swap through the pages of the real executable: LINK on Ethereum
// for ATOM on Cosmos has no direct route, so the routing offers LINK → USDC
// through 0x, then USDC → ATOM through THORChain. The Ethereum wallet runs on a
// local anvil node behind a loopback TLS front, with stand-ins at the real
// addresses: LINK and USDC tokens, 0x's allowance holder (paying out USDC to
// its caller, so that step 1's receipt carries the hub Transfer read back),
// 0x's deployer registry and THORChain's router. The providers' answers come
// from the fake relay, THORChain's inbound vaults from a loopback THORNode.
// The stand-in pays out a little less USDC than quoted, so step 2 must be
// quoted for exactly the amount that arrived. A tampered step-2 answer paying
// someone else is refused after step 1, and the page says the USDC stays.
// Screenshots are kept in QARN_E2E_SHOTS, else in e2e-screens beside the binary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RELAY, TEST_ADDRESS, announceShots, desktopWithKeyring, importWallet, saveShot, startAnvil, startRpcFront, typePin, webRequire } from './wallet.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';
import { ACCEPT_ALL, balanceSlot, payerCode, storageWord, tokenCode } from '../support/evmStandIns.mjs';
import {
  startFakeRelay,
  FOREIGN_DESTINATION,
  THORCHAIN_EVM_ROUTER,
  THORCHAIN_EVM_VAULT,
  ZEROX_DEPLOYER,
  ZEROX_REGISTRY_CODE,
} from '../support/fake-relay/relay.mjs';

const { Interface } = webRequire('ethers');

const RPC_HOST = 'two-step-node.test.invalid';
const THORNODE_HOST = 'two-step-thornode.test.invalid';
const LINK = '0x514910771af9ca656af840dff83e8264ecf986ca';
const USDC = '0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48';
const ALLOWANCE_HOLDER = '0x0000000000001ff3684f28c67538d4d072c22734';
const ROUTER = new Interface(['function depositWithExpiry(address vault, address asset, uint256 amount, string memo, uint256 expiration) payable']);

let anvil;
let rpcFront;
let thornode;
let relay;
let desktop;
let session;

/** THORNode's inbound state of ETH: one active vault with its router. */
async function fakeThornode(req, res) {
  await readBody(req);
  const path = new URL(req.url, 'https://thornode.invalid').pathname;
  const answers = {
    '/thorchain/inbound_addresses': [{ chain: 'ETH', address: THORCHAIN_EVM_VAULT, router: THORCHAIN_EVM_ROUTER, halted: false, global_trading_paused: false, chain_trading_paused: false, dust_threshold: '0' }],
    '/thorchain/vaults/asgard': [{ status: 'ActiveVault', addresses: [{ chain: 'ETH', address: THORCHAIN_EVM_VAULT }], routers: [{ chain: 'ETH', router: THORCHAIN_EVM_ROUTER }] }],
  };
  const body = answers[path];
  res.writeHead(body ? 200 : 404, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body ?? { code: 5, message: 'not found', details: [] }));
}

/** The stand-in allowance holder pays out `usdc` base units of USDC on the next swap call. */
async function payOutNext(usdc) {
  await anvil.call('anvil_setCode', [ALLOWANCE_HOLDER, payerCode(USDC, usdc)]);
  await anvil.call('anvil_setStorageAt', [USDC, balanceSlot(ALLOWANCE_HOLDER), storageWord(usdc)]);
}

const usdcOf = async (owner) => BigInt(await anvil.call('eth_call', [{ to: USDC, data: `0x70a08231${balanceSlot(owner).slice(2)}` }, 'latest']));

/** The transactions mined after block `from`, with their inputs. */
async function minedSince(from) {
  const out = [];
  const last = BigInt(await anvil.call('eth_blockNumber'));
  for (let n = from + 1n; n <= last; n++) out.push(...(await anvil.call('eth_getBlockByNumber', [`0x${n.toString(16)}`, true])).transactions);
  return out;
}

/** The quote requests the THORChain quote service got, oldest first. */
const thorQuoteBodies = () => relay.received.filter((r) => r.path.startsWith('/v1/thorchain-swap/v1/quote')).map((r) => JSON.parse(r.text));

/** Opens the swap page on LINK → ATOM and waits for the two-step quote. */
async function quoteLinkForAtom() {
  await session.goTo('/swap');
  await waitFor('the swap page', () => session.present('swap-page'), 20000);
  await session.clickTestId('swap-pick-you-pay');
  await session.clickTestId('swap-token-link-ethereum');
  await session.clickTestId('swap-pick-you-receive');
  await session.clickTestId('swap-token-atom-cosmos');
  await waitFor('LINK → ATOM', async () => /^LINK/.test((await session.textOf('[data-testid=swap-pick-you-pay]')) ?? '') && /^ATOM/.test((await session.textOf('[data-testid=swap-pick-you-receive]')) ?? ''));
  if ((await session.exec(`return document.querySelector('[data-testid=swap-amount-you-pay]').value`)) !== '1') {
    await session.typeInto('[data-testid=swap-amount-you-pay]', '1', { clear: true });
  }
  await session.explain('the two-step quote', () => waitFor('the route card', async () => (await session.textOf('[data-testid=swap-provider]')) === '0x + THORChain', 45000));
}

/** Confirms the quote shown with the PIN (the native permit is confirmed by the test build). */
async function confirmSwap() {
  await session.clickButton('Swap');
  await waitFor('the confirmation sheet', () => session.present('swap-confirm-sheet'));
  await session.clickButton('Confirm Swap');
  await typePin(session);
}

before(async () => {
  if (skip) return;
  announceShots();
  anvil = await startAnvil();
  await anvil.call('anvil_setCode', [ZEROX_DEPLOYER, ZEROX_REGISTRY_CODE]);
  await anvil.call('anvil_setCode', [LINK, tokenCode(18)]);
  await anvil.call('anvil_setStorageAt', [LINK, balanceSlot(TEST_ADDRESS), storageWord(10n ** 21n)]);
  await anvil.call('anvil_setCode', [USDC, tokenCode(6)]);
  await anvil.call('anvil_setCode', [THORCHAIN_EVM_ROUTER, ACCEPT_ALL]);
  rpcFront = await startRpcFront(anvil.url);
  thornode = await startTlsServer((req, res) => fakeThornode(req, res).catch(() => res.destroy()));
  relay = await startFakeRelay();
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: relay.hostList(RPC_HOST, THORNODE_HOST), QARN_E2E_PROXY_CA: TEST_CA, QARN_E2E_CONFIRM_ANSWER: 'confirm' });
  assert.equal(await session.hook(RELAY, 'configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [relay.base('fallback')] }), 'enrolled');
  await importWallet(session);
  const endpoints = {
    ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: rpcFront.url(RPC_HOST) }],
    thorchain: [{ id: 'fake-thornode', kind: 'thornode', url: thornode.url(THORNODE_HOST) }],
  };
  assert.equal((await session.hook(CHAINS, 'setEndpoints', endpoints))?.error, undefined);
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await rpcFront?.close();
  await thornode?.close();
  await relay?.close();
  anvil?.stop();
});

test('LINK to ATOM in two steps: step 1 sent, the USDC read back, step 2 quoted for it and sent', { skip, timeout: 300_000 }, async () => {
  await quoteLinkForAtom();
  await saveShot(session, 'swap-two-step-quote.png');

  // 0x quoted 998.7 USDC; 990 arrive.
  await payOutNext(990_000_000n);
  const from = BigInt(await anvil.call('eth_blockNumber'));
  const quotesBefore = thorQuoteBodies().length;
  await confirmSwap();
  await session.explain('the two-step receipt', () => waitFor('the receipt', () => session.present('swap-success-title'), 120000));
  await saveShot(session, 'swap-two-step-success.png');
  assert.match(await session.pageText('[data-testid=swap-success-page]'), /Step 1: 1 LINK → 990 USDC \(0x\)/);

  // Step 2 was quoted for exactly what arrived, paying the wallet's Cosmos address.
  const fresh = thorQuoteBodies().slice(quotesBefore);
  assert.ok(fresh.length >= 1, 'step 2 was quoted again');
  assert.equal(fresh.at(-1).sellAmount, '990');
  assert.match(fresh.at(-1).destinationAddress, /^cosmos1/);

  // On the node: the LINK approval and the swap (step 1), then the USDC approval and the router deposit of exactly 990 USDC.
  const txs = await minedSince(from);
  const to = (t) => (t.to ?? '').toLowerCase();
  assert.ok(txs.some((t) => to(t) === ALLOWANCE_HOLDER && t.input.startsWith('0x2213bc0b')), 'step 1 called the allowance holder');
  const deposits = txs.filter((t) => to(t) === THORCHAIN_EVM_ROUTER);
  assert.equal(deposits.length, 1);
  const call = ROUTER.decodeFunctionData('depositWithExpiry', deposits[0].input);
  assert.equal(call.vault.toLowerCase(), THORCHAIN_EVM_VAULT);
  assert.equal(call.asset.toLowerCase(), USDC);
  assert.equal(call.amount, 990_000_000n);
  assert.match(call.memo, new RegExp(`^=:GAIA\\.ATOM:${fresh.at(-1).destinationAddress}:`));
  assert.ok(txs.findIndex((t) => to(t) === ALLOWANCE_HOLDER) < txs.indexOf(deposits[0]), 'step 1 went first');

  // Both legs are in the relay's history as one route.
  await waitFor('both history records', () => relay.swaps.length === 2, 20000);
  assert.deepEqual(relay.swaps.map((s) => s.provider).sort(), ['thorchain', 'zerox']);
});

test('a step-2 answer paying someone else is refused after step 1; the USDC is kept and the page says so', { skip, timeout: 300_000 }, async () => {
  const held = await usdcOf(TEST_ADDRESS);
  await quoteLinkForAtom();
  await payOutNext(989_000_000n);
  relay.swapScenario('thorchain-swap', 'foreign-destination', { sellAmount: '989' });
  const from = BigInt(await anvil.call('eth_blockNumber'));
  await confirmSwap();
  await session.explain('the outcome notice', () => session.see('Step 2 not sent', 120000));
  await waitFor('the sheet to close', async () => !(await session.present('swap-confirm-sheet')));
  const text = await session.pageText();
  assert.match(text, /Step 1 done: you now hold 989 USDC\. Step 2 wasn't sent: Swap rejected: the quote pays out to an address that is not yours\./);
  relay.swapScenario('thorchain-swap', 'normal');
  // The form is left on the USDC now held, ready to swap it for ATOM.
  assert.match(await session.textOf('[data-testid=swap-pick-you-pay]'), /^USDC/);
  assert.equal(await session.exec(`return document.querySelector('[data-testid=swap-amount-you-pay]').value`), '989');

  const last = thorQuoteBodies().at(-1);
  assert.equal(last.sellAmount, '989', 'the tampered answer was the fresh step-2 quote');
  assert.notEqual(last.destinationAddress, FOREIGN_DESTINATION);
  // Nothing went to the router and no USDC approval was made: the hub stays in the wallet.
  const txs = await minedSince(from);
  assert.equal(txs.filter((t) => (t.to ?? '').toLowerCase() === THORCHAIN_EVM_ROUTER).length, 0);
  assert.equal(txs.filter((t) => (t.to ?? '').toLowerCase() === USDC).length, 0);
  assert.equal(await usdcOf(TEST_ADDRESS), held + 989_000_000n);
  await saveShot(session, 'swap-two-step-refused.png');
});
