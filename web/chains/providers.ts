import type { NetworkMode } from './chainAdapter';
import { readHttpAnswer, type Answer, type BroadcastProvider } from '../core/broadcast/runBroadcast';
import type { Verdict } from '../core/broadcast/failure';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import { sanitizeTechnicalLine } from '../core/technical/sanitize';
import { describeProvider } from '../core/technical/providers';
import { getEndpoints, type Endpoint, type EndpointKind } from './registry';

/*
 * The request helper of the chain families. Requests go over the page's global
 * fetch (which the start-up routes through the native proxy). Reads fail over
 * across a network's providers in registry order; broadcasts are handed to the
 * broadcast outcome model as one provider per endpoint, so that an answer that
 * may have delivered the bytes is never taken for "not sent".
 */

export const READ_TIMEOUT_MS = 15_000;
export const BROADCAST_TIMEOUT_MS = 25_000;

export type ProviderFailureKind = 'timeout' | 'transport' | 'http' | 'invalid_answer' | 'rpc';

/** One provider's failure; `retryElsewhere` says whether another provider may answer better. */
export class ProviderError extends Error {
  override readonly name = 'ProviderError';
  constructor(
    message: string,
    readonly kind: ProviderFailureKind,
    readonly endpointId: string,
    readonly status: number | null = null,
    readonly retryElsewhere = true,
  ) {
    super(message);
  }
}

/** A JSON-RPC error object answered by a node. */
export class RpcError extends Error {
  override readonly name = 'RpcError';
  constructor(
    message: string,
    readonly code: number,
    readonly data: unknown,
    readonly endpointId: string,
  ) {
    super(message);
  }
}

/** Thrown when a request's time runs out; phase "in_flight" because the request may have left. */
export class RequestTimeoutError extends Error {
  override readonly name = 'RequestTimeoutError';
  readonly phase = 'in_flight' as const;
  readonly kind = 'timeout' as const;
}

export interface RequestOptions {
  timeoutMs?: number;
  /** The fetch to use; the page's global fetch by default (tests inject their own). */
  fetchImpl?: typeof fetch;
}

export interface HttpRequest {
  method: 'GET' | 'POST';
  /** Appended to the endpoint's base URL ("" for the base itself). */
  path: string;
  body?: string;
  headers?: Record<string, string>;
}

function currentFetch(opts: RequestOptions | undefined): typeof fetch {
  return opts?.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
}

/** Races a promise against a timer; the timer never outlives the race. */
export async function withTimeout<T>(p: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new RequestTimeoutError(`${what} timed out after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([p, timeout]);
  } finally {
    if (timer !== undefined) clearTimeout(timer);
  }
}

export function endpointUrl(endpoint: Endpoint, path: string): string {
  return endpoint.url + path;
}

/** Sends one request to one endpoint and answers the raw response (no status check). */
export function sendRequest(endpoint: Endpoint, req: HttpRequest, opts?: RequestOptions): Promise<Response> {
  const headers: Record<string, string> = { accept: 'application/json', ...(req.headers ?? {}) };
  if (req.body !== undefined && !Object.keys(headers).some((k) => k.toLowerCase() === 'content-type')) {
    headers['content-type'] = 'application/json';
  }
  const init: RequestInit = { method: req.method, headers };
  if (req.body !== undefined) init.body = req.body;
  return withTimeout(
    currentFetch(opts)(endpointUrl(endpoint, req.path), init),
    opts?.timeoutMs ?? READ_TIMEOUT_MS,
    `${endpoint.id} ${req.method} ${req.path || '/'}`,
  );
}

function detailOf(e: unknown): string {
  return sanitizeTechnicalLine(e instanceof Error ? `${e.name}: ${e.message}` : String(e));
}

/** One JSON request to one endpoint: the parsed body of a 2xx answer, else a ProviderError. */
export async function requestJson(endpoint: Endpoint, req: HttpRequest, opts?: RequestOptions): Promise<unknown> {
  let res: Response;
  try {
    res = await sendRequest(endpoint, req, opts);
  } catch (e) {
    const kind = e instanceof RequestTimeoutError ? 'timeout' : 'transport';
    throw new ProviderError(`${endpoint.id}: ${detailOf(e)}`, kind, endpoint.id);
  }
  let text: string;
  try {
    text = await withTimeout(res.text(), opts?.timeoutMs ?? READ_TIMEOUT_MS, `${endpoint.id} body`);
  } catch (e) {
    throw new ProviderError(`${endpoint.id}: HTTP ${res.status}, body unreadable: ${detailOf(e)}`, 'transport', endpoint.id, res.status);
  }
  if (res.status < 200 || res.status > 299) {
    const snippet = sanitizeTechnicalLine(text).slice(0, 160);
    throw new ProviderError(`${endpoint.id}: HTTP ${res.status}${snippet ? `: ${snippet}` : ''}`, 'http', endpoint.id, res.status);
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new ProviderError(`${endpoint.id}: HTTP ${res.status} answer is not JSON`, 'invalid_answer', endpoint.id, res.status);
  }
}

let rpcId = 0;

/** JSON-RPC error codes and texts that say the provider, not the request, failed. */
const PROVIDER_SIDE_RPC_CODES = new Set([-32005, -32002, -32601, -32603, 429]);
const PROVIDER_SIDE_RPC_TEXT = /rate.?limit|too many requests|limit exceeded|capacity|temporarily|unavailable|not supported|upstream/i;

/** True when a node's JSON-RPC error says the provider, not the request, failed (another provider may answer). */
export function isProviderSideRpcError(code: number, message: string): boolean {
  return PROVIDER_SIDE_RPC_CODES.has(code) || PROVIDER_SIDE_RPC_TEXT.test(message);
}

/** One JSON-RPC 2.0 call to one endpoint: its `result` (which must be present), else an error. */
export async function jsonRpcCall(endpoint: Endpoint, method: string, params: unknown, opts?: RequestOptions): Promise<unknown> {
  const id = ++rpcId;
  const body = JSON.stringify({ jsonrpc: '2.0', id, method, params });
  const json = await requestJson(endpoint, { method: 'POST', path: '', body }, opts);
  if (typeof json !== 'object' || json === null || Array.isArray(json)) {
    throw new ProviderError(`${endpoint.id}: ${method} answer is not a JSON-RPC object`, 'invalid_answer', endpoint.id);
  }
  const o = json as Record<string, unknown>;
  if (o.error !== undefined && o.error !== null) {
    const e = o.error as Record<string, unknown>;
    const code = typeof e.code === 'number' ? e.code : 0;
    const message = typeof e.message === 'string' ? e.message : JSON.stringify(e).slice(0, 200);
    if (isProviderSideRpcError(code, message)) {
      throw new ProviderError(`${endpoint.id}: ${method} error ${code}: ${sanitizeTechnicalLine(message)}`, 'rpc', endpoint.id);
    }
    throw new RpcError(message, code, e.data, endpoint.id);
  }
  if (!Object.hasOwn(o, 'result')) {
    throw new ProviderError(`${endpoint.id}: ${method} answer has no result`, 'invalid_answer', endpoint.id);
  }
  return o.result;
}

export interface FailoverOptions {
  /** Network id, for the error. */
  networkId: string;
  /** What was asked, for the error ("eth_getBalance", "balance"). */
  what: string;
}

/**
 * Runs `attempt` against each endpoint in order until one answers. A
 * ProviderError moves on to the next endpoint; any other error (a node's
 * authoritative answer such as an RpcError, or a schema failure the caller
 * throws as final) ends the run at once. When every endpoint failed, throws a
 * WalletError PROVIDER_UNAVAILABLE naming each failure.
 */
export async function withFailover<T>(
  endpoints: readonly Endpoint[],
  attempt: (endpoint: Endpoint) => Promise<T>,
  { networkId, what }: FailoverOptions,
): Promise<T> {
  const failures: string[] = [];
  for (const endpoint of endpoints) {
    try {
      return await attempt(endpoint);
    } catch (e) {
      if (!(e instanceof ProviderError) || !e.retryElsewhere) throw e;
      failures.push(e.message);
    }
  }
  const message =
    endpoints.length === 0 ? `No ${networkId} provider is configured for ${what}` : `No ${networkId} provider answered ${what}: ${failures.join('; ')}`;
  throw new WalletError(sanitizeTechnicalLine(message), WalletErrorCode.PROVIDER_UNAVAILABLE, networkId, failures);
}

/** The network's providers of the given kinds, in registry order. */
export function endpointsOf(networkId: string, kinds: readonly EndpointKind[], mode?: NetworkMode): Endpoint[] {
  return getEndpoints(networkId, mode).filter((e) => kinds.includes(e.kind));
}

/** A JSON-RPC call on a network, with failover across its providers of `kind`. */
export function rpcCall(
  networkId: string,
  kind: EndpointKind,
  method: string,
  params: unknown,
  opts?: RequestOptions & { mode?: NetworkMode },
): Promise<unknown> {
  return withFailover(endpointsOf(networkId, [kind], opts?.mode), (ep) => jsonRpcCall(ep, method, params, opts), {
    networkId,
    what: method,
  });
}

/** A REST request on a network, with failover across its providers of the given kinds. */
export function restCall(
  networkId: string,
  kinds: readonly EndpointKind[],
  req: HttpRequest,
  opts?: RequestOptions & { mode?: NetworkMode },
): Promise<unknown> {
  return withFailover(endpointsOf(networkId, kinds, opts?.mode), (ep) => requestJson(ep, req, opts), {
    networkId,
    what: `${req.method} ${req.path}`,
  });
}

/**
 * Broadcast providers for the outcome model, one per endpoint in order: each
 * sends the request built for it and lets the family's classifier judge the
 * answer (after the model's common HTTP rules).
 */
export function broadcastProviders(
  endpoints: readonly Endpoint[],
  request: (endpoint: Endpoint) => HttpRequest,
  classify: (answer: Answer, endpoint: Endpoint) => Verdict,
  opts?: RequestOptions,
): BroadcastProvider[] {
  return endpoints.map((endpoint) => {
    const req = request(endpoint);
    const url = endpointUrl(endpoint, req.path);
    return {
      label: describeProvider(url),
      url,
      backend: hostOf(url),
      send: () => sendRequest(endpoint, req, { ...opts, timeoutMs: opts?.timeoutMs ?? BROADCAST_TIMEOUT_MS }),
      classify: (answer: Answer) => classify(answer, endpoint),
    };
  });
}

function hostOf(url: string): string {
  try {
    return new URL(url).host.toLowerCase();
  } catch {
    return '';
  }
}

export { readHttpAnswer };
