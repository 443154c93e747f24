import { create } from 'zustand';

export interface ConnectivityFailure {
  kind: string;
  host: string;
  url: string;
  detail: string;
}

interface ConnectivityState {
  failures: Record<string, { count: number; last: ConnectivityFailure; at: number }>;
  fallbackRoute: string | null;
  noticeShown: boolean;
  recordFailure(failure: ConnectivityFailure, at?: number): void;
  recordSuccess(host: string): void;
  setFallbackRoute(base: string | null): void;
}

/** Network-level failures per host and the relay route in force; not persisted. */
export const useConnectivityStore = create<ConnectivityState>((set, get) => ({
  failures: {},
  fallbackRoute: null,
  noticeShown: false,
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
}));
