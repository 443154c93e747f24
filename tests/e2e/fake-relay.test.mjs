// The fake relay itself (no executable needed): enrolment, signature checks and
// each failure kind as a client on the wire sees them, so that the end-to-end
// tests that build on it can trust what it reports.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:https';
import { readFileSync } from 'node:fs';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { canonicalText, startFakeRelay, TEST_CA } from '../support/fake-relay/relay.mjs';

const relay = await startFakeRelay();
after(() => relay.close());
const ca = readFileSync(TEST_CA);
const { publicKey, privateKey } = generateKeyPairSync('ed25519');
const installation = publicKey.export({ format: 'der', type: 'spki' }).subarray(12).toString('hex');

/** One signed request to a base; answers [status, parsed body] or ['error', code]. */
function send(base, method, path, body = '') {
  const timestamp = String(Date.now());
  const nonce = randomBytes(16).toString('hex');
  const digest = createHash('sha256').update(body).digest('hex');
  const text = canonicalText({ method, path, timestamp, nonce, digest, installation });
  const signature = `ed25519=${sign(null, Buffer.from(text), privateKey).toString('hex')}`;
  const headers = { 'x-qarn-timestamp': timestamp, 'x-qarn-nonce': nonce, 'x-qarn-content-sha256': digest, 'x-qarn-installation': installation, 'x-qarn-signature': signature };
  return new Promise((resolve) => {
    const r = request({ host: '127.0.0.1', port: relay.listeners[base].port, servername: 'relay.test.invalid', ca, method, path, headers }, (res) => {
      let t = '';
      res.on('data', (d) => (t += d));
      res.on('end', () => resolve([res.statusCode, res.headers['content-type']?.includes('json') ? JSON.parse(t) : t.slice(0, 15)]));
    });
    r.on('error', (e) => resolve(['error', e.code]));
    r.end(body);
  });
}

test('an installation is served only once enrolled, on every base', async () => {
  assert.deepEqual(await send('primary', 'GET', '/v1/config'), [401, { error: 'unauthorized', reason: 'not enrolled' }]);
  const [status, body] = await send('primary', 'POST', '/v1/installation/enroll', JSON.stringify({ publicKey: installation }));
  assert.equal(status, 201);
  assert.equal(body.installation, installation);
  assert.equal((await send('fallback', 'POST', '/v1/installation/enroll', JSON.stringify({ publicKey: installation })))[0], 200);
  assert.equal((await send('fallback', 'GET', '/v1/config'))[0], 200);
  const [s, created] = await send('primary', 'POST', '/v1/swaps', '{"txHash":"0xab"}');
  assert.deepEqual([s, created.swap.txHash], [201, '0xab']);
  assert.deepEqual((await send('primary', 'GET', '/v1/swaps?limit=1'))[1].swaps.map((x) => x.txHash), ['0xab']);
  assert.equal(relay.received.at(-1).auth.ok, true);
});

test('each failure kind, and healing', async () => {
  await relay.fail('primary', { kind: 'block-page', times: 1 });
  assert.deepEqual(await send('primary', 'GET', '/v1/config'), [403, '<!DOCTYPE html>']);
  assert.equal((await send('primary', 'GET', '/v1/config'))[0], 200);
  await relay.fail('primary', { kind: 'status', status: 503, times: 1 });
  assert.deepEqual(await send('primary', 'GET', '/v1/config'), [503, { error: 'upstream unavailable' }]);
  await relay.fail('primary', { kind: 'transport', times: 1 });
  assert.deepEqual(await send('primary', 'GET', '/v1/config'), ['error', 'ECONNRESET']);
  assert.equal(relay.received.at(-1).answered, 'transport');
  await relay.fail('primary', { kind: 'node-unavailable' });
  assert.deepEqual(await send('primary', 'GET', '/v1/config'), ['error', 'ECONNREFUSED']);
  await relay.heal('primary');
  assert.equal((await send('primary', 'GET', '/v1/config'))[0], 200);
});
