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
}

interface ConnectivityState {
  failures: Record<string, HostFailure>;
  /** The relay base in force when it is a fallback base, else null. */
  fallbackRoute: string | null;
  /** True once the user dismissed the notice of the current fallback route. */
  noticeShown: boolean;
  /** Why the relay cannot be used (no relay configured, no credential), or null. */
  relayUnavailable: string | null;
  recordFailure(failure: ConnectivityFailure, at?: number): void;
  recordSuccess(host: string): void;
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
  recordFailure(failure, at = Date.now()) {
    const prev = get().failures[failure.host];
    set({ failures: { ...get().failures, [failure.host]: { count: (prev?.count ?? 0) + 1, last: failure, at } } });
  },
  recordSuccess(host) {
    if (!get().failures[host]) return;
    const next = { ...get().failures };
    delete next[host];
    set({ failures: next });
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
