import { create } from 'zustand';

export interface ConnectivityFailure {
  kind: string;
  host: string;
  url: string;
  detail: string;
}

export interface HostFailure {
  /** Consecutive network-level failures of the host. */
  count: number;
  last: ConnectivityFailure;
  at: number;
  /** When this run of consecutive failures began. */
  since: number;
}

interface ConnectivityState {
  failures: Record<string, HostFailure>;
  /** The relay base in force when it is a fallback base, else null. */
  fallbackRoute: string | null;
  /** True once the user dismissed the notice of the current fallback route. */
  noticeShown: boolean;
  /** Why the relay cannot be used (no relay configured, no credential), or null. */
  relayUnavailable: string | null;
  /** When a request through the proxy last got an answer (0 before the first). */
  lastSuccessAt: number;
  recordFailure(failure: ConnectivityFailure, at?: number): void;
  recordSuccess(host: string, at?: number): void;
  setFallbackRoute(base: string | null): void;
  dismissRouteNotice(): void;
  setRelayUnavailable(reason: string | null): void;
}

/** Network-level failures per host and the relay route in force; not persisted. */
export const useConnectivityStore = create<ConnectivityState>((set, get) => ({
  failures: {},
  fallbackRoute: null,
  noticeShown: false,
  relayUnavailable: null,
  lastSuccessAt: 0,
  recordFailure(failure, at = Date.now()) {
    const prev = get().failures[failure.host];
    set({ failures: { ...get().failures, [failure.host]: { count: (prev?.count ?? 0) + 1, last: failure, at, since: prev?.since ?? at } } });
  },
  recordSuccess(host, at = Date.now()) {
    if (!get().failures[host]) {
      set({ lastSuccessAt: at });
      return;
    }
    const next = { ...get().failures };
    delete next[host];
    set({ failures: next, lastSuccessAt: at });
  },
  setFallbackRoute(base) {
    if (base === get().fallbackRoute) return;
    set({ fallbackRoute: base, noticeShown: false });
  },
  dismissRouteNotice() {
    set({ noticeShown: true });
  },
  setRelayUnavailable(reason) {
    if (reason !== get().relayUnavailable) set({ relayUnavailable: reason });
  },
}));

/** Failure kinds of the proxy that mean the host was never reached: its name did not resolve, or no connection opened. */
export const UNREACHED_KINDS: ReadonlySet<string> = new Set(['dns', 'connect']);

/** Distinct hosts that must fail that way, with no answer from any host since, before the wallet counts as offline. */
export const OFFLINE_AFTER_HOSTS = 3;

/**
 * True when the wallet cannot reach the internet at all: at least
 * `OFFLINE_AFTER_HOSTS` hosts began failing after the last answer from any
 * host, every one of them at name lookup or connection. A host that was
 * already failing while another answered is that host's problem and not a lost
 * connection, however often it fails again; so is one host failing, or a host
 * answering with an error.
 */
export function isOffline(s: Pick<ConnectivityState, 'failures' | 'lastSuccessAt'>): boolean {
  const recent = Object.values(s.failures).filter((f) => f.since >= s.lastSuccessAt);
  return recent.length >= OFFLINE_AFTER_HOSTS && recent.every((f) => UNREACHED_KINDS.has(f.last.kind));
}
