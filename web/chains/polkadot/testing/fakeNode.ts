import type { Endpoint } from '../../registry';

/*
 * An Asset Hub node stand-in answering JSON-RPC methods from fixtures shaped
 * like a Substrate node's documented answers; calls are recorded.
 */

export type Method = (params: unknown[]) => { result: unknown } | { error: { code: number; message: string; data?: unknown } };
export type Node = Record<string, Method> | 'down';

export function substrateEndpoint(id: string): Endpoint {
  return { id, kind: 'substrate-rpc', url: `https://${id}.test` };
}

export function fakeSubstrate(nodes: Record<string, Node>): { fetch: typeof fetch; calls: string[] } {
  const calls: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const { id, method, params } = JSON.parse(String(init?.body ?? '{}')) as { id: number; method: string; params: unknown[] };
    calls.push(`${url.host} ${method}`);
    const node = nodes[url.host.replace(/\.test$/, '')];
    if (node === 'down' || !node) return new Response('Bad Gateway', { status: 502 });
    const m = node[method];
    const answer = m ? m(params) : { error: { code: -32601, message: 'Method not found' } };
    return new Response(JSON.stringify({ jsonrpc: '2.0', id, ...answer }), { status: 200, headers: { 'content-type': 'application/json' } });
  };
  return { fetch: impl as typeof fetch, calls };
}
