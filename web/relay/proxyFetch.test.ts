import { describe, expect, it, vi } from 'vitest';
import { createProxyFetch, ProxyTransportError } from './proxyFetch';
import { classifyTransport } from '../core/broadcast/runBroadcast';

function setup(invokeProxy: (req: unknown) => Promise<unknown>) {
  const nativeFetch = vi.fn(async () => new Response('direct'));
  const connectivity = { recordFailure: vi.fn(), recordSuccess: vi.fn() };
  const f = createProxyFetch({ nativeFetch: nativeFetch as unknown as typeof fetch, invokeProxy: invokeProxy as never, connectivity });
  return { f, nativeFetch, connectivity };
}

describe('createProxyFetch', () => {
  it('sends HTTPS text requests through the proxy and answers an ordinary response', async () => {
    const invoke = vi.fn(async () => ({ status: 201, status_text: 'Created', headers: { 'x-qarn-origin': 'upstream' }, body: '{"ok":1}' }));
    const { f, nativeFetch, connectivity } = setup(invoke);
    const r = await f('https://node.example/rpc', { method: 'post', body: '{}', headers: { 'content-type': 'application/json' } });
    expect(invoke).toHaveBeenCalledWith({
      url: 'https://node.example/rpc',
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{}',
      timeout_ms: null,
    });
    expect([r.status, r.headers.get('X-Qarn-Origin'), await r.text()]).toEqual([201, 'upstream', '{"ok":1}']);
    expect(nativeFetch).not.toHaveBeenCalled();
    expect(connectivity.recordSuccess).toHaveBeenCalledWith('node.example');
  });

  it('keeps local addresses and binary bodies on the web view', async () => {
    const invoke = vi.fn();
    const { f, nativeFetch } = setup(invoke);
    await f('http://localhost:8545/');
    await f('https://node.example/upload', { method: 'POST', body: new Uint8Array([1]) });
    expect(nativeFetch).toHaveBeenCalledTimes(2);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('turns a tagged send failure into an error the broadcast model can place', async () => {
    const { f, connectivity } = setup(async () => {
      throw {
        SendFailed: { kind: 'connect', phase: 'connect', host: 'node.example', url: 'https://node.example', detail: 'Could not connect to node.example' },
      };
    });
    const e = await f('https://node.example/rpc', { method: 'POST', body: 'x' }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(ProxyTransportError);
    expect(classifyTransport(e).kind).toBe('node_unavailable');
    expect(connectivity.recordFailure).toHaveBeenCalledWith(expect.objectContaining({ host: 'node.example', kind: 'connect' }));
  });

  it('lets only idempotent requests go direct when the hand-over fails', async () => {
    const { f, nativeFetch } = setup(async () => {
      throw 'invalid args `req` for command `proxy_fetch`';
    });
    expect(await (await f('https://a.example/x')).text()).toBe('direct');
    await expect(f('https://a.example/x', { method: 'POST', body: 'x' })).rejects.toThrow('invalid args');
    expect(nativeFetch).toHaveBeenCalledTimes(1);
  });

  it('sends a string body of exactly 1 MiB through the proxy and one byte more direct', async () => {
    const invoke = vi.fn(async () => ({ status: 200, headers: {}, body: '' }));
    const { f, nativeFetch } = setup(invoke);
    const mib = 1024 * 1024;
    await f('https://node.example/a', { method: 'POST', body: 'x'.repeat(mib) });
    await f('https://node.example/b', { method: 'POST', body: 'x'.repeat(mib + 1) });
    // Bytes, not characters: 512 Ki two-byte characters are exactly 1 MiB; one more ASCII byte is over.
    await f('https://node.example/c', { method: 'POST', body: 'é'.repeat(mib / 2) });
    await f('https://node.example/d', { method: 'POST', body: 'é'.repeat(mib / 2) + 'x' });
    expect(invoke.mock.calls.map((c) => (c as unknown as [{ url: string }])[0].url)).toEqual(['https://node.example/a', 'https://node.example/c']);
    expect(nativeFetch.mock.calls.map((c) => (c as unknown as [string])[0])).toEqual(['https://node.example/b', 'https://node.example/d']);
  });

  it('never goes direct after an answer of the proxy, a refused destination included', async () => {
    const answers: unknown[] = [
      { DestinationRefused: { reason: 'non_public_host', host: '10.0.0.1', phase: 'connect' } },
      { SendFailed: { kind: 'timeout', phase: 'in_flight', host: 'a.example', url: 'https://a.example', detail: 'Connection to a.example timed out' } },
      { InvalidMethod: 'BREW' },
      { SomethingNew: {} },
    ];
    for (const a of answers) {
      const { f, nativeFetch } = setup(async () => Promise.reject(a));
      await expect(f('https://a.example/x')).rejects.toBeInstanceOf(ProxyTransportError);
      await expect(f('https://a.example/x', { method: 'HEAD' })).rejects.toBeInstanceOf(ProxyTransportError);
      expect(nativeFetch).not.toHaveBeenCalled();
    }
    const refused = await setup(async () => Promise.reject(answers[0]))
      .f('https://a.example/x')
      .catch((e: unknown) => e);
    expect((refused as Error).message).toBe('Qarn refused to connect to a.example: non_public_host');
  });

  it('goes direct for a GET when the bridge is missing', async () => {
    const { f, nativeFetch } = setup(async () => Promise.reject(new Error('The native command bridge is not available (proxy_fetch)')));
    expect(await (await f('https://a.example/x')).text()).toBe('direct');
    expect(nativeFetch).toHaveBeenCalledTimes(1);
  });

  it('takes a body-less Request through the proxy and a Request with a body direct', async () => {
    const invoke = vi.fn(async () => ({ status: 200, headers: {}, body: 'proxied' }));
    const { f, nativeFetch } = setup(invoke);
    const r = await f(new Request('https://a.example/q', { headers: { 'x-a': '1' } }));
    expect(await r.text()).toBe('proxied');
    expect(invoke).toHaveBeenCalledWith(expect.objectContaining({ url: 'https://a.example/q', method: 'GET', headers: { 'x-a': '1' }, body: null }));
    await f(new Request('https://a.example/q', { method: 'POST', body: 'x' }));
    expect(nativeFetch).toHaveBeenCalledTimes(1);
  });

  it('rejects as soon as the caller aborts', async () => {
    const { f } = setup(() => new Promise(() => {}));
    const c = new AbortController();
    const p = f('https://a.example/slow', { signal: c.signal });
    c.abort();
    await expect(p).rejects.toMatchObject({ name: 'AbortError' });
  });
});
