import { useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { getContainer } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { getAdapter } from '../chains/chainAdapterFactory';
import { networkName } from '../chains/registry';
import { Button } from '../core/ui/Button';
import { approvalRefusalMessage, useTransactionApproval } from '../signing/useTransactionApproval';
import { withSigningPermit } from '../signing/withSigningPermit';
import {
  memoLabel,
  resendSigned,
  sendPermitSummary,
  sendSignatureCount,
  signAndSend,
  signedDestinationTag,
  signedEnergyFeeLimit,
  signedMemoKind,
  signedTokenTransferFee,
  transferFeeText,
  type SendOutcome,
} from './sendFlow';
import { useSendStore, type SendDraft } from './sendStore';
import { recordSend } from './recordSend';
import { GaslessOption } from './GaslessOption';
import { quoteSponsored, sendSponsoredQuote, type SponsoredInput, type SponsoredQuote } from './sponsoredSend';
import { toRaw } from './sendMath';
import { loadAdapter } from '../chains/lazyAdapter';
import type { EvmAdapter } from '../chains/evm/adapter';
import type { TronAdapter } from '../chains/tron/tronAdapter';
import { Card, Rows, SendFrame } from './SendFrame';
import { visibleLine } from '../safety/visibleText';

/*
 * The last look before a send: what goes where, the fee and the total. The
 * PIN and the native signing permit follow; the outcome is told as it is,
 * and bytes that did not leave can be sent again unchanged.
 */

type Shown =
  | { kind: 'idle' }
  | { kind: 'busy'; step: string }
  | { kind: 'note'; text: string }
  | { kind: 'failed'; outcome: Extract<SendOutcome, { kind: 'failed' }> };

/** Why a send with a memo or payment-link references is not offered gas-less. */
export const GASLESS_NO_EXTRAS = 'A gas-less send cannot carry the memo or payment references above, so it is not offered for this payment.';

export function SendConfirmPage() {
  const navigate = useNavigate();
  const draft = useSendStore((s) => s.draft);
  const signedIds = useSendStore((s) => s.signed);
  const unsent = useSendStore((s) => s.unsent);
  const activeWalletId = useWalletStore((s) => s.activeWalletId);
  const approval = useTransactionApproval();
  const [shown, setShown] = useState<Shown>({ kind: 'idle' });
  const [gasless, setGasless] = useState<{ draftId: string; quote: SponsoredQuote } | null>(null);
  const running = useRef(false);

  if (!draft) {
    return (
      <SendFrame title="Confirm send" testId="send-confirm-page" back="/wallet/send">
        {shown.kind === 'failed' ? (
          <FailedCard outcome={shown.outcome} />
        ) : shown.kind === 'note' ? (
          <p role="alert" className="text-[14px] text-error" data-testid="send-confirm-note">
            {shown.text}
          </p>
        ) : (
          <p className="text-[15px] text-text-secondary">There is nothing to confirm. Start a send first.</p>
        )}
        <Link to="/wallet/send" className="text-[14px] font-medium text-primary-text hover:underline">
          Start a new send
        </Link>
        {approval.pinDialog}
      </SendFrame>
    );
  }

  const alreadySigned = signedIds.has(draft.id);
  const walletMoved = draft.walletId !== activeWalletId;

  const finish = (d: SendDraft, o: SendOutcome) => {
    const store = useSendStore.getState();
    if (o.kind === 'sent') {
      const result = {
        networkId: d.networkId,
        symbol: d.symbol,
        amount: d.amount,
        to: d.to,
        txHash: o.txHash,
        explorerUrl: o.explorerUrl,
        unconfirmed: o.unconfirmed,
      };
      void recordSend(ownSendOf(d, o.txHash, o.explorerUrl, d.fee));
      store.finish(result);
      navigate('/wallet/send/success', { replace: true, state: result });
      return;
    }
    if (o.kind === 'refused') {
      setShown({ kind: 'note', text: o.message });
      return;
    }
    if (o.error.details.outcome !== null) store.markSigned(d.id);
    if (o.resend) store.setUnsent({ draftId: d.id, signed: o.resend, error: o.error });
    else store.setUnsent(null);
    if (o.reset) store.clear();
    setShown({ kind: 'failed', outcome: o });
  };

  const confirm = async () => {
    const unsigned = draft.unsigned;
    if (running.current || alreadySigned || walletMoved || !unsigned) return;
    running.current = true;
    const d = draft;
    try {
      setShown({ kind: 'busy', step: 'Waiting for your PIN…' });
      const answer = await approval.approve('Confirm send', () => useSendStore.getState().draft?.id === d.id);
      if (answer !== 'approved') {
        const text = approvalRefusalMessage(answer);
        setShown(text ? { kind: 'note', text } : { kind: 'idle' });
        return;
      }
      if (useSendStore.getState().draft?.id !== d.id || useWalletStore.getState().activeWalletId !== d.walletId) {
        setShown({ kind: 'note', text: 'This wallet changed while you were confirming. Start again.' });
        return;
      }
      setShown({ kind: 'busy', step: 'Confirm in the dialog…' });
      const outcome = await signAndSend(
        {
          networkId: d.networkId,
          unsigned,
          kind: 'send',
          signatures: sendSignatureCount(d.networkId, unsigned),
          summary: sendPermitSummary({
            networkId: d.networkId,
            symbol: d.symbol,
            amount: d.amount,
            to: d.to,
            memo: d.memo,
            memoKind: signedMemoKind(unsigned),
            tag: signedDestinationTag(unsigned),
            feeLimit: signedEnergyFeeLimit(unsigned),
            transferFee: signedTokenTransferFee(unsigned),
            fee: d.fee,
            feeSymbol: d.feeSymbol,
          }),
        },
        { adapter: getAdapter(d.networkId), signer: getContainer().signer, withPermit: (ask, step) => withSigningPermit(ask, step) },
      );
      finish(d, outcome);
    } catch (e) {
      setShown({ kind: 'note', text: `The send stopped unexpectedly: ${e instanceof Error ? e.message : String(e)}` });
    } finally {
      running.current = false;
    }
  };

  const resend = async () => {
    if (running.current || !unsent || unsent.draftId !== draft.id) return;
    running.current = true;
    try {
      setShown({ kind: 'busy', step: 'Sending again…' });
      finish(draft, await resendSigned(getAdapter(draft.networkId), unsent.signed, unsent.error));
    } finally {
      running.current = false;
    }
  };

  // A sponsored transaction carries the transfer alone: a memo or a payment link's
  // references, shown above, would be left out of what is signed.
  const carriesExtras = draft.memo !== '' || (draft.linkExtras?.references.length ?? 0) > 0;
  // EVM tokens go through a permit; on Solana any coin or token, the sponsor paying as the fee payer.
  const gaslessRoad = !carriesExtras && (draft.networkId === 'solana' || !!draft.contractAddress);
  const sponsoredInput = (d: SendDraft): SponsoredInput => ({
    networkId: d.networkId,
    token: d.contractAddress ?? '',
    symbol: d.symbol,
    decimals: d.decimals,
    from: d.from,
    to: d.to,
    amountRaw: toRaw(d.amount, d.decimals) ?? 0n,
    amount: d.amount,
  });

  // The sponsor's fee is asked and checked first, and shown before the PIN.
  const sponsoredQuote = async () => {
    if (running.current || alreadySigned || walletMoved || !gaslessRoad) return;
    running.current = true;
    const d = draft;
    try {
      setShown({ kind: 'busy', step: 'Asking the sponsor for its fee…' });
      const q = await quoteSponsored(sponsoredInput(d), { tron: () => loadAdapter<TronAdapter>('tron') });
      if (q.kind === 'quoted') {
        setGasless({ draftId: d.id, quote: q.quote });
        setShown({ kind: 'idle' });
      } else {
        setGasless(null);
        setShown({ kind: 'note', text: q.message });
      }
    } catch (e) {
      setShown({ kind: 'note', text: `The sponsor's fee could not be asked, and nothing was signed: ${e instanceof Error ? e.message : String(e)}` });
    } finally {
      running.current = false;
    }
  };

  const sponsored = async () => {
    const quoted = gasless;
    if (running.current || alreadySigned || walletMoved || !gaslessRoad || !quoted || quoted.draftId !== draft.id) return;
    running.current = true;
    const d = draft;
    try {
      setShown({ kind: 'busy', step: 'Waiting for your PIN…' });
      const answer = await approval.approve('Confirm gas-less send', () => useSendStore.getState().draft?.id === d.id);
      if (answer !== 'approved') {
        const text = approvalRefusalMessage(answer);
        setShown(text ? { kind: 'note', text } : { kind: 'idle' });
        return;
      }
      setShown({ kind: 'busy', step: 'Confirm in the dialog…' });
      setGasless(null);
      const o = await sendSponsoredQuote(sponsoredInput(d), quoted.quote, {
        call: async (to, data) => String(await (await loadAdapter<EvmAdapter>(d.networkId)).rpc('eth_call', [{ to, data }, 'latest'])),
        evm: () => loadAdapter<EvmAdapter>(d.networkId),
        tron: () => loadAdapter<TronAdapter>('tron'),
        signer: getContainer().signer,
        withPermit: (ask, step) => withSigningPermit(ask, step),
      });
      const store = useSendStore.getState();
      if (o.kind === 'sent') {
        const result = {
          networkId: d.networkId,
          symbol: d.symbol,
          amount: d.amount,
          to: d.to,
          txHash: o.txHash,
          explorerUrl: o.explorerUrl,
          unconfirmed: false,
        };
        void recordSend(ownSendOf(d, o.txHash, o.explorerUrl));
        store.finish(result);
        navigate('/wallet/send/success', { replace: true, state: result });
        return;
      }
      if (o.kind === 'unknown') {
        // The sponsor may hold the permit and send it: this payment must not be offered again.
        store.markSigned(d.id);
        store.clear();
      }
      setShown({ kind: 'note', text: o.message });
    } catch (e) {
      setShown({ kind: 'note', text: `The gas-less send stopped before anything was sent: ${e instanceof Error ? e.message : String(e)}` });
    } finally {
      running.current = false;
    }
  };

  const busy = shown.kind === 'busy';
  const tag = signedDestinationTag(draft.unsigned);
  const feeLimit = signedEnergyFeeLimit(draft.unsigned);
  const memoKind = signedMemoKind(draft.unsigned);
  const transferFee = signedTokenTransferFee(draft.unsigned);
  return (
    <SendFrame title="Confirm send" testId="send-confirm-page" back={busy ? null : `/wallet/send/${draft.tokenId}`}>
      <Card testId="send-confirm-summary">
        <Rows
          rows={[
            ['Send', `${draft.amount} ${draft.symbol}`, 'confirm-amount'],
            ['Network', networkName(draft.networkId)],
            ['To', draft.to, 'confirm-to'],
            ...(draft.memo ? ([[memoLabel(memoKind), visibleLine(draft.memo), 'confirm-memo']] as [string, string, string][]) : []),
            ...(tag !== null && draft.memo !== String(tag) ? ([['Destination tag', String(tag), 'confirm-tag']] as [string, string, string][]) : []),
            ...(transferFee
              ? ([['Token transfer fee', transferFeeText(transferFee, draft.symbol), 'confirm-transfer-fee']] as [string, string, string][])
              : []),
            ['Network fee', `${draft.fee} ${draft.feeSymbol}`, 'confirm-fee'],
            ...(feeLimit ? ([['Energy fee limit', `at most ${feeLimit} TRX`, 'confirm-fee-limit']] as [string, string, string][]) : []),
            [
              'Total',
              draft.total !== null ? `${draft.total} ${draft.symbol}` : `${draft.amount} ${draft.symbol} + ${draft.fee} ${draft.feeSymbol}`,
              'confirm-total',
            ],
          ]}
        />
      </Card>
      {draft.unsigned === null ? (
        <p role="status" className="text-[14px] text-text-secondary" data-testid="confirm-fee-coin-short">
          {`${sentence(draft.feeCoinShort ?? `This wallet has not enough ${draft.feeSymbol} for the network fee`)} ${
            gaslessRoad ? 'You can send it gas-less instead.' : GASLESS_NO_EXTRAS
          }`}
        </p>
      ) : carriesExtras && (draft.networkId === 'solana' || !!draft.contractAddress) ? (
        <p role="status" className="text-[14px] text-text-secondary" data-testid="confirm-gasless-no-extras">
          {GASLESS_NO_EXTRAS}
        </p>
      ) : null}
      {gaslessRoad ? (
        <GaslessOption
          networkId={draft.networkId}
          contractAddress={draft.contractAddress ?? null}
          symbol={draft.symbol}
          amount={draft.amount}
          disabled={busy || alreadySigned || walletMoved}
          quote={gasless && gasless.draftId === draft.id ? gasless.quote : null}
          onQuote={() => void sponsoredQuote()}
          onSend={() => void sponsored()}
        />
      ) : null}
      {walletMoved ? (
        <p role="alert" className="text-[14px] text-error">
          This send was prepared for another wallet. Start again.
        </p>
      ) : null}
      {shown.kind === 'note' ? (
        <p role="alert" className="text-[14px] text-error" data-testid="send-confirm-note">
          {shown.text}
        </p>
      ) : null}
      {shown.kind === 'failed' ? <FailedCard outcome={shown.outcome} /> : null}
      {unsent && unsent.draftId === draft.id ? (
        <Button size="lg" title="Send the same transaction again" disabled={busy} onPress={() => void resend()} />
      ) : alreadySigned ? (
        <Link
          to={`/wallet/send/${draft.tokenId}`}
          className="text-center text-[15px] font-medium text-primary-text hover:underline"
          data-testid="send-start-over"
        >
          Back to the form
        </Link>
      ) : (
        <Button
          size="lg"
          title={busy ? shown.step : 'Confirm and send'}
          disabled={busy || walletMoved || draft.unsigned === null}
          onPress={() => void confirm()}
        />
      )}
      {approval.pinDialog}
    </SendFrame>
  );
}

/** A reason as a sentence: with its closing stop. */
function sentence(text: string): string {
  const t = text.trim();
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

function ownSendOf(d: SendDraft, txHash: string, explorerUrl: string, fee?: string) {
  return {
    networkId: d.networkId,
    address: d.from,
    txHash,
    to: d.to,
    amount: d.amount,
    amountRaw: (toRaw(d.amount, d.decimals) ?? 0n).toString(),
    symbol: d.symbol,
    tokenId: d.tokenId,
    ...(d.contractAddress ? { contractAddress: d.contractAddress } : {}),
    ...(fee ? { fee } : {}),
    explorerUrl,
  };
}

function FailedCard({ outcome }: { outcome: Extract<SendOutcome, { kind: 'failed' }> }) {
  const m = outcome.model;
  return (
    <div role="alert" className="rounded-2xl border border-error/40 bg-error/10 p-5" data-testid="send-failed" data-outcome={m.kind}>
      <p className="text-[16px] font-semibold text-text" data-testid="send-failed-title">
        {m.title}
      </p>
      <p className="mt-1 text-[14px] text-text" data-testid="send-failed-body">
        {m.body}
      </p>
      {m.technical ? (
        <details className="mt-2 text-[12px] text-text-secondary">
          <summary>Technical details</summary>
          <pre className="whitespace-pre-wrap break-all">{m.technical}</pre>
        </details>
      ) : null}
    </div>
  );
}

export default SendConfirmPage;
