// A loopback HTTPS front for end-to-end fakes. Every server here presents the
// test leaf certificate of tests/native/data/net (issued by "Qarn test CA" for
// test.invalid, *.test.invalid and other.invalid), so a test build started with
// QARN_E2E_PROXY_CA=TEST_CA and QARN_E2E_PROXY_HOST=<names> reaches it through
// the native proxy under any name of the form <label>.test.invalid.
import { createServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const data = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'native', 'data', 'net');

/** The CA bundle to hand to the test build as QARN_E2E_PROXY_CA. */
export const TEST_CA = join(data, 'test_ca.pem');
const KEY = readFileSync(join(data, 'server_key.pem'));
const CERT = readFileSync(join(data, 'server_cert.pem'));

/**
 * Starts an HTTPS server on 127.0.0.1 (port 0 picks a free one) whose request
 * handler is `handler(req, res)`. Answers {server, port, url(host), close()}.
 * `close` also ends open connections so that a test never waits on keep-alive.
 */
export async function startTlsServer(handler, { port = 0 } = {}) {
  const server = createServer({ key: KEY, cert: CERT }, handler);
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actual = server.address().port;
  return {
    server,
    port: actual,
    url: (host) => `https://${host}:${actual}`,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}

/** Reads a request body as text (UTF-8). */
export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}
