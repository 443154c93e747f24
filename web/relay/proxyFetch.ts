import type { ProxyFetchRequest } from '../core/platform/commands';
import type { ConnectivityFailure } from './connectivity';

/*
 * The page's fetch, routed through the native proxy. HTTP(S) requests with
 * a text body of at most 1 MiB go through the `proxy_fetch` command; local
 * addresses and other bodies use the web view's own fetch, and so do GET and
 * HEAD requests whose hand-over to the proxy failed.
 */

export const PROXY_MAX_BODY_BYTES = 1024 * 1024;
const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]', 'ipc.localhost']);

export interface ProxyAnswer {
  status: number;
  status_text?: string;
  headers: Record<string, string>;
  body: string;
}

export interface ProxyFetchOptions {
  nativeFetch: typeof fetch;
  invokeProxy: (req: ProxyFetchRequest) => Promise<ProxyAnswer>;
  connectivity: { recordFailure(f: ConnectivityFailure): void; recordSuccess(host: string): void };
}

/** The native proxy's externally tagged error, as a thrown error with phase and kind. */
export class ProxyTransportError extends Error {
  override readonly name = 'ProxyTransportError';
  constructor(
    message: string,
    readonly kind: string,
    readonly phase: string | undefined,
    readonly host: string,
  ) {
    super(message);
  }
}

function toTransportError(e: unknown, host: string): ProxyTransportError | null {
  if (typeof e !== 'object' || e === null) return null;
  const o = e as Record<string, unknown>;
  const sf = o.SendFailed as Record<string, unknown> | undefined;
  if (sf && typeof sf === 'object') {
    return new ProxyTransportError(String(sf.detail ?? 'request failed'), String(sf.kind ?? 'send_failed'), typeof sf.phase === 'string' ? sf.phase : undefined, host);
  }
  const dr = o.DestinationRefused as Record<string, unknown> | undefined;
  if (dr && typeof dr === 'object') {
    return new ProxyTransportError(`Qarn refused to connect to ${host}: ${String(dr.reason ?? '')}`, 'destination_refused', 'connect', host);
  }
  if (typeof o.InvalidMethod === 'string') return new ProxyTransportError(`invalid method ${o.InvalidMethod}`, 'invalid_method', 'connect', host);
  return null;
}

function headersRecord(h: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!h) return out;
  new Headers(h).forEach((v, k) => {
    out[k] = v;
  });
  return out;
}

export function createProxyFetch({ nativeFetch, invokeProxy, connectivity }: ProxyFetchOptions): typeof fetch {
  return async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const request = input instanceof Request ? input : null;
    const url = request ? request.url : String(input);
    const method = (init?.method ?? request?.method ?? 'GET').toUpperCase();
    let parsed: URL | null = null;
    try {
      parsed = new URL(url, globalThis.location?.href);
    } catch {
      parsed = null;
    }
    const body = init?.body;
    const textBody = body === undefined || body === null ? null : typeof body === 'string' ? body : undefined;
    const eligible =
      parsed !== null &&
      (parsed.protocol === 'https:' || parsed.protocol === 'http:') &&
      !LOCAL_HOSTS.has(parsed.hostname) &&
      parsed.origin !== globalThis.location?.origin &&
      textBody !== undefined &&
      (textBody === null || new TextEncoder().encode(textBody).length <= PROXY_MAX_BODY_BYTES) &&
      request === null;
    if (!eligible || parsed === null) return nativeFetch(input, init);
    const host = parsed.host;
    try {
      const a = await invokeProxy({ url: parsed.href, method, headers: headersRecord(init?.headers), body: textBody ?? null, timeout_ms: null });
      connectivity.recordSuccess(host);
      const nullBody = a.status === 204 || a.status === 304 || method === 'HEAD';
      return new Response(nullBody ? null : a.body, { status: a.status, statusText: a.status_text ?? '', headers: a.headers });
    } catch (e) {
      const t = toTransportError(e, host);
      if (t) {
        connectivity.recordFailure({ kind: t.kind, host, url: `${parsed.protocol}//${host}`, detail: t.message });
        throw t;
      }
      // The hand-over itself failed (no bridge, argument error): idempotent requests may go direct.
      if (method === 'GET' || method === 'HEAD') return nativeFetch(input, init);
      throw e instanceof Error ? e : new Error(String(e));
    }
  };
}
