// The relay client in the real executable against the fake relay
// (tests/support/fake-relay): the page enrols its installation key, its signed
// requests pass the relay's checks through the native proxy, a tampered or
// replayed request is refused, and a failing primary base moves requests to the
// fallback with the connectivity banner, which clears once the primary answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createPrivateKey, createPublicKey } from 'node:crypto';
import { Session, skip, waitFor } from './harness.mjs';
import { RELAY, desktopWithKeyring, importWallet } from './wallet.mjs';
import { loadFixtures, startFakeRelay, TEST_CA } from '../support/fake-relay/relay.mjs';

let relay;
let desktop;
let session;

before(async () => {
  if (skip) return;
  relay = await startFakeRelay();
  // The installation key lives in the credential store: an unlocked login keyring, as a user's session has.
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, { QARN_E2E_PROXY_HOST: relay.hostList(), QARN_E2E_PROXY_CA: TEST_CA });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await relay?.close();
});

const hook = (method, ...args) => session.hook(RELAY, method, ...args);

test('the page enrols, and its signed requests pass the relay while tampered or replayed ones do not', { skip }, async () => {
  assert.deepEqual(await hook('state'), { available: false, relayUnavailable: 'This wallet has no relay service', fallbackRoute: null });
  const outcome = await hook('configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [relay.base('fallback')] });
  assert.equal(outcome, 'enrolled', desktop.logTail(10));
  assert.equal(relay.enrolled.size, 1);
  const [installation] = relay.enrolled.keys();
  assert.match(installation, /^[0-9a-f]{64}$/);
  // The key kept under the credential-store account is the one the relay enrolled, and it is not in the log.
  const stored = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__QARN_BRIDGE__.invoke('secure_key_get', { account: 'installation-key', requireBiometric: false }).then(done, (e) => done({ err: e }));`,
  );
  const { seed, enrolled } = JSON.parse(stored);
  assert.equal(enrolled, true);
  const key = createPrivateKey({ key: Buffer.from(`302e020100300506032b657004220420${seed}`, 'hex'), format: 'der', type: 'pkcs8' });
  assert.equal(createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(12).toString('hex'), installation);
  assert.ok(!desktop.readLog().includes(seed), 'the installation key is not logged');

  const r = await hook('fetch', 'config', '');
  assert.deepEqual({ status: r.status, body: JSON.parse(r.text) }, { status: 200, body: loadFixtures().config });
  const seen = relay.serviceRequests().at(-1);
  assert.equal(seen.path, '/v1/config');
  assert.deepEqual(seen.auth, { ok: true, scheme: 'ed25519', installation, reason: null });
  // The native proxy sends its own user agent whatever the page asks for.
  assert.equal(seen.headers['user-agent'], 'QarnWallet/1.0 (+desktop)');

  // The same signed headers on another path, and then unchanged (a replay), through the bare proxy command.
  const signed = Object.fromEntries(Object.entries(seen.headers).filter(([k]) => k.startsWith('x-qarn-')));
  const send = (path) =>
    session.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__QARN_BRIDGE__.invoke('proxy_fetch', { req: { url: arguments[0], method: 'GET', headers: arguments[1] } })
         .then((v) => done({ status: v.status, body: v.body }), (e) => done({ err: e }));`,
      [`${relay.base('primary')}${path}`, signed],
    );
  const tampered = await send('/v1/token-blocklist');
  assert.deepEqual({ status: tampered.status, body: JSON.parse(tampered.body) }, { status: 401, body: { error: 'unauthorized', reason: 'signature' } });
  const replayed = await send('/v1/config');
  assert.deepEqual({ status: replayed.status, body: JSON.parse(replayed.body) }, { status: 401, body: { error: 'unauthorized', reason: 'replayed' } });
});

test('a primary base that cannot be reached moves requests to the fallback, and the banner shows until it answers again', { skip }, async () => {
  // The banner lives in the wallet frame: import a wallet first.
  await importWallet(session);
  const bannerText = () => session.exec(`return document.querySelector('[data-testid=online-status-banner]')?.textContent ?? ''`);
  assert.doesNotMatch(await bannerText(), /backup relay/);

  await relay.fail('primary', { kind: 'node-unavailable' });
  const before = relay.received.length;
  const r = await hook('fetch', 'token-blocklist', '');
  assert.equal(r.status, 200, JSON.stringify(r));
  assert.deepEqual(
    // Only the request made here: the page's own relay requests (prices, registration) travel meanwhile.
    relay.received.slice(before).filter((x) => x.path === '/v1/token-blocklist').map((x) => [x.base, x.path, x.auth?.ok]),
    [['fallback', '/v1/token-blocklist', true]],
  );
  assert.equal((await hook('state')).fallbackRoute, relay.base('fallback'));
  // The banner may first say the machine is offline (the public networks and the primary are failing) until the
  // fallback's answer has been counted; the backup-relay notice is what must come.
  await waitFor('the backup-relay notice', async () => /backup relay/.test(await bannerText()));

  await relay.heal('primary');
  const again = await hook('fetch', 'token-blocklist', '');
  assert.equal(again.status, 200);
  assert.equal(relay.received.filter((x) => x.path === '/v1/token-blocklist').at(-1).base, 'primary');
  // The wallet's public networks cannot be reached from the test machine, so the banner may stay for them;
  // the backup-relay notice is what must clear.
  await waitFor('the backup-relay notice to clear', async () =>
    !(await bannerText()).includes('backup relay'));
  assert.equal((await hook('state')).fallbackRoute, null);
});

test('a near-intents quote moves to the fallback only when the primary was never reached', { skip }, async () => {
  const quote = (body) => hook('fetch', 'near-intents', '/v0/quote', { method: 'POST', headers: { 'content-type': 'application/json' }, body });
  await relay.fail('primary', { kind: 'node-unavailable' });
  // Only the quotes count: prices and other requests of the page may travel meanwhile.
  const quotes = (from) => relay.received.slice(from).filter((x) => x.path.startsWith('/v1/near-intents/'));
  let before = relay.received.length;
  const moved = await quote('{"amount":"1"}');
  assert.equal(moved.status, 200, JSON.stringify(moved));
  assert.deepEqual(quotes(before).map((x) => x.base), ['fallback']);
  await relay.heal('primary');

  // The primary read the request and dropped the connection: it may have acted on it, so it is not sent again.
  await relay.fail('primary', { kind: 'transport', times: 1, path: '/v1/near-intents/' });
  before = relay.received.length;
  const dropped = await quote('{"amount":"2"}');
  assert.ok(dropped.error, JSON.stringify(dropped));
  assert.deepEqual(quotes(before).map((x) => [x.base, x.answered]), [['primary', 'transport']]);
  assert.equal((await hook('fetch', 'near-intents', '/v0/quote', { method: 'POST', body: '{}' })).status, 200);
});
