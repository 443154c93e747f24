import { useMemo } from 'react';
import { holdsWcProposal, useDAppStore, visibleSessions, wcRespondAllowed, type WcRequest } from './dappStore';
import { useWalletStore } from '../core/stores/walletStore';

const loadWc = () => import('./walletConnect').then((m) => m.wcService);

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
    /**
     * Takes a request off the screen without answering it: for one already signed or sent
     * whose answer did not reach the dApp, so that it is neither done again nor refused.
     */
    forgetRequest: (topic: string, id: number) => clearRequest(topic, id),
    answerAllowed: (request: WcRequest) => wcRespondAllowed(request, useDAppStore.getState().sessions, useWalletStore.getState().activeWalletId),
  };
}
