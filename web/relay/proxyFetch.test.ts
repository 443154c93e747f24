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
    expect(invoke).toHaveBeenCalledWith({ url: 'https://node.example/rpc', method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}', timeout_ms: null });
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
      throw { SendFailed: { kind: 'connect', phase: 'connect', host: 'node.example', url: 'https://node.example', detail: 'Could not connect to node.example' } };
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
});
