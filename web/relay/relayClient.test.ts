import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkSignature } from '../../tests/support/fake-relay/relay.mjs';
import { ProxyTransportError } from './proxyFetch';
import { legacySigner, type RequestSigner } from './protocol';
import { installationSigner } from './installationKey';
import { buildPublicConfig, type PublicConfig } from './publicConfig';
import { isProxyAvailable, NO_RELAY_CONFIGURED, onProxyRouteChange, proxyFetch, RELAY_NOT_ENROLLED, setRelayClientDeps } from './relayClient';

const PRIMARY = 'https://relay.test.invalid';
const FALLBACK = 'https://relay-fallback.test.invalid';
const SEED = '11'.repeat(32);
const NOW = 1_900_000_000_000;

function config(over: Partial<PublicConfig> = {}): PublicConfig {
  return { ...buildPublicConfig(() => ''), proxyUrl: PRIMARY, proxyFallbackUrls: [FALLBACK], ...over };
}

type Outcome = 'ok' | 'json500' | 'block403' | 'block502' | 'in_flight' | 'node_unavailable';

function answer(o: Outcome): Response {
  switch (o) {
    case 'ok':
      return new Response('{"ok":true}', { status: 200, headers: { 'content-type': 'application/json' } });
    case 'json500':
      return new Response('{"error":"x"}', { status: 500, headers: { 'content-type': 'application/json' } });
    case 'block403':
      return new Response('<html>blocked</html>', { status: 403, headers: { 'content-type': 'text/html; charset=utf-8' } });
    case 'block502':
      return new Response('<html>bad gateway</html>', { status: 502, headers: { 'content-type': 'text/html' } });
    case 'in_flight':
      throw new ProxyTransportError('Network request to relay failed', 'read', 'in_flight', 'relay.test.invalid');
    case 'node_unavailable':
      throw new ProxyTransportError('Could not connect to relay', 'connect', 'connect', 'relay.test.invalid');
  }
}

/** A transport that answers per base, and records the URLs it was given. */
function transport(byBase: Record<string, Outcome>) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    calls.push({ url, init: init ?? {} });
    const base = Object.keys(byBase).find((b) => url.startsWith(`${b}/`));
    return answer(byBase[base ?? ''] ?? 'ok');
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, calls };
}

let signer: RequestSigner | null;
beforeEach(() => {
  signer = installationSigner(SEED);
});
afterEach(() => setRelayClientDeps(null));

function use(t: { fetch: typeof fetch }, cfg: PublicConfig | null = config()) {
  setRelayClientDeps({ fetch: t.fetch, now: () => NOW, signer: () => signer, config: () => cfg });
}

describe('proxyFetch failover', () => {
  // [primary outcome, money-moving?, bases tried, final outcome: the status answered or "throws"]
  const table: [Outcome, boolean, number, number | 'throws'][] = [
    ['ok', true, 1, 200],
    ['ok', false, 1, 200],
    ['json500', true, 1, 500],
    ['json500', false, 1, 500],
    ['block403', true, 2, 200],
    ['block403', false, 2, 200],
    ['block502', true, 1, 502],
    ['block502', false, 2, 200],
    ['in_flight', true, 1, 'throws'],
    ['in_flight', false, 2, 200],
    ['node_unavailable', true, 2, 200],
    ['node_unavailable', false, 2, 200],
  ];
  it.each(table)('primary %s, money-moving %s: %i base(s), then %s', async (primary, money, tried, final) => {
    const t = transport({ [PRIMARY]: primary, [FALLBACK]: 'ok' });
    use(t);
    const [service, method] = money ? ['near-intents', 'POST'] : ['jupiter', 'POST'];
    const p = proxyFetch(service, '/v0/quote', { method, body: '{}' });
    if (final === 'throws') await expect(p).rejects.toBeInstanceOf(ProxyTransportError);
    else expect((await p).status).toBe(final);
    expect(t.calls.map((c) => c.url.slice(0, c.url.indexOf('/v1/')))).toEqual([PRIMARY, FALLBACK].slice(0, tried));
  });

  it('treats a GET to near-intents, and POSTs to the listed swap services, as not moving money', async () => {
    for (const [service, method] of [
      ['near-intents', 'GET'],
      ['stonfi', 'POST'],
      ['thorchain-swap', 'POST'],
      ['swaps', 'POST'],
    ]) {
      const t = transport({ [PRIMARY]: 'in_flight', [FALLBACK]: 'ok' });
      use(t);
      expect((await proxyFetch(service!, '/x', { method: method! })).status).toBe(200);
      expect(t.calls).toHaveLength(2);
    }
  });

  it('lets a caller mark another service as moving money', async () => {
    const t = transport({ [PRIMARY]: 'in_flight', [FALLBACK]: 'ok' });
    use(t);
    await expect(proxyFetch('sponsor', '/send', { method: 'POST', body: '{}', movesMoney: true })).rejects.toThrow('Network request');
    expect(t.calls).toHaveLength(1);
  });

  it('answers the last block page when every base sent one, and the transport error when none answered', async () => {
    use(transport({ [PRIMARY]: 'block403', [FALLBACK]: 'block502' }));
    const r = await proxyFetch('0x', '/swap/allowance-holder/quote?a=1');
    expect([r.status, await r.text()]).toEqual([502, '<html>bad gateway</html>']);
    use(transport({ [PRIMARY]: 'node_unavailable', [FALLBACK]: 'in_flight' }));
    await expect(proxyFetch('0x', '/q')).rejects.toThrow('Network request to relay failed');
  });

  it('announces moving to the fallback base and back, once each', async () => {
    const routes: unknown[] = [];
    const off = onProxyRouteChange((r) => routes.push(r));
    const byBase: Record<string, Outcome> = { [PRIMARY]: 'node_unavailable', [FALLBACK]: 'ok' };
    use(transport(byBase));
    await proxyFetch('config', '');
    await proxyFetch('config', '');
    byBase[PRIMARY] = 'ok';
    await proxyFetch('config', '');
    off();
    expect(routes).toEqual([
      { base: FALLBACK, onFallback: true },
      { base: PRIMARY, onFallback: false },
    ]);
  });
});

describe('relay request signatures', () => {
  function relayView(now = NOW, enrolled = [installationSigner(SEED)]) {
    return {
      now: () => now,
      enrolled: new Map(enrolled.map((s) => [(s as { installation: string }).installation, 0])),
      seenNonces: new Map<string, number>(),
    };
  }
  async function sent(s: RequestSigner | null, init: Parameters<typeof proxyFetch>[2] = {}) {
    signer = s;
    const t = transport({});
    use(t);
    await proxyFetch('0x', '/swap/allowance-holder/quote?sellToken=ETH&amount=1', init);
    const c = t.calls[0]!;
    const u = new URL(c.url);
    return { url: u, headers: c.init.headers as Record<string, string>, body: (c.init.body as string | undefined) ?? '', method: c.init.method! };
  }
  const check = (relay: ReturnType<typeof relayView>, r: Awaited<ReturnType<typeof sent>>, hmacKey = '') =>
    checkSignature(relay, { method: r.method, headers: r.headers }, r.url, r.body, hmacKey);

  it('signs with the installation key in a form the relay verifies, with the default user agent', async () => {
    const r = await sent(installationSigner(SEED), { method: 'POST', body: '{"amount":"1"}', headers: { 'Content-Type': 'application/json' } });
    expect(r.url.href).toBe(`${PRIMARY}/v1/0x/swap/allowance-holder/quote?sellToken=ETH&amount=1`);
    expect(r.headers['user-agent']).toBe('QarnWallet/1.0');
    expect(r.headers['content-type']).toBe('application/json');
    const relay = relayView();
    expect(check(relay, r)).toMatchObject({ ok: true, scheme: 'ed25519' });
    // The same request again is a replay.
    expect(check(relay, r)).toMatchObject({ ok: false, reason: 'replayed' });
  });

  it('is refused by the relay when any signed part changes', async () => {
    const r = await sent(installationSigner(SEED), { method: 'POST', body: '{"amount":"1"}' });
    const tampered = [
      { ...r, body: '{"amount":"2"}' },
      { ...r, url: new URL(r.url.href.replace('amount=1', 'amount=9')) },
      { ...r, method: 'PUT' },
      { ...r, headers: { ...r.headers, 'x-qarn-timestamp': String(NOW + 1) } },
      { ...r, headers: { ...r.headers, 'x-qarn-signature': r.headers['x-qarn-signature']!.replace(/.$/, (c) => (c === '0' ? '1' : '0')) } },
    ];
    const reasons = tampered.map((t) => check(relayView(), t).reason);
    expect(reasons).toEqual(['digest', 'signature', 'signature', 'signature', 'signature']);
  });

  it('is refused outside the replay window and for a key the relay did not enrol', async () => {
    const r = await sent(installationSigner(SEED));
    expect(check(relayView(NOW + 5 * 60_000), r).ok).toBe(true);
    expect(check(relayView(NOW + 5 * 60_000 + 1), r).reason).toBe('stale');
    expect(check(relayView(NOW, []), r).reason).toBe('not enrolled');
  });

  it('signs with the shared key when the installation has no credential', async () => {
    const key = 'ab'.repeat(32);
    const r = await sent(legacySigner(key));
    expect(r.headers['x-qarn-installation']).toBeUndefined();
    expect(check(relayView(), r, key)).toMatchObject({ ok: true, scheme: 'hmac-sha256' });
    expect(check(relayView(), r, 'cd'.repeat(32)).reason).toBe('signature');
  });
});

describe('without a usable relay', () => {
  it('says plainly that no relay is configured, and never treats the page shell as an answer', async () => {
    const shell = vi.fn(async () => new Response('<!doctype html><div id="root"></div>', { status: 200, headers: { 'content-type': 'text/html' } }));
    setRelayClientDeps({ fetch: shell as unknown as typeof fetch, signer: () => signer, config: () => config({ proxyUrl: '' }) });
    expect(isProxyAvailable()).toBe(false);
    const r = await proxyFetch('token-blocklist', '');
    expect([r.ok, r.status, await r.json()]).toEqual([false, 503, { error: NO_RELAY_CONFIGURED }]);
    expect(shell).toHaveBeenCalledWith(`${location.origin}/v1/token-blocklist`, { method: 'GET' });
  });

  it('needs a credential as well as a base', async () => {
    setRelayClientDeps({ fetch: vi.fn(async () => Promise.reject(new Error('offline'))) as never, signer: () => null, config: () => config() });
    expect(isProxyAvailable()).toBe(false);
    await expect(proxyFetch('swaps', '')).rejects.toThrow(RELAY_NOT_ENROLLED);
    setRelayClientDeps({ signer: () => null, config: () => config({ proxyHmacKey: 'not hex' }) });
    expect(isProxyAvailable()).toBe(false);
  });

  it('accepts only https bases', () => {
    setRelayClientDeps({ signer: () => signer, config: () => config({ proxyUrl: 'http://relay.test.invalid' }) });
    expect(isProxyAvailable()).toBe(false);
    setRelayClientDeps({ signer: () => signer, config: () => config({ proxyUrl: ' https://relay.test.invalid/ ' }) });
    expect(isProxyAvailable()).toBe(true);
  });
});
