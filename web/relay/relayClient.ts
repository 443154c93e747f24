import { classifyTransport } from '../core/broadcast/runBroadcast';
import { useConnectivityStore } from './connectivity';
import { currentSigner } from './credential';
import { bodyDigest, newNonce, signatureHeaders, type RequestSigner } from './protocol';
import { getPublicConfig, type PublicConfig } from './publicConfig';

/*
 * The client of the wallet's relay: "<base>/v1/<service><path>", signed, over
 * the configured bases in order. A block page (an HTML answer, as a CDN or
 * firewall in front of a base sends) or a transport failure moves on to the
 * next base, except for requests that move money: those are not sent again
 * once a base may have received them (a transport failure after the
 * connection was made, or a block page with a status of 500 or above).
 */

export const RELAY_USER_AGENT = 'QarnWallet/1.0';
export const NO_RELAY_CONFIGURED = 'This wallet has no relay service';
export const RELAY_NOT_ENROLLED = 'The relay cannot be used yet: this installation has no relay credential';

/** POSTs to these services move money. POSTs to "jupiter", "stonfi", "thorchain-swap" and "swaps" may always fail over. */
export const MONEY_MOVING_SERVICES: ReadonlySet<string> = new Set(['near-intents']);

export interface RelayRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal;
  /** Overrides the service rule above, for callers whose request moves money on another service. */
  movesMoney?: boolean;
}

export interface RelayClientDeps {
  /** The transport: by default the page's global fetch, which start-up routes through the native proxy. */
  fetch: typeof fetch;
  now: () => number;
  random: (n: number) => Uint8Array;
  signer: () => RequestSigner | null;
  config: () => PublicConfig | null;
}

const defaultDeps: RelayClientDeps = {
  fetch: (input, init) => globalThis.fetch(input, init),
  now: () => Date.now(),
  random: (n) => crypto.getRandomValues(new Uint8Array(n)),
  signer: () => currentSigner(),
  config: () => {
    try {
      return getPublicConfig();
    } catch {
      return null;
    }
  },
};
let deps: RelayClientDeps = defaultDeps;

/** Replaces parts of the client's dependencies (tests); null restores the defaults. */
export function setRelayClientDeps(d: Partial<RelayClientDeps> | null): void {
  deps = d === null ? defaultDeps : { ...defaultDeps, ...d };
  routeIndex = 0;
}

function cleanBase(b: string): string | null {
  const t = b.trim().replace(/\/+$/, '');
  try {
    const u = new URL(t);
    return u.protocol === 'https:' && u.hostname !== '' && u.search === '' && u.hash === '' ? t : null;
  } catch {
    return null;
  }
}

/** The usable relay bases: the primary, then the fallbacks, without repeats or non-https entries. */
export function relayBases(config: PublicConfig | null = deps.config()): string[] {
  if (!config) return [];
  const primary = cleanBase(config.proxyUrl);
  if (primary === null) return [];
  const out = [primary];
  for (const f of config.proxyFallbackUrls) {
    const c = cleanBase(f);
    if (c !== null && !out.includes(c)) out.push(c);
  }
  return out;
}

/** Why the relay cannot be used, or null when it can. */
export function relayUnavailableReason(): string | null {
  if (relayBases().length === 0) return NO_RELAY_CONFIGURED;
  if (deps.signer() === null) return RELAY_NOT_ENROLLED;
  return null;
}

/** True when a relay base is configured and requests can be signed. */
export function isProxyAvailable(): boolean {
  return relayUnavailableReason() === null;
}

/** Publishes the relay's availability to the connectivity store. */
export function refreshRelayStatus(): void {
  useConnectivityStore.getState().setRelayUnavailable(relayUnavailableReason());
}

export type RouteListener = (route: { base: string; onFallback: boolean }) => void;
const listeners = new Set<RouteListener>();
let routeIndex = 0;

export function onProxyRouteChange(listener: RouteListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function routeAnswered(bases: string[], index: number): void {
  if (index === routeIndex) return;
  routeIndex = index;
  const route = { base: bases[index]!, onFallback: index > 0 };
  for (const l of [...listeners]) {
    try {
      l(route);
    } catch (e) {
      console.warn('[relay] route listener failed:', e);
    }
  }
}

export function isMoneyMoving(service: string, method: string, override?: boolean): boolean {
  if (override !== undefined) return override;
  const m = method.toUpperCase();
  return m !== 'GET' && m !== 'HEAD' && MONEY_MOVING_SERVICES.has(service);
}

export function isBlockPage(r: Response): boolean {
  return (r.headers.get('content-type') ?? '').toLowerCase().includes('text/html');
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

/** Builds one signed request for `base`; exported for the enrolment, which signs with a key not yet enrolled. */
export function signedRequest(base: string, service: string, path: string, init: RelayRequestInit, signer: RequestSigner): { url: string; init: RequestInit } {
  const url = new URL(`${base}/v1/${service}${path}`);
  const method = (init.method ?? 'GET').toUpperCase();
  const body = init.body ?? null;
  const headers: Record<string, string> = {};
  for (const [k, v] of Object.entries(init.headers ?? {})) headers[k.toLowerCase()] = v;
  if (headers['user-agent'] === undefined) headers['user-agent'] = RELAY_USER_AGENT;
  Object.assign(
    headers,
    signatureHeaders(signer, {
      method,
      path: url.pathname + url.search,
      timestamp: deps.now(),
      nonce: newNonce(deps.random),
      digest: bodyDigest(body),
    }),
  );
  const out: RequestInit = { method, headers };
  if (body !== null) out.body = body;
  if (init.signal) out.signal = init.signal;
  return { url: url.href, init: out };
}

/**
 * Sends one relay request over the bases with the failover rule; `signer`
 * defaults to the installation's credential (else the shared key).
 */
export async function sendOverBases(
  service: string,
  path: string,
  init: RelayRequestInit,
  signer: RequestSigner,
  bases: string[] = relayBases(),
): Promise<Response> {
  if (bases.length === 0) throw new Error(NO_RELAY_CONFIGURED);
  const money = isMoneyMoving(service, init.method ?? 'GET', init.movesMoney);
  let lastBlock: Response | null = null;
  let lastError: unknown = null;
  for (let i = 0; i < bases.length; i++) {
    if (init.signal?.aborted) throw abortError(init.signal);
    const req = signedRequest(bases[i]!, service, path, init, signer);
    let response: Response;
    try {
      response = await deps.fetch(req.url, req.init);
    } catch (e) {
      if (init.signal?.aborted) throw e;
      // A request that may have reached the relay is never sent twice when it moves money.
      if (money && classifyTransport(e).kind !== 'node_unavailable') throw e;
      lastError = e;
      continue;
    }
    if (!isBlockPage(response)) {
      routeAnswered(bases, i);
      return response;
    }
    if (money && response.status >= 500) return response;
    lastBlock = response;
  }
  if (lastBlock) return lastBlock;
  throw lastError;
}

/**
 * A failed answer for a request made while no relay is usable: the page's own
 * origin answers every path with the page shell (HTML, status 200), which is
 * never a relay answer.
 */
function unavailableAnswer(reason: string): Response {
  return new Response(JSON.stringify({ error: reason }), {
    status: 503,
    statusText: reason,
    headers: { 'content-type': 'application/json' },
  });
}

/** Sends a request to one of the relay's services: "<base>/v1/<service><path>". */
export async function proxyFetch(service: string, path: string, init: RelayRequestInit = {}): Promise<Response> {
  const reason = relayUnavailableReason();
  const signer = deps.signer();
  if (reason !== null || signer === null) {
    // Without a usable relay the request goes to the bare path on the page's own origin.
    const origin = globalThis.location?.origin;
    let r: Response;
    try {
      if (!origin || origin === 'null') throw new Error(reason ?? NO_RELAY_CONFIGURED);
      const body = init.body ?? null;
      r = await deps.fetch(new URL(`/v1/${service}${path}`, origin).href, {
        method: (init.method ?? 'GET').toUpperCase(),
        ...(body !== null ? { body } : {}),
      });
    } catch {
      throw new Error(reason ?? NO_RELAY_CONFIGURED);
    }
    return r.ok || isBlockPage(r) ? unavailableAnswer(reason ?? NO_RELAY_CONFIGURED) : r;
  }
  return sendOverBases(service, path, init, signer);
}
