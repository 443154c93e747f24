import type { Endpoint } from '../../registry';

/*
 * A THORNode stand-in answering from fixtures shaped like THORNode's
 * documented answers; every request is recorded.
 */

export type Route = (url: URL, init?: RequestInit) => { status: number; body: unknown } | undefined;

export function thornodeEndpoint(id: string): Endpoint {
  return { id, kind: 'thornode', url: `https://${id}.test` };
}

export function fakeThornode(routes: Record<string, Route>): { fetch: typeof fetch; requests: string[] } {
  const requests: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    requests.push(`${url.host} ${init?.method ?? 'GET'} ${url.pathname}`);
    const route = routes[url.host];
    const r = route?.(url, init);
    if (!r) return new Response(JSON.stringify({ code: 12, message: 'Not Implemented' }), { status: 501 });
    return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body), { status: r.status, headers: { 'content-type': 'application/json' } });
  };
  return { fetch: impl as typeof fetch, requests };
}

export const down: Route = () => ({ status: 503, body: 'Service Unavailable' });
