import { useCallback, useMemo, useState } from 'react';
import { getContainer } from '../platform/container';
import type { BiometricError } from '../platform/adapters/biometric';
import { holdsWcProposal, useDAppStore, visibleSessions, wcRespondAllowed, type WcRequest } from '../../dapp/dappStore';
import { useWalletStore } from '../stores/walletStore';

export type BiometricConfirmResult =
  | { status: 'approved'; reason: 'authenticated' | 'not_in_context' | 'no_hardware' }
  | { status: 'unavailable' }
  | { status: 'denied'; error: BiometricError };

/**
 * True for approved and for unavailable: a biometric confirmation is an extra
 * step on top of the PIN or a native confirmation, never the only gate.
 */
export function isBiometricApproved(r: BiometricConfirmResult): boolean {
  return r.status === 'approved' || r.status === 'unavailable';
}

export async function confirmBiometric(reason: string, onPrompting: (on: boolean) => void = () => {}): Promise<BiometricConfirmResult> {
  let available = false;
  try {
    available = await getContainer().biometric.isAvailable();
  } catch {
    available = false;
  }
  if (!available) return { status: 'unavailable' };
  onPrompting(true);
  try {
    const r = await getContainer().biometric.authenticate(reason);
    if (r.ok) return { status: 'approved', reason: 'authenticated' };
    if (r.error.kind === 'not_available_in_context') return { status: 'approved', reason: 'not_in_context' };
    if (r.error.kind === 'hardware_unavailable') return { status: 'approved', reason: 'no_hardware' };
    return { status: 'denied', error: r.error };
  } finally {
    onPrompting(false);
  }
}

export function useBiometricConfirm(): { prompting: boolean; confirm(reason: string): Promise<BiometricConfirmResult> } {
  const [prompting, setPrompting] = useState(false);
  const confirm = useCallback((reason: string) => confirmBiometric(reason, setPrompting), []);
  return { prompting, confirm };
}

const loadWc = () => import('../../dapp/walletConnect').then((m) => m.wcService);

/** WalletConnect state for the interface; every action loads the service on demand. */
export function useWalletConnect() {
  const sessions = useDAppStore((s) => s.sessions);
  const pendingProposal = useDAppStore((s) => s.pendingProposal);
  const pendingRequest = useDAppStore((s) => s.pendingRequest);
  const activeWalletId = useWalletStore((s) => s.activeWalletId);
  const visible = useMemo(() => visibleSessions(sessions, activeWalletId), [sessions, activeWalletId]);

  const clearProposal = (id: number) => {
    const st = useDAppStore.getState();
    if (holdsWcProposal(st.pendingProposal, id)) st.setPendingProposal(null);
  };
  const clearRequest = (topic: string, id: number) => {
    const st = useDAppStore.getState();
    st.removeRequest(topic, id);
  };

  return {
    sessions: visible,
    pendingProposal,
    pendingRequest,
    sessionCount: visible.length,
    connect: async (uri: string) => (await loadWc()).pair(uri),
    disconnect: async (topic: string) => (await loadWc()).disconnectSession(topic),
    approveProposal: async (id: number, namespaces: Record<string, unknown>) => {
      const r = await (await loadWc()).approveSession(id, namespaces);
      if (r.ok) clearProposal(id);
      return r;
    },
    rejectProposal: async (id: number) => {
      try {
        return await (await loadWc()).rejectSession(id);
      } finally {
        clearProposal(id);
      }
    },
    approveRequest: async (topic: string, id: number, result: unknown) => {
      const r = await (await loadWc()).respondRequest(topic, id, result);
      if (r.ok) clearRequest(topic, id);
      return r;
    },
    rejectRequest: async (topic: string, id: number, message = 'User rejected', error?: { code: number; message: string; data?: unknown }) => {
      try {
        return await (await loadWc()).rejectRequest(topic, id, message, error);
      } finally {
        clearRequest(topic, id);
      }
    },
    answerAllowed: (request: WcRequest) =>
      wcRespondAllowed(request, useDAppStore.getState().sessions, useWalletStore.getState().activeWalletId),
  };
}
