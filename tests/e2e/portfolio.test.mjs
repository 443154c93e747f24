// The portfolio in the real executable: a wallet database of another
// installation is left in place and told in the storage notice; after the
// unlock the dashboard shows the balances read from a local anvil node
// (Ethereum) and a loopback Esplora (Bitcoin) with fiat values from the fake
// relay's prices, while networks without a node show their own failure; the
// token and receive pages follow.
// Screenshots go to QARN_E2E_SHOTS, else to e2e-screens beside the binary; the
// folder is printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RELAY, TEST_ADDRESS as ETH_1, announceShots, desktopWithKeyring, enterPhrase, importWallet, saveShot, startAnvil, startRpcFront } from './wallet.mjs';
import { startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';
import { startFakeRelay } from '../support/fake-relay/relay.mjs';

// The test phrase's Bitcoin address (m/84'/0'/0'/0/0).
const BTC_1 = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
const PHRASE_2 = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const EVM_HOST = 'evm-node.test.invalid';
const BTC_HOST = 'esplora.test.invalid';
const NETWORKS = ['bitcoin', 'litecoin', 'dogecoin', 'ethereum', 'polygon', 'arbitrum', 'bsc', 'optimism', 'avalanche', 'base', 'solana', 'ton', 'tron', 'xrp', 'cardano', 'stellar', 'polkadot', 'cosmos', 'thorchain', 'near', 'sui', 'aptos'];

let anvil;
let evmFront;
let esplora;
let relay;
let desktop;
let session;

// Esplora's address answer: 0.0015 BTC confirmed for the first wallet, nothing for any other address.
function esploraAnswer(req, res) {
  const m = /^\/address\/([^/?]+)$/.exec(new URL(req.url, 'https://x').pathname);
  const stats = (funded) => ({ funded_txo_count: funded ? 1 : 0, funded_txo_sum: funded, spent_txo_count: 0, spent_txo_sum: 0, tx_count: funded ? 1 : 0 });
  if (!m) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    return res.end('not found');
  }
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ address: m[1], chain_stats: stats(m[1] === BTC_1 ? 150_000 : 0), mempool_stats: stats(0) }));
}

before(async () => {
  if (skip) return;
  // Anvil funds the test phrase's first account with 10,000 ETH.
  anvil = await startAnvil({ accounts: 1 });
  evmFront = await startRpcFront(anvil.url);
  esplora = await startTlsServer(esploraAnswer);
  relay = await startFakeRelay();
  desktop = await desktopWithKeyring();
  // A wallet database that no credentials of this installation open: it is left in place.
  mkdirSync(desktop.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(desktop.dataDir, 'qarn.db'), Buffer.alloc(4096, 0x5a), { mode: 0o600 });
  session = await Session.open(desktop, {
    QARN_E2E_PROXY_HOST: relay.hostList(EVM_HOST, BTC_HOST),
    QARN_E2E_PROXY_CA: TEST_CA,
    // The permit dialog stays open for 6 s, then is cancelled: long enough to try a switch under it.
    QARN_E2E_CONFIRM_ANSWER: 'cancel',
    QARN_E2E_CONFIRM_DELAY_MS: '6000',
  });
  announceShots();
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await evmFront?.close();
  await esplora?.close();
  await relay?.close();
  anvil?.stop();
});

async function see(css, want, timeoutMs = 20000) {
  try {
    await waitFor(`${css} to read "${want}"`, async () => (await session.textOf(css)) === want, timeoutMs);
  } catch (e) {
    const log = desktop.readLog().split('\n').filter((l) => l.includes('balance-store')).slice(-25).join('\n');
    throw new Error(`${e.message} (it reads "${await session.textOf(css)}")\npage: ${(await session.pageText('[data-testid=main-area]').catch(() => '?')).slice(0, 300)}\nlog:\n${log}`);
  }
}

const ethRow = '[data-testid="token-row-eth-ethereum"]';
const btcRow = '[data-testid="token-row-btc-bitcoin"]';

test('the storage notice, then the dashboard, token and receive pages with balances and fiat values', { skip, timeout: 300_000 }, async () => {
  // The foreign database is told before anything else, on the first screen.
  await waitFor('the storage notice', () => session.present('storage-notice'), 20000);
  const notice = await session.textOf('[data-testid=storage-notice]');
  assert.match(notice, /A wallet database of another installation was found and left in place \(qarn\.db; this installation uses qarn-[0-9a-f]{8}\.db\)/);

  assert.equal(await session.hook(RELAY, 'configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [] }), 'enrolled');
  // Ethereum and Bitcoin have loopback nodes; every other network has none and fails at once.
  const endpoints = Object.fromEntries(NETWORKS.map((id) => [id, []]));
  endpoints.ethereum = [{ id: 'anvil', kind: 'evm-rpc', url: evmFront.url(EVM_HOST) }];
  endpoints.bitcoin = [{ id: 'esplora', kind: 'esplora', url: esplora.url(BTC_HOST) }];
  assert.equal((await session.hook(CHAINS, 'setEndpoints', endpoints))?.error, undefined);

  await importWallet(session, { frameMs: 0 });
  await waitFor('the dashboard', () => session.present('dashboard-page'), 30000);

  // Balances and fiat values of the networks with nodes; the others each say they failed.
  await see(`${ethRow} [data-testid=token-balance]`, '10000 ETH');
  await see(`${ethRow} [data-testid=token-fiat]`, '$34,122,500.00');
  await see(`${btcRow} [data-testid=token-balance]`, '0.0015 BTC');
  await see(`${btcRow} [data-testid=token-fiat]`, '$145.88');
  // The other networks' balances are unknown, so the total is too; the sum so far and what it leaves out are named.
  await see('[data-testid=portfolio-total]', 'Unknown');
  await waitFor('the sum so far', async () => (await session.textOf('[data-testid=portfolio-left-out]'))?.startsWith('$34,122,645.88 counted so far. Not counted: the balances of '));
  await waitFor('the failed networks', async () => (await session.exec(`return document.querySelector('[data-testid=network-solana]')?.dataset.status`)) === 'error');
  assert.equal(await session.exec(`return document.querySelector('[data-testid=network-ethereum]').dataset.status`), 'ready');
  assert.ok(relay.serviceRequests('primary').some((r) => r.path.startsWith('/v1/coingecko/simple/price?')), 'prices came through the relay');
  await saveShot(session, 'dashboard.png');

  await session.exec(`document.querySelector(arguments[0]).click(); return true;`, [ethRow]);
  await waitFor('the token page', () => session.present('token-detail-page'));
  await see('[data-testid=token-detail-balance]', '10000 ETH');
  await see('[data-testid=token-detail-address]', ETH_1);
  await saveShot(session, 'token.png');

  await session.goTo('/wallet/receive/eth-ethereum');
  await see('[data-testid=receive-address]', ETH_1);
  assert.ok(await session.exec(`return !!document.querySelector('[data-testid=receive-qr] svg')`), 'a QR code is drawn');
  await saveShot(session, 'receive.png');
});

test('with two wallets, the header, balances and receive address switch together; a switch is refused under an open permit dialog', { skip, timeout: 300_000 }, async () => {
  // A second wallet, imported from the wallets settings, becomes the active one.
  await session.goTo('/settings/wallets');
  await session.clickButton('Import a wallet');
  await enterPhrase(session, PHRASE_2);
  const header = async () => ({ name: await session.textOf('[data-testid=wallet-name]'), address: await session.exec(`return document.querySelector('[data-testid=wallet-header-address]')?.title ?? null`) });
  await waitFor('the header to follow the second wallet', async () => {
    const h = await header();
    return h.address !== null && h.address !== ETH_1;
  }, 20000);
  const second = await header();

  await session.goTo('/');
  await see(`${ethRow} [data-testid=token-balance]`, '0 ETH');
  await see(`${btcRow} [data-testid=token-balance]`, '0 BTC');
  await session.goTo('/wallet/receive/eth-ethereum');
  await see('[data-testid=receive-address]', second.address);

  // Back to the first wallet: header, balances and receive address switch together.
  await session.goTo('/settings/wallets');
  await waitFor('two wallets', async () => (await session.exec(`return document.querySelectorAll('[data-testid=wallet-row]').length`)) === 2, 20000);
  const useFirst = () =>
    session.exec(
      `const row = [...document.querySelectorAll('[data-testid=wallet-row]')].find((r) => r.textContent.includes(arguments[0]));
       const b = row && [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Use');
       if (b) b.click();
       return !!b;`,
      [ETH_1],
    );
  await waitFor('the Use button of the first wallet', useFirst);
  await waitFor('the header to follow the first wallet', async () => (await header()).address === ETH_1, 20000);
  assert.notEqual((await header()).name, second.name);
  await session.goTo('/');
  await see(`${ethRow} [data-testid=token-balance]`, '10000 ETH');
  await session.goTo('/wallet/receive/eth-ethereum');
  await see('[data-testid=receive-address]', ETH_1);

  // A signing permit's dialog is open: the switch is refused and nothing moves.
  await session.exec(
    `window.__permitOutcome = null;
     window.__QARN_E2E_CHAINS__.evmTransfer({ networkId: 'ethereum', to: '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0', amount: '1' })
       .then((v) => (window.__permitOutcome = v), (e) => (window.__permitOutcome = { error: String(e) }));
     return true;`,
  );
  await session.goTo('/settings/wallets');
  await waitFor('the permit to be asked', () => session.exec(`return window.__permitOutcome === null && !!document.querySelector('[data-testid=wallet-row]')`));
  await session.exec(
    `const row = [...document.querySelectorAll('[data-testid=wallet-row]')].find((r) => !r.textContent.includes(arguments[0]));
     [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Use').click();
     return true;`,
    [ETH_1],
  );
  await see('[data-testid=wallet-note]', 'Wait for the signature in progress to finish.', 5000);
  assert.equal((await header()).address, ETH_1);
  await saveShot(session, 'switch-refused.png');
  const outcome = await waitFor('the cancelled permit', () => session.exec('return window.__permitOutcome'), 30000);
  assert.match(outcome.error ?? '', /^permit: /, 'the permit was not granted');
  assert.equal((await header()).address, ETH_1);
});
