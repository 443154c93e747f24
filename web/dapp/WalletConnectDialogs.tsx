import { useState } from 'react';
import { toast } from 'sonner';
import { isTestnetMode } from '../core/stores/networkMode';
import { useWalletStore } from '../core/stores/walletStore';
import { useWalletConnect } from '../core/ui/hooks';
import { Modal } from '../core/ui/Modal';
import { Button } from '../signing/Button';
import { approvalRefusalMessage, useTransactionApproval } from '../signing/useTransactionApproval';
import { useDappApprovalStore } from '../swap/walletChangeGate';
import type { WcProposal, WcRequest } from './dappStore';
import { sendUnderPermit, signUnderPermit, walletEvmAddress } from './dappRuntime';
import { signatureHex } from './requestRouter';
import { planWcRequest, proposalNamespaces } from './wcRequests';

/*
 * The WalletConnect proposal and request dialogs. Each names the origin that
 * WalletConnect verified for the dApp and says how it was judged; the dApp's
 * own name is shown as its claim, not as its identity.
 */

function OriginLine({ origin, validation, isScam }: { origin?: string; validation?: string; isScam?: boolean }) {
  if (isScam) return <p className="text-[14px] font-semibold text-error">{origin} is flagged as a scam domain. Do not connect.</p>;
  if (validation === 'VALID') return <p className="text-[14px] text-success">Verified domain: {origin}</p>;
  if (validation === 'INVALID') return <p className="text-[14px] font-semibold text-error">The dApp's domain does not match: {origin}</p>;
  return <p className="text-[14px] text-warning">Domain not verified: {origin || 'unknown'}</p>;
}

function ProposalDialog({ proposal }: { proposal: WcProposal }) {
  const wc = useWalletConnect();
  const [busy, setBusy] = useState(false);
  const approve = async () => {
    const walletId = useWalletStore.getState().activeWalletId;
    if (!walletId) return;
    setBusy(true);
    try {
      const address = await walletEvmAddress(walletId);
      const r = await wc.approveProposal(proposal.id, proposalNamespaces(proposal, address, isTestnetMode()));
      if (!r.ok) toast.error('Could not connect the dApp');
    } catch {
      toast.error('Could not connect the dApp');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal open onOpenChange={(o) => !o && void wc.rejectProposal(proposal.id)} title={`Connect ${proposal.peerName}?`}>
      <div data-testid="wc-proposal" className="flex flex-col gap-4">
        <OriginLine origin={proposal.origin} validation={proposal.validation} isScam={proposal.isScam} />
        <p className="text-[14px] text-text-secondary">The dApp will see this wallet's address and can ask you to sign. Nothing moves without your approval.</p>
        <div className="flex gap-3">
          <Button variant="secondary" className="flex-1" disabled={busy} onPress={() => void wc.rejectProposal(proposal.id)}>
            Reject
          </Button>
          <Button className="flex-1" disabled={busy || proposal.isScam === true} onPress={() => void approve()}>
            Connect
          </Button>
        </div>
      </div>
    </Modal>
  );
}

function RequestDialog({ request }: { request: WcRequest }) {
  const wc = useWalletConnect();
  const approval = useTransactionApproval();
  const [busy, setBusy] = useState(false);
  const [address, setAddress] = useState<string | null>(null);
  const walletId = useWalletStore((s) => s.activeWalletId);
  if (walletId && address === null) void walletEvmAddress(walletId).then(setAddress, () => {});
  const plan = address ? planWcRequest(request, address, isTestnetMode()) : null;

  const reject = (message = 'User rejected') => void wc.rejectRequest(request.topic, request.id, message);

  const approve = async () => {
    if (!plan?.ok || !wc.answerAllowed(request)) return reject('Not allowed');
    setBusy(true);
    useDappApprovalStore.getState().begin();
    try {
      const outcome = await approval.approve(`Approve the request of ${plan.ask.origin}`);
      if (outcome !== 'approved') {
        if (outcome !== 'declined') toast.error(approvalRefusalMessage(outcome) ?? 'Not approved');
        return reject();
      }
      if (plan.kind === 'sign') {
        const r = await signUnderPermit(plan.network, plan.digest, plan.summary, 'walletconnect');
        if (!r.ok) return reject(r.declined ? 'User rejected' : 'Signing failed');
        await wc.approveRequest(request.topic, request.id, signatureHex(r.signature));
      } else {
        const r = await sendUnderPermit({ network: plan.network, from: plan.ask.address, origin: plan.ask.origin, ...plan.tx }, 'walletconnect');
        if (!r.ok) return reject(r.declined ? 'User rejected' : (r.message ?? 'Sending failed'));
        await wc.approveRequest(request.topic, request.id, r.txHash);
      }
    } finally {
      useDappApprovalStore.getState().end();
      setBusy(false);
    }
  };

  return (
    <>
      <Modal open={!busy} onOpenChange={(o) => !o && !busy && reject()} title={`Request from ${request.peerName ?? 'a dApp'}`}>
        <div data-testid="wc-request" className="flex flex-col gap-4">
          <OriginLine origin={request.origin} validation="UNKNOWN" />
          {plan && !plan.ok ? <p className="text-[14px] text-error">{plan.message}</p> : null}
          {plan?.ok ? (
            <div className="max-h-[14rem] overflow-auto rounded-xl bg-surface-elevated p-3">
              {plan.ask.details.map((l, i) => (
                <pre key={i} className="whitespace-pre-wrap break-all text-[13px] leading-[18px] text-text">
                  {l}
                </pre>
              ))}
            </div>
          ) : null}
          <div className="flex gap-3">
            <Button variant="secondary" className="flex-1" onPress={() => reject()}>
              Reject
            </Button>
            <Button className="flex-1" disabled={!plan?.ok} onPress={() => void approve()}>
              Approve
            </Button>
          </div>
        </div>
      </Modal>
      {approval.pinDialog}
    </>
  );
}

/** The dialog of the waiting proposal, else of the waiting request. */
export default function WalletConnectDialogs() {
  const wc = useWalletConnect();
  if (wc.pendingProposal) return <ProposalDialog key={`p${wc.pendingProposal.id}`} proposal={wc.pendingProposal} />;
  if (wc.pendingRequest) return <RequestDialog key={`r${wc.pendingRequest.topic}:${wc.pendingRequest.id}`} request={wc.pendingRequest} />;
  return null;
}
