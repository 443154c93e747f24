// A fetch for tests that run in Node (Vitest) against the loopback fakes of
// tls.mjs: every host name is dialled on 127.0.0.1, the TLS name stays the
// one in the address (so the test certificate for *.test.invalid matches),
// and only the test CA is trusted. The page's own code is handed this fetch
// in place of the native proxy.
import { request } from 'node:https';
import { readFileSync } from 'node:fs';
import { TEST_CA } from './tls.mjs';

const CA = readFileSync(TEST_CA);

export async function loopbackFetch(input, init = {}) {
  const url = new URL(String(input));
  const method = (init.method ?? 'GET').toUpperCase();
  const headers = {};
  new Headers(init.headers ?? {}).forEach((v, k) => (headers[k] = v));
  const body = init.body ?? null;
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        servername: url.hostname,
        port: url.port || 443,
        path: url.pathname + url.search,
        method,
        headers: { ...headers, host: url.host },
        ca: CA,
        agent: false,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const h = new Headers();
          for (const [k, v] of Object.entries(res.headers)) if (v !== undefined) h.set(k, Array.isArray(v) ? v.join(', ') : v);
          const nullBody = res.statusCode === 204 || res.statusCode === 304 || method === 'HEAD';
          resolve(new Response(nullBody ? null : Buffer.concat(chunks), { status: res.statusCode, statusText: res.statusMessage, headers: h }));
        });
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (init.signal) init.signal.addEventListener('abort', () => req.destroy(new Error('aborted')), { once: true });
    if (body !== null) req.write(body);
    req.end();
  });
}
