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
}

export interface WcRequest {
  topic: string;
  id: number;
  method: string;
  params?: unknown;
  chainId?: string;
  origin?: string;
  peerName?: string;
}

interface DAppState {
  sessions: WcSession[];
  pendingProposal: WcProposal | null;
  pendingRequest: WcRequest | null;
  setPendingProposal(p: WcProposal | null): void;
  setPendingRequest(r: WcRequest | null): void;
  addSession(s: WcSession): void;
  removeSession(topic: string): void;
  /** Keeps only the sessions whose topics the WalletConnect client still holds. */
  keepSessions(topics: ReadonlySet<string>): void;
}

const isSession = (v: unknown): v is WcSession => {
  const s = v as WcSession | null;
  return typeof s === 'object' && s !== null && typeof s.topic === 'string' && typeof s.walletId === 'string' && typeof s.peerName === 'string' && typeof s.peerUrl === 'string';
};

export const useDAppStore = create<DAppState>()(
  persist(
    (set) => ({
      sessions: [],
      pendingProposal: null,
      pendingRequest: null,
      setPendingProposal: (pendingProposal) => set({ pendingProposal }),
      setPendingRequest: (pendingRequest) => set({ pendingRequest }),
      addSession: (s) => set((st) => ({ sessions: [...st.sessions.filter((x) => x.topic !== s.topic), s] })),
      removeSession: (topic) => set((st) => ({ sessions: st.sessions.filter((x) => x.topic !== topic) })),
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

export function wcRespondAllowed(request: WcRequest, sessions: readonly WcSession[], walletId: string | null): boolean {
  return visibleSessions(sessions, walletId).some((s) => s.topic === request.topic);
}

export function holdsWcRequest(pending: WcRequest | null, topic: string, id: number): boolean {
  return pending !== null && pending.topic === topic && pending.id === id;
}

export function holdsWcProposal(pending: WcProposal | null, id: number): boolean {
  return pending !== null && pending.id === id;
}
