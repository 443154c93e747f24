import { afterEach, describe, expect, it, vi } from 'vitest';
import { runBroadcast } from '../core/broadcast/runBroadcast';
import { WalletError } from '../core/errors/walletError';
import type { Endpoint } from './registry';
import { broadcastProviders, jsonRpcCall, ProviderError, RpcError, withFailover } from './providers';

const EP = (id: string): Endpoint => ({ id, kind: 'evm-rpc', url: `https://${id}.test.invalid` });

function answer(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

afterEach(() => vi.useRealTimers());

describe('jsonRpcCall', () => {
  it('answers the result, posting a JSON-RPC 2.0 body', async () => {
    const fetchImpl = vi.fn(async () => answer(200, { jsonrpc: '2.0', id: 1, result: '0x10' }));
    await expect(jsonRpcCall(EP('a'), 'eth_chainId', [], { fetchImpl })).resolves.toBe('0x10');
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://a.test.invalid');
    expect(JSON.parse(init.body as string)).toMatchObject({ jsonrpc: '2.0', method: 'eth_chainId', params: [] });
  });

  it.each([
    ['an HTTP error', answer(503, 'busy'), ProviderError],
    ['a body that is not JSON', answer(200, '<html>'), ProviderError],
    ['an answer without result', answer(200, { jsonrpc: '2.0', id: 1 }), ProviderError],
    ['a rate limit error', answer(200, { error: { code: -32005, message: 'limit exceeded' } }), ProviderError],
    ['a node error', answer(200, { error: { code: 3, message: 'execution reverted', data: '0x08c379a0' } }), RpcError],
  ])('turns %s into its error', async (_what, res, type) => {
    await expect(jsonRpcCall(EP('a'), 'eth_call', [], { fetchImpl: async () => res })).rejects.toBeInstanceOf(type);
  });

  it('gives up on a provider that does not answer in time', async () => {
    vi.useFakeTimers();
    const p = jsonRpcCall(EP('slow'), 'eth_blockNumber', [], { fetchImpl: () => new Promise<Response>(() => {}), timeoutMs: 1000 });
    const caught = p.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(1000);
    const e = await caught;
    expect(e).toBeInstanceOf(ProviderError);
    expect((e as ProviderError).kind).toBe('timeout');
  });
});

describe('withFailover', () => {
  it('tries providers in order and answers the first that works', async () => {
    const asked: string[] = [];
    const v = await withFailover(
      [EP('a'), EP('b'), EP('c')],
      async (ep) => {
        asked.push(ep.id);
        if (ep.id !== 'b') throw new ProviderError('down', 'http', ep.id, 502);
        return 7;
      },
      { networkId: 'ethereum', what: 'eth_blockNumber' },
    );
    expect(v).toBe(7);
    expect(asked).toEqual(['a', 'b']);
  });

  it('stops at a node answer that another provider would repeat', async () => {
    const asked: string[] = [];
    const run = withFailover(
      [EP('a'), EP('b')],
      async (ep) => {
        asked.push(ep.id);
        throw new RpcError('execution reverted', 3, null, ep.id);
      },
      { networkId: 'ethereum', what: 'eth_estimateGas' },
    );
    await expect(run).rejects.toBeInstanceOf(RpcError);
    expect(asked).toEqual(['a']);
  });

  it('names every failure when none answers, and says when none is configured', async () => {
    const all = withFailover([EP('a'), EP('b')], async (ep) => Promise.reject(new ProviderError(`${ep.id} down`, 'http', ep.id)), {
      networkId: 'ethereum',
      what: 'eth_getBalance',
    });
    await expect(all).rejects.toThrow('No ethereum provider answered eth_getBalance: a down; b down');
    await expect(all).rejects.toBeInstanceOf(WalletError);
    await expect(withFailover([], async () => 1, { networkId: 'ton', what: 'x' })).rejects.toThrow('No ton provider is configured for x');
  });
});

describe('broadcastProviders', () => {
  const classify = () => ({ kind: 'accepted', txHash: '0xfeed' }) as const;

  it('moves past a provider that was certainly not reached and settles on the next', async () => {
    const calls: string[] = [];
    const fetchImpl = vi.fn(async (url: string) => {
      calls.push(url);
      if (url.includes('a.test')) throw Object.assign(new Error('refused'), { phase: 'connect' });
      return answer(200, { result: '0xfeed' });
    }) as unknown as typeof fetch;
    const providers = broadcastProviders([EP('a'), EP('b')], () => ({ method: 'POST', path: '', body: '{}' }), classify, { fetchImpl });
    const r = await runBroadcast({ providers, chain: 'ethereum', localTxHash: '0xfeed', priorDeliveryPossible: false });
    expect(r).toEqual({ ok: true, value: { txHash: '0xfeed' } });
    expect(calls).toHaveLength(2);
    expect(providers.map((p) => p.backend)).toEqual(['a.test.invalid', 'b.test.invalid']);
  });

  it('never says "not sent" once a request timed out in flight', async () => {
    vi.useFakeTimers();
    const fetchImpl = (async (url: string) => {
      if (url.includes('a.test')) return new Promise<Response>(() => {});
      throw Object.assign(new Error('refused'), { phase: 'connect' });
    }) as unknown as typeof fetch;
    const providers = broadcastProviders([EP('a'), EP('b')], () => ({ method: 'POST', path: '', body: '{}' }), classify, {
      fetchImpl,
      timeoutMs: 500,
    });
    const run = runBroadcast({ providers, chain: 'ethereum', localTxHash: '0xlocal', priorDeliveryPossible: false });
    await vi.advanceTimersByTimeAsync(500);
    const r = await run;
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatchObject({ kind: 'unknown_outcome', txHash: '0xlocal' });
  });
});
