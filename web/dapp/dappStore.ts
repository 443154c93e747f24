import { create } from 'zustand';

/*
 * WalletConnect sessions and the proposal and request waiting for the user.
 * The sessions' persistence lands with the dApp connectivity subsystem.
 */

export interface WcSession {
  topic: string;
  walletId: string;
  peerName: string;
  peerUrl: string;
}

export interface WcProposal {
  id: number;
  peerName: string;
}

export interface WcRequest {
  topic: string;
  id: number;
  method: string;
}

interface DAppState {
  sessions: WcSession[];
  pendingProposal: WcProposal | null;
  pendingRequest: WcRequest | null;
  setPendingProposal(p: WcProposal | null): void;
  setPendingRequest(r: WcRequest | null): void;
}

export const useDAppStore = create<DAppState>((set) => ({
  sessions: [],
  pendingProposal: null,
  pendingRequest: null,
  setPendingProposal: (pendingProposal) => set({ pendingProposal }),
  setPendingRequest: (pendingRequest) => set({ pendingRequest }),
}));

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
