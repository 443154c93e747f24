import { lazy, Suspense } from 'react';
import { useDAppStore } from './dappStore';

// The dialogs and their signing code load only when a proposal or a request waits.
const Dialogs = lazy(() => import('./WalletConnectDialogs'));

/** The proposal and request dialogs of WalletConnect sessions; no props. */
export function WalletConnectModals() {
  const waiting = useDAppStore((s) => s.pendingProposal !== null || s.pendingRequest !== null);
  if (!waiting) return null;
  return (
    <Suspense fallback={null}>
      <Dialogs />
    </Suspense>
  );
}
