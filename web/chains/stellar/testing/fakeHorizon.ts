import type { Endpoint } from '../../registry';

/*
 * A Horizon stand-in answering from fixtures shaped like Horizon's documented
 * answers (HAL records, problem documents for errors); requests are recorded.
 */

export type Route = (path: string, init?: RequestInit) => { status?: number; body: unknown } | undefined;
export type Host = Route | 'down';

export function horizonEndpoint(id: string): Endpoint {
  return { id, kind: 'horizon', url: `https://${id}.test` };
}

export function fakeHorizon(hosts: Record<string, Host>): { fetch: typeof fetch; requests: string[]; bodies: string[] } {
  const requests: string[] = [];
  const bodies: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const path = url.pathname + url.search;
    requests.push(`${url.host} ${init?.method ?? 'GET'} ${path}`);
    if (init?.body) bodies.push(String(init.body));
    const host = hosts[url.host.replace(/\.test$/, '')];
    if (host === 'down' || !host) return new Response('Bad Gateway', { status: 502 });
    const r = host(path, init);
    if (!r)
      return new Response(JSON.stringify({ type: 'https://stellar.org/horizon-errors/not_found', title: 'Resource Missing', status: 404 }), { status: 404 });
    return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body), {
      status: r.status ?? 200,
      headers: { 'content-type': 'application/hal+json' },
    });
  };
  return { fetch: impl as typeof fetch, requests, bodies };
}
