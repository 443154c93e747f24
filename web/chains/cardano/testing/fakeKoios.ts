import type { Endpoint } from '../../registry';

/*
 * A Koios stand-in answering from fixtures shaped like Koios' documented
 * answers (JSON arrays); requests are recorded.
 */

export type Route = (path: string, body: unknown) => { status?: number; body: unknown } | undefined;
export type Host = Route | 'down';

export function koiosEndpoint(id: string): Endpoint {
  return { id, kind: 'koios', url: `https://${id}.test/api/v1` };
}

export function fakeKoios(hosts: Record<string, Host>): { fetch: typeof fetch; requests: string[] } {
  const requests: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^\/api\/v1/, '') + url.search;
    requests.push(`${url.host} ${init?.method ?? 'GET'} ${path}`);
    const host = hosts[url.host.replace(/\.test$/, '')];
    if (host === 'down' || !host) return new Response('Service Unavailable', { status: 503 });
    const r = host(path, init?.body ? JSON.parse(String(init.body)) : undefined);
    if (!r) return new Response(JSON.stringify({ message: 'not found' }), { status: 404 });
    return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body), {
      status: r.status ?? 200,
      headers: { 'content-type': 'application/json' },
    });
  };
  return { fetch: impl as typeof fetch, requests };
}
