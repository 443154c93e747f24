import { initWC, isWCReady, resetWalletConnectForTests, walletKitFactory } from './walletConnect';

/*
 * Automation builds only (the page is built with VITE_QARN_AUTOMATION=1 when
 * the native build has QARN_AUTOMATION on; release pages do not contain this
 * module): starts WalletConnect against a loopback relay whose port is known
 * only at run time, with a project id the test chooses (the test build has
 * none, so WalletConnect did not start with the page).
 */

declare global {
  interface Window {
    __QARN_E2E_WC__?: {
      start(o: { projectId: string; relayUrl: string }): Promise<{ ready: boolean }>;
    };
  }
}

export function installWalletConnectTestHooks(): void {
  window.__QARN_E2E_WC__ = {
    async start({ projectId, relayUrl }) {
      resetWalletConnectForTests();
      await initWC(projectId, walletKitFactory(relayUrl));
      return { ready: isWCReady() };
    },
  };
}
