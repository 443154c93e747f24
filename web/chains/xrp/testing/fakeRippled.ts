import type { Endpoint } from '../../registry';

/*
 * A rippled stand-in: each server answers JSON-RPC methods from fixtures
 * shaped like rippled's documented answers; every call is recorded.
 */

export type Method = (params: Record<string, unknown>) => { status?: number; body: unknown };
export type Server = Record<string, Method> | 'down';

export function rippledEndpoint(id: string): Endpoint {
  return { id, kind: 'xrpl-rpc', url: `https://${id}.test` };
}

export function fakeRippled(servers: Record<string, Server>): { fetch: typeof fetch; calls: string[] } {
  const calls: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const { method, params } = JSON.parse(String(init?.body ?? '{}')) as { method: string; params: Array<Record<string, unknown>> };
    calls.push(`${url.host} ${method}`);
    const server = servers[url.host.replace(/\.test$/, '')];
    if (server === 'down' || !server) return new Response('Service Unavailable', { status: 503 });
    const m = server[method];
    if (!m) return new Response(JSON.stringify({ result: { error: 'unknownCmd', status: 'error' } }), { status: 200 });
    const r = m(params?.[0] ?? {});
    return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body), {
      status: r.status ?? 200,
      headers: { 'content-type': 'application/json' },
    });
  };
  return { fetch: impl as typeof fetch, calls };
}

/** rippled's answer envelope of a successful call. */
export function success(result: Record<string, unknown>): { body: unknown } {
  return { body: { result: { ...result, status: 'success' } } };
}

/** rippled's answer envelope of an error. */
export function failure(error: string, message = ''): { body: unknown } {
  return { body: { result: { error, error_message: message, status: 'error', request: {} } } };
}
