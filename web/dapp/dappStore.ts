import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from '../core/stores/storageBridge';

/*
 * WalletConnect sessions (what the interface shows of them: topic, wallet and
 * the dApp's name and origin) and the proposal and request waiting for the
 * person. The sessions' keys are WalletConnect's own records in the encrypted
 * database, not here. The store is loaded by WalletConnect's start-up.
 */

export interface WcSession {
  topic: string;
  walletId: string;
  peerName: string;
  peerUrl: string;
  /** The methods the session was granted; sessions of older versions carry none and keep every supported method. */
  methods?: string[];
}

/** How WalletConnect's verification judged the dApp's origin. */
export type WcValidation = 'VALID' | 'INVALID' | 'UNKNOWN';

export interface WcProposal {
  id: number;
  peerName: string;
  /** The origin WalletConnect verified for the dApp, and the verdict. */
  origin?: string;
  validation?: WcValidation;
  isScam?: boolean;
  /** EIP-155 chain ids ("eip155:1") the dApp asks for, required and optional. */
  chains?: string[];
  /** The eip155 methods and events the dApp asks for, required and optional. */
  methods?: string[];
  events?: string[];
}

export interface WcRequest {
  topic: string;
  id: number;
  method: string;
  params?: unknown;
  chainId?: string;
  origin?: string;
  /** How WalletConnect's verification judged that origin. */
  validation?: WcValidation;
  peerName?: string;
}

/** At most this many requests wait; a peer that sends more has the rest refused at once. */
export const MAX_WAITING_WC_REQUESTS = 16;
/** At most this many session proposals wait behind the one on screen; more are refused at once. */
export const MAX_WAITING_WC_PROPOSALS = 8;

interface DAppState {
  sessions: WcSession[];
  /** The proposal on screen: the first of `proposals`. */
  pendingProposal: WcProposal | null;
  /** Proposals waiting to be shown, one at a time, in the order they arrived. */
  proposals: WcProposal[];
  /** The request on screen: the first of `requests`. */
  pendingRequest: WcRequest | null;
  /** Requests waiting to be shown, one at a time, in the order they arrived. */
  requests: WcRequest[];
  /** Queues a proposal behind the one on screen (null drops the one on screen); false when the queue is full. */
  setPendingProposal(p: WcProposal | null): boolean;
  /** Queues a request behind those already waiting (null drops the one on screen); false when the queue is full. */
  setPendingRequest(r: WcRequest | null): boolean;
  /** Takes one request out of the queue once it was answered. */
  removeRequest(topic: string, id: number): void;
  addSession(s: WcSession): void;
  removeSession(topic: string): void;
  /** Keeps only the sessions whose topics the WalletConnect client still holds. */
  keepSessions(topics: ReadonlySet<string>): void;
}

const isSession = (v: unknown): v is WcSession => {
  const s = v as WcSession | null;
  return (
    typeof s === 'object' &&
    s !== null &&
    typeof s.topic === 'string' &&
    typeof s.walletId === 'string' &&
    typeof s.peerName === 'string' &&
    typeof s.peerUrl === 'string' &&
    (s.methods === undefined || (Array.isArray(s.methods) && s.methods.every((m) => typeof m === 'string')))
  );
};

export const useDAppStore = create<DAppState>()(
  persist(
    (set, get) => ({
      sessions: [],
      pendingProposal: null,
      proposals: [],
      pendingRequest: null,
      requests: [],
      setPendingProposal: (p) => {
        const q = get().proposals;
        if (p === null) {
          const rest = q.slice(1);
          set({ proposals: rest, pendingProposal: rest[0] ?? null });
          return true;
        }
        if (q.some((x) => x.id === p.id)) return true;
        if (q.length >= MAX_WAITING_WC_PROPOSALS) return false;
        const next = [...q, p];
        set({ proposals: next, pendingProposal: next[0] ?? null });
        return true;
      },
      setPendingRequest: (r) => {
        const q = get().requests;
        if (r === null) {
          const rest = q.slice(1);
          set({ requests: rest, pendingRequest: rest[0] ?? null });
          return true;
        }
        if (q.some((x) => x.topic === r.topic && x.id === r.id)) return true;
        if (q.length >= MAX_WAITING_WC_REQUESTS) return false;
        const next = [...q, r];
        set({ requests: next, pendingRequest: next[0] ?? null });
        return true;
      },
      removeRequest: (topic, id) => {
        const rest = get().requests.filter((x) => !(x.topic === topic && x.id === id));
        set({ requests: rest, pendingRequest: rest[0] ?? null });
      },
      addSession: (s) => set((st) => ({ sessions: [...st.sessions.filter((x) => x.topic !== s.topic), s] })),
      removeSession: (topic) =>
        set((st) => {
          // Requests of a session that ended can no longer be answered.
          const requests = st.requests.filter((x) => x.topic !== topic);
          return { sessions: st.sessions.filter((x) => x.topic !== topic), requests, pendingRequest: requests[0] ?? null };
        }),
      keepSessions: (topics) => set((st) => ({ sessions: st.sessions.filter((x) => topics.has(x.topic)) })),
    }),
    {
      name: 'dapp-store',
      storage: bridgeStorage<{ sessions: WcSession[] }>('dapp'),
      version: 0,
      skipHydration: true,
      partialize: (s) => ({ sessions: s.sessions }),
      merge: (persisted, current) => {
        const list = (persisted as { sessions?: unknown } | null)?.sessions;
        return Array.isArray(list) ? { ...current, sessions: list.filter(isSession) } : current;
      },
    },
  ),
);

export function visibleSessions(sessions: readonly WcSession[], walletId: string | null): WcSession[] {
  return walletId ? sessions.filter((s) => s.walletId === walletId) : [];
}

/** A request may be answered when its session belongs to the active wallet and was granted its method. */
export function wcRespondAllowed(request: WcRequest, sessions: readonly WcSession[], walletId: string | null): boolean {
  return visibleSessions(sessions, walletId).some((s) => s.topic === request.topic && (s.methods === undefined || s.methods.includes(request.method)));
}

export function holdsWcRequest(pending: WcRequest | null, topic: string, id: number): boolean {
  return pending !== null && pending.topic === topic && pending.id === id;
}

export function holdsWcProposal(pending: WcProposal | null, id: number): boolean {
  return pending !== null && pending.id === id;
}
