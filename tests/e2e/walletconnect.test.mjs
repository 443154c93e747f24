// WalletConnect in the real executable: a dApp built with WalletConnect's own
// sign client (in this process) pairs with the wallet through a loopback relay
// (web/dapp/testing/fakeWcRelay.mjs) that routes the clients' encrypted
// messages. The wallet's page reaches it over wss with the run's test
// certificate (accepted for 127.0.0.1 in automation builds only) and starts
// WalletConnect through the automation hook, since the test build has no
// project id. The link is pasted on "Connect a dApp" as a person would; the
// proposal names the dApp as unverified; personal_sign is approved with the
// PIN and the native "walletconnect" permit and verifies at the dApp; a send
// of 0.01 ETH lands on anvil after a prompt that names site, network, amount,
// fee and call; a rejected request reaches the dApp as an error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { skip, waitFor } from './harness.mjs';
import { RECIPIENT, TEST_ADDRESS as ADDRESS, CHAINS, desktopWithKeyring, importWallet, openDappSession, saveShot, startAnvil, startRpcFront, typePin, webRequire } from './wallet.mjs';

const HOST = 'wc-node.test.invalid';
const PROJECT = '0123456789abcdef0123456789abcdef';
const DAPP_URL = 'https://relay-dapp.example';
const { verifyMessage, parseEther } = webRequire('ethers');

let anvil;
let front;
let relay;
let desktop;
let session;
let dapp;
let certDir;

before(async () => {
  if (skip) return;
  certDir = mkdtempSync(join(tmpdir(), 'qarn-wc-e2e-'));
  const key = join(certDir, 'key.pem');
  const cert = join(certDir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const { startFakeWcRelay } = await import(new URL('../../web/dapp/testing/fakeWcRelay.mjs', import.meta.url));
  relay = await startFakeWcRelay({ tls: { key: readFileSync(key), cert: readFileSync(cert) } });
  anvil = await startAnvil();
  front = await startRpcFront(anvil.url);
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert, host: HOST });
});

after(async () => {
  // The dApp client's socket and heartbeat would keep this process alive.
  await dapp?.core.relayer.transportClose().catch(() => {});
  dapp?.core.heartbeat?.stop?.();
  await session?.close();
  await desktop?.stop();
  await front?.close();
  await relay?.close();
  anvil?.stop();
  if (certDir) rmSync(certDir, { recursive: true, force: true });
});

/** Approves the request dialog on screen with the PIN; answers the dialog's text. */
async function approveRequest() {
  await waitFor('the request dialog', () => session.present('wc-request'), 60000);
  await waitFor('the request to be read', async () => !(await session.shows('Reading the request…')), 30000);
  const text = await session.pageText('[data-testid=wc-request]');
  await session.clickButton('Approve', '[data-testid=wc-request] button');
  await waitFor('the PIN field', () => session.present('pin-input'), 30000);
  await typePin(session);
  await waitFor('the PIN dialog to close', async () => !(await session.present('pin-input')), 20000);
  return text;
}

test('a WalletConnect dApp pairs through a pasted link, signs, sends and hears a rejection', { skip, timeout: 300_000 }, () =>
  session.explain('the WalletConnect dApp', async () => {
    await importWallet(session);
    assert.equal((await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] }))?.error, undefined);
    assert.deepEqual(await session.hook('__QARN_E2E_WC__', 'start', { projectId: PROJECT, relayUrl: relay.secureUrl }), { ready: true });

    const { SignClient } = webRequire('@walletconnect/sign-client');
    dapp = await SignClient.init({
      projectId: PROJECT,
      relayUrl: relay.url,
      logger: 'silent',
      storageOptions: { dbName: ':memory:' },
      metadata: { name: 'Relay Test dApp', description: 'test', url: DAPP_URL, icons: [] },
    });
    const { uri, approval } = await dapp.connect({
      requiredNamespaces: { eip155: { chains: ['eip155:1'], methods: ['personal_sign', 'eth_sendTransaction'], events: ['accountsChanged', 'chainChanged'] } },
    });

    // The link pasted as a person would, on "Connect a dApp".
    await session.goTo('/wallet/dapp-connect');
    await waitFor('the connect page', () => session.present('dapp-connect-page'), 20000);
    await session.typeInto('[data-testid=wc-uri]', uri);
    await session.clickButton('Connect', '[data-testid=dapp-connect-page] button');
    await waitFor('the proposal', () => session.present('wc-proposal'), 30000);
    const proposal = await session.pageText('[role=dialog]');
    assert.match(proposal, /Connect Relay Test dApp\?/);
    assert.match(proposal, new RegExp(`Unverified site: ${DAPP_URL}`));
    assert.match(proposal, /It may ask for: personal_sign, eth_sendTransaction\./);
    await saveShot(session, 'walletconnect-proposal.png');
    await session.clickButton('Connect', '[data-testid=wc-proposal] button');
    const wc = await approval();
    assert.deepEqual(wc.namespaces.eip155.accounts, [`eip155:1:${ADDRESS}`]);

    // personal_sign: approved with the PIN, and the signature verifies at the dApp.
    const message = '0x' + Buffer.from('Hello over WalletConnect').toString('hex');
    const signed = dapp.request({ topic: wc.topic, chainId: 'eip155:1', request: { method: 'personal_sign', params: [message, ADDRESS] } });
    const signText = await approveRequest();
    assert.match(signText, new RegExp(`Unverified site: ${DAPP_URL}`));
    assert.match(signText, /Hello over WalletConnect/);
    assert.equal(verifyMessage('Hello over WalletConnect', await signed), ADDRESS);

    // eth_sendTransaction with a call: the prompt names site, network, amount, fee and call; the send lands on anvil.
    const before = BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest']));
    const sent = dapp.request({
      topic: wc.topic,
      chainId: 'eip155:1',
      request: { method: 'eth_sendTransaction', params: [{ from: ADDRESS, to: RECIPIENT, value: '0x' + parseEther('0.01').toString(16), data: '0xdeadbeef' }] },
    });
    const sendText = await approveRequest();
    for (const part of [`Unverified site: ${DAPP_URL}`, /Ethereum/, /0\.01 ETH/, /Network fee/, /up to [0-9.]+ ETH/, /unknown function 0xdeadbeef/, /0x6Fac/i]) {
      assert.match(sendText, typeof part === 'string' ? new RegExp(part) : part);
    }
    const hash = await sent;
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    const receipt = await waitFor('the mined send', () => anvil.call('eth_getTransactionReceipt', [hash]), 30000);
    assert.equal(receipt.status, '0x1');
    assert.equal(BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest'])) - before, parseEther('0.01'));

    // A rejection reaches the dApp as an error.
    const refused = dapp.request({ topic: wc.topic, chainId: 'eip155:1', request: { method: 'personal_sign', params: ['0x6e6f', ADDRESS] } });
    const caught = refused.then(() => null, (e) => e);
    await waitFor('the second request', () => session.present('wc-request'), 60000);
    await session.clickButton('Reject', '[data-testid=wc-request] button');
    const error = await caught;
    assert.ok(error, 'the dApp hears the rejection');
    assert.equal(error.code, 5000);
  }, 25),
);
