import { Err, Ok, type Result } from '../../errors/result';

export const DEFAULT_TIMEOUT_MS = 30_000;

export type NetworkError =
  | { kind: 'cancelled' }
  | { kind: 'timeout' }
  | { kind: 'offline' }
  | { kind: 'dns_failure'; host: string }
  | { kind: 'tls_failure'; reason: string }
  | { kind: 'parse_error' };

export interface NetworkResponse {
  status: number;
  body: string;
  headers: Record<string, string>;
}

export interface NetworkRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  timeoutMs?: number;
  signal?: AbortSignal;
}

export interface NetworkAdapter {
  fetch(url: string, options?: NetworkRequestOptions): Promise<Result<NetworkResponse, NetworkError>>;
}

/** HTTP through the page's global fetch (itself routed through the native proxy). */
export class FetchNetworkAdapter implements NetworkAdapter {
  constructor(private readonly fetchFn: () => typeof fetch = () => globalThis.fetch) {}

  async fetch(url: string, options: NetworkRequestOptions = {}): Promise<Result<NetworkResponse, NetworkError>> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? DEFAULT_TIMEOUT_MS);
    const signal = options.signal;
    const onAbort = () => controller.abort();
    if (signal) {
      if (signal.aborted) controller.abort();
      else signal.addEventListener('abort', onAbort);
    }
    try {
      const init: RequestInit = { method: options.method ?? 'GET', signal: controller.signal };
      if (options.headers) init.headers = options.headers;
      if (options.body !== undefined) init.body = options.body;
      const res = await this.fetchFn()(url, init);
      const body = await res.text();
      const headers: Record<string, string> = {};
      res.headers.forEach((v, k) => {
        headers[k.toLowerCase()] = v;
      });
      return Ok({ status: res.status, body, headers });
    } catch (e) {
      if (signal?.aborted) return Err({ kind: 'cancelled' });
      const name = e instanceof Error ? e.name : '';
      const m = (e instanceof Error ? e.message : String(e)).toLowerCase();
      if (name === 'AbortError' || m.includes('abort')) return Err({ kind: 'timeout' });
      if (m.includes('network request failed') || m.includes('failed to fetch') || m.includes('network error')) return Err({ kind: 'offline' });
      if (m.includes('dns') || m.includes('getaddrinfo') || m.includes('enotfound')) return Err({ kind: 'dns_failure', host: '' });
      if (m.includes('tls') || m.includes('ssl') || m.includes('certificate')) {
        return Err({ kind: 'tls_failure', reason: e instanceof Error ? e.message : String(e) });
      }
      return Err({ kind: 'parse_error' });
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
  }
}
