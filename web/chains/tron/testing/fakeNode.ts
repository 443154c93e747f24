import { z } from '../../../core/zod';
import type { Endpoint } from '../../registry';

/*
 * A TRON full-node stand-in answering /wallet/... calls from fixtures shaped
 * like the node's documented answers; calls are recorded.
 */

/** The wallet's request bodies are JSON objects. */
const RequestBody = z.looseObject({});

export type Call = (body: Record<string, unknown>) => { status?: number; body: unknown };
export type Node = Record<string, Call> | 'down';

export function tronEndpoint(id: string): Endpoint {
  return { id, kind: 'trongrid', url: `https://${id}.test` };
}

export function fakeTronNode(nodes: Record<string, Node>): { fetch: typeof fetch; calls: string[] } {
  const calls: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    calls.push(`${url.host} ${url.pathname}`);
    const node = nodes[url.host.replace(/\.test$/, '')];
    if (node === 'down' || !node) return new Response('Service Unavailable', { status: 503 });
    const call = node[url.pathname];
    if (!call) return new Response('Not Found', { status: 404 });
    const r = call(RequestBody.parse(JSON.parse(String(init?.body ?? '{}'))));
    return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body), {
      status: r.status ?? 200,
      headers: { 'content-type': 'application/json' },
    });
  };
  return { fetch: impl as typeof fetch, calls };
}
