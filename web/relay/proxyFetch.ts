import type { ProxyFetchRequest } from '../core/platform/commands';
import type { ConnectivityFailure } from './connectivity';
import { errorTextForm, NO_BRIDGE_MESSAGE } from '../core/platform/hostBridge';

/*
 * The page's fetch, routed through the native proxy. HTTP(S) requests with
 * a text body of at most 1 MiB go through the `proxy_fetch` command; local
 * addresses and other bodies use the web view's own fetch, and so do GET and
 * HEAD requests whose hand-over to the proxy failed (no bridge, a refused
 * call). Any answer of the proxy itself, a refused destination included, is
 * final: going direct then would step around the proxy's destination rules.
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
    return new ProxyTransportError(
      String(sf.detail ?? 'request failed'),
      String(sf.kind ?? 'send_failed'),
      typeof sf.phase === 'string' ? sf.phase : undefined,
      host,
    );
  }
  const dr = o.DestinationRefused as Record<string, unknown> | undefined;
  if (dr && typeof dr === 'object') {
    return new ProxyTransportError(`Qarn refused to connect to ${host}: ${String(dr.reason ?? '')}`, 'destination_refused', 'connect', host);
  }
  if (typeof o.InvalidMethod === 'string') return new ProxyTransportError(`invalid method ${o.InvalidMethod}`, 'invalid_method', 'connect', host);
  return null;
}

/**
 * True when the call never reached the proxy: no bridge, or the bridge refused
 * the call (its refusals and argument errors are plain texts). Every tagged
 * error, and any other value, is the proxy's own answer.
 */
function handOverFailed(e: unknown): boolean {
  if (typeof e === 'string') return true;
  return e instanceof Error && e.message.startsWith(NO_BRIDGE_MESSAGE);
}

function headersRecord(h: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!h) return out;
  new Headers(h).forEach((v, k) => {
    out[k] = v;
  });
  return out;
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

/** Settles with `p`, or rejects as soon as `signal` aborts (the proxy call itself runs on). */
function withAbort<T>(p: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return p;
  if (signal.aborted) return Promise.reject(abortError(signal));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError(signal));
    signal.addEventListener('abort', onAbort, { once: true });
    p.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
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
    // A Request's own body cannot be told text from bytes: such requests go direct.
    const body = init?.body !== undefined ? init.body : request?.body ? undefined : null;
    const textBody = body === null ? null : typeof body === 'string' ? body : body instanceof URLSearchParams ? body.toString() : undefined;
    const eligible =
      parsed !== null &&
      (parsed.protocol === 'https:' || parsed.protocol === 'http:') &&
      !LOCAL_HOSTS.has(parsed.hostname) &&
      parsed.origin !== globalThis.location?.origin &&
      textBody !== undefined &&
      (textBody === null || new TextEncoder().encode(textBody).length <= PROXY_MAX_BODY_BYTES);
    if (!eligible || parsed === null) return nativeFetch(input, init);
    const host = parsed.host;
    const headers = { ...headersRecord(request?.headers), ...headersRecord(init?.headers) };
    if (body instanceof URLSearchParams && headers['content-type'] === undefined) {
      headers['content-type'] = 'application/x-www-form-urlencoded;charset=UTF-8';
    }
    const signal = init?.signal ?? request?.signal;
    if (signal?.aborted) throw abortError(signal);
    let a: ProxyAnswer;
    try {
      a = await withAbort(invokeProxy({ url: parsed.href, method, headers, body: textBody, timeout_ms: null }), signal);
    } catch (e) {
      if (signal?.aborted) throw e;
      const t = toTransportError(e, host);
      if (t) {
        connectivity.recordFailure({ kind: t.kind, host, url: `${parsed.protocol}//${host}`, detail: t.message });
        throw t;
      }
      // The hand-over itself failed (no bridge, refused call): idempotent requests may go direct.
      if (handOverFailed(e) && (method === 'GET' || method === 'HEAD')) return nativeFetch(input, init);
      if (e instanceof Error) throw e;
      throw new ProxyTransportError(typeof e === 'string' ? e : `proxy_fetch failed: ${errorTextForm(e)}`, 'proxy_error', undefined, host);
    }
    connectivity.recordSuccess(host);
    const nullBody = a.status === 204 || a.status === 205 || a.status === 304 || method === 'HEAD';
    return new Response(nullBody ? null : a.body, { status: a.status, statusText: a.status_text ?? '', headers: a.headers });
  };
}
