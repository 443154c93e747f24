import { useEffect, useState } from 'react';
import { visibleLine } from '../safety/visibleText';
import { toast } from 'sonner';
import { isTestnetMode } from '../core/stores/networkMode';
import { useWalletStore } from '../core/stores/walletStore';
import { useWalletConnect } from './useWalletConnect';
import { Modal } from '../core/ui/Modal';
import { Button } from '../core/ui/Button';
import { approvalRefusalMessage, useTransactionApproval } from '../signing/useTransactionApproval';
import { useDappApprovalStore } from '../core/stores/walletChangeGate';
import type { WcProposal, WcRequest } from './dappStore';
import { readingSummary } from '../safety/readers';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { prepareUnderPermit, signUnderPermit, walletEvmAddress } from './dappRuntime';
import { ReadingView, RiskConsent } from './ReadingView';
import { signatureHex, type ApprovalAsk } from './requestRouter';
import { wcOriginRefusal } from './walletConnect';
import { grantedMethods, planWcRequest, proposalNamespaces, requestOrigin } from './wcRequests';

/*
 * The WalletConnect proposal and request dialogs. Each names the origin that
 * WalletConnect verified for the dApp and says how it was judged; the dApp's
 * own name is shown as its claim, not as its identity.
 */

function OriginLine({ origin: claimed, validation, isScam }: { origin?: string; validation?: string; isScam?: boolean }) {
  const origin = claimed === undefined ? undefined : visibleLine(claimed);
  if (isScam) return <p className="text-[14px] font-semibold text-error">{origin} is flagged as a scam domain. Do not connect.</p>;
  if (validation === 'VALID') return <p className="text-[14px] text-success">Verified domain: {origin}</p>;
  if (validation === 'INVALID') return <p className="text-[14px] font-semibold text-error">The dApp's domain does not match: {origin}</p>;
  return <p className="text-[14px] text-warning">Unverified site: {origin || 'unknown'}</p>;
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
    <Modal open onOpenChange={(o) => !o && void wc.rejectProposal(proposal.id)} title={`Connect ${visibleLine(proposal.peerName)}?`}>
      <div data-testid="wc-proposal" className="flex flex-col gap-4">
        <OriginLine origin={proposal.origin} validation={proposal.validation} isScam={proposal.isScam} />
        <p className="text-[14px] text-text-secondary">The dApp will see this wallet's address and can ask you to sign. Nothing moves without your approval.</p>
        <p className="text-[13px] text-text-secondary" data-testid="wc-proposal-methods">
          {grantedMethods(proposal).length ? `It may ask for: ${grantedMethods(proposal).join(', ')}.` : 'It asked for nothing this wallet signs.'}
        </p>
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

type Shown =
  | { state: 'reading' }
  | { state: 'refused'; message: string; error?: { code: number; message: string; data?: unknown } }
  | { state: 'ready'; ask: ApprovalAsk; run(): Promise<{ ok: true; result: string } | { ok: false; message: string }> };

/**
 * A signer or broadcast step that threw (the native signer refusing, say) is a failed
 * outcome: the dApp is answered and the request leaves the screen, instead of staying
 * unanswered and offered for another PIN.
 */
const thrown =
  (step: string) =>
  (e: unknown): { ok: false; declined: false; message?: string } => {
    console.warn(`[wc] ${step} failed:`, e instanceof Error ? e.message : String(e));
    return { ok: false, declined: false };
  };

/** Reads a request into what the dialog shows and what Approve runs; a transaction is built (fee and gas) first. */
async function showRequest(request: WcRequest, walletId: string): Promise<Shown> {
  const address = await walletEvmAddress(walletId);
  const testnet = isTestnetMode();
  const plan = planWcRequest(request, address, testnet, activeWalletLabel());
  if (!plan.ok) return { state: 'refused', message: plan.message };
  const lookalike = await wcOriginRefusal([request.origin ?? '']);
  if (lookalike) return { state: 'refused', message: lookalike };
  if (plan.kind === 'sign') {
    return {
      state: 'ready',
      ask: plan.ask,
      run: async () => {
        const r = await signUnderPermit(plan.network, plan.digest, plan.summary, 'walletconnect').catch(thrown('signing'));
        return r.ok ? { ok: true, result: signatureHex(r.signature) } : { ok: false, message: r.declined ? 'User rejected' : 'Signing failed' };
      },
    };
  }
  const prepared = await prepareUnderPermit({ network: plan.network, from: address, origin: plan.origin, ...plan.tx }, 'walletconnect', testnet);
  // A transaction that would revert is refused to the dApp as the node answered it.
  if (!prepared.ok) return { state: 'refused', message: prepared.message, ...(prepared.error ? { error: prepared.error } : {}) };
  const { reading, send } = prepared.prepared;
  if (reading.refusal) return { state: 'refused', message: reading.refusal };
  return {
    state: 'ready',
    ask: { kind: 'transaction', origin: plan.origin, address, network: plan.network, reading, unverified: plan.unverified },
    run: async () => {
      const r = await send(readingSummary(reading, { walletLabel: activeWalletLabel(), site: plan.origin, unverified: plan.unverified })).catch(
        thrown('sending'),
      );
      return r.ok ? { ok: true, result: r.txHash } : { ok: false, message: r.declined ? 'User rejected' : (r.message ?? 'Sending failed') };
    },
  };
}

/** What the person is told when the dApp could not be given the answer of a request already signed or sent. */
function undeliveredAnswerText(kind: ApprovalAsk['kind'], result: string): string {
  return kind === 'transaction'
    ? `The transaction was sent (${result}), but the dApp could not be told. Check it in the dApp before you try again.`
    : 'Signed, but the dApp could not be told. Ask the dApp to request it again.';
}

function RequestDialog({ request }: { request: WcRequest }) {
  const wc = useWalletConnect();
  const approval = useTransactionApproval();
  const [busy, setBusy] = useState(false);
  const [consent, setConsent] = useState(false);
  const [shown, setShown] = useState<Shown>({ state: 'reading' });
  const walletId = useWalletStore((s) => s.activeWalletId);
  useEffect(() => {
    if (!walletId) return;
    let live = true;
    showRequest(request, walletId).then(
      (s) => live && setShown(s),
      () => live && setShown({ state: 'refused', message: 'The request could not be read.' }),
    );
    return () => {
      live = false;
    };
  }, [request, walletId]);

  const reject = (message = 'User rejected') => void wc.rejectRequest(request.topic, request.id, message, shown.state === 'refused' ? shown.error : undefined);
  const ready = shown.state === 'ready' ? shown : null;
  const armed = ready !== null && (ready.ask.reading.rank !== 'risky' || consent);

  const approve = async () => {
    if (!ready || !armed || !wc.answerAllowed(request)) return reject('Not allowed');
    setBusy(true);
    useDappApprovalStore.getState().begin();
    try {
      const outcome = await approval.approve(`Approve the request of ${ready.ask.origin}`);
      if (outcome !== 'approved') {
        if (outcome !== 'declined') toast.error(approvalRefusalMessage(outcome) ?? 'Not approved');
        return reject();
      }
      const r = await ready.run();
      if (!r.ok) return reject(r.message);
      const answered = await wc.approveRequest(request.topic, request.id, r.result);
      if (!answered.ok) {
        // What was signed or sent is done: offered again, Approve would do it once more and
        // Reject would tell the dApp no. The person is told instead.
        wc.forgetRequest(request.topic, request.id);
        toast.error(undeliveredAnswerText(ready.ask.kind, r.result));
      }
    } finally {
      useDappApprovalStore.getState().end();
      setBusy(false);
    }
  };

  const { origin, unverified } = requestOrigin(request);
  return (
    <>
      <Modal open={!busy} onOpenChange={(o) => !o && !busy && reject()} title={`Request from ${visibleLine(request.peerName ?? 'a dApp')}`}>
        <div data-testid="wc-request" data-request-id={String(request.id)} className="flex flex-col gap-4">
          <OriginLine origin={origin} validation={unverified ? (request.validation === 'INVALID' ? 'INVALID' : 'UNKNOWN') : 'VALID'} />
          {shown.state === 'refused' ? (
            <p role="alert" className="text-[14px] text-error">
              {shown.message}
            </p>
          ) : null}
          {shown.state === 'reading' ? <p className="text-[14px] text-text-secondary">Reading the request…</p> : null}
          {ready ? (
            <div className="max-h-[22rem] overflow-auto">
              <ReadingView reading={ready.ask.reading} />
            </div>
          ) : null}
          {ready ? <RiskConsent reading={ready.ask.reading} checked={consent} onChange={setConsent} /> : null}
          <div className="flex gap-3">
            <Button variant="secondary" className="flex-1" onPress={() => reject(shown.state === 'refused' ? shown.message : 'User rejected')}>
              Reject
            </Button>
            <Button className="flex-1" disabled={!armed} onPress={() => void approve()}>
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
