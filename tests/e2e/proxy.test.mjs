// The page's ordinary fetch goes through the native proxy and reaches a loopback
// HTTPS server. The test build resolves one test name to 127.0.0.1 and trusts the
// test CA (QARN_E2E_PROXY_HOST / QARN_E2E_PROXY_CA, compiled only with the
// automation switch); the destination rules stay in force for every other name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, Session, skip } from './harness.mjs';
import { startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

const seen = [];
let server;
let port;
let desktop;
let session;

before(async () => {
  if (skip) return;
  server = await startTlsServer((req, res) => {
    seen.push({ url: req.url, ua: req.headers['user-agent'], method: req.method });
    res.writeHead(418, { 'content-type': 'text/plain; charset=latin1', 'x-test': 'yes' });
    res.end(Buffer.from([0x63, 0x61, 0x66, 0xe9]));
  });
  port = server.port;
  desktop = await Desktop.start();
  session = await Session.open(desktop, {
    QARN_E2E_PROXY_HOST: 'e2e.test.invalid',
    QARN_E2E_PROXY_CA: TEST_CA,
  });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await server?.close();
});

test('a page fetch reaches the loopback server through the proxy', { skip }, async () => {
  const r = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0], { headers: { 'User-Agent': 'page' } })
       .then(async (res) => done({ status: res.status, type: res.headers.get('x-test'), text: await res.text() }),
             (e) => done({ error: String(e) }));`,
    [`https://e2e.test.invalid:${port}/hello?x=1`],
  );
  assert.deepEqual(r, { status: 418, type: 'yes', text: 'café' });
  assert.deepEqual(seen, [{ url: '/hello?x=1', ua: 'QarnWallet/1.0 (+desktop)', method: 'GET' }]);
});

test('the destination rules still refuse loopback by its own name', { skip }, async () => {
  const r = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__QARN_BRIDGE__.invoke('proxy_fetch', { req: { url: arguments[0], method: 'GET', headers: {} } })
       .then((v) => done({ ok: v }), (e) => done({ err: e }));`,
    [`https://127.0.0.1:${port}/`],
  );
  assert.deepEqual(r, {
    err: { DestinationRefused: { reason: 'non_public_host', host: '127.0.0.1', phase: 'connect' } },
  });
  assert.equal(seen.length, 1);
});
