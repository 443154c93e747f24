import { useRef, useState } from 'react';
import { isEvmNetwork } from '../chains/registry';
import { loadAdapter } from '../chains/lazyAdapter';
import { getAdapter } from '../chains/chainAdapterFactory';
import { getContainer } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { Modal } from '../core/ui/Modal';
import { Button } from '../core/ui/Button';
import { approvalRefusalMessage, useTransactionApproval } from '../signing/useTransactionApproval';
import { withSigningPermit } from '../signing/withSigningPermit';
import { walletAddressOn } from './activity';
import { nftStandard, planNftSend, sendPlannedNft, type NftAdapter, type NftSendPlan } from './nftSend';
import type { Nft } from './nftService';
import { openExternal } from './openExternal';

/*
 * Sending one NFT from the NFT page: the recipient (checked as in Send) and,
 * for an ERC-1155 holding, how many; then the lines the permit will show, the
 * PIN, the native "nft" permit, and the outcome as it is.
 */

type Step =
  | { kind: 'form'; problem: string | null }
  | { kind: 'review'; plan: Extract<NftSendPlan, { ok: true }>; from: string }
  | { kind: 'busy'; text: string }
  | { kind: 'done'; text: string; explorerUrl?: string };

export function canSendNft(nft: Nft): boolean {
  return nft.networkId === 'solana' || (isEvmNetwork(nft.networkId) && nftStandard(nft) !== null);
}

export function NftSendDialog({ nft, open, onOpenChange }: { nft: Nft; open: boolean; onOpenChange(open: boolean): void }) {
  const [to, setTo] = useState('');
  const [amount, setAmount] = useState('1');
  const [step, setStep] = useState<Step>({ kind: 'form', problem: null });
  const approval = useTransactionApproval();
  const running = useRef(false);
  const multiple = nftStandard(nft) === 'erc1155';

  const review = async () => {
    if (running.current) return;
    running.current = true;
    setStep({ kind: 'busy', text: 'Preparing the transfer…' });
    try {
      const from = await walletAddressOn(nft.networkId, getContainer().signer);
      const adapter = (await loadAdapter(nft.networkId)) as unknown as NftAdapter;
      const count = /^\d{1,9}$/.test(amount.trim()) ? BigInt(amount.trim()) : 0n;
      const plan = await planNftSend(adapter, { nft, from, to, ...(multiple ? { amount: count } : {}) });
      setStep(plan.ok ? { kind: 'review', plan, from } : { kind: 'form', problem: plan.reason });
    } catch (e) {
      setStep({ kind: 'form', problem: `The transfer couldn't be prepared: ${e instanceof Error ? e.message : String(e)}` });
    } finally {
      running.current = false;
    }
  };

  const send = async (plan: Extract<NftSendPlan, { ok: true }>, from: string) => {
    if (running.current) return;
    running.current = true;
    const walletId = useWalletStore.getState().activeWalletId;
    try {
      setStep({ kind: 'busy', text: 'Waiting for your PIN…' });
      const answer = await approval.approve('Confirm NFT transfer', () => useWalletStore.getState().activeWalletId === walletId);
      if (answer !== 'approved') {
        setStep({ kind: 'form', problem: approvalRefusalMessage(answer) });
        return;
      }
      setStep({ kind: 'busy', text: 'Confirm in the dialog…' });
      const outcome = await sendPlannedNft({ nft, from, to: plan.to, amount: plan.amount }, plan, {
        adapter: getAdapter(nft.networkId),
        signer: getContainer().signer,
        withPermit: (ask, s) => withSigningPermit(ask, s),
      });
      if (outcome.kind === 'sent') {
        setStep({
          kind: 'done',
          text: outcome.unconfirmed ? 'Sent, not confirmed yet. Check Activity before sending again.' : 'Sent. The transfer is listed in Activity.',
          explorerUrl: outcome.explorerUrl,
        });
      } else if (outcome.kind === 'refused') {
        setStep({ kind: 'form', problem: outcome.message });
      } else {
        setStep({ kind: 'done', text: `${outcome.model.title}. ${outcome.model.body}` });
      }
    } catch (e) {
      setStep({ kind: 'form', problem: `The transfer stopped unexpectedly: ${e instanceof Error ? e.message : String(e)}` });
    } finally {
      running.current = false;
    }
  };

  const close = (next: boolean) => {
    if (!next) {
      setStep({ kind: 'form', problem: null });
      setTo('');
      setAmount('1');
    }
    onOpenChange(next);
  };

  return (
    <Modal open={open} onOpenChange={close} title={`Send ${nft.name}`}>
      <div className="flex flex-col gap-3" data-testid="nft-send-dialog">
        {step.kind === 'form' || step.kind === 'busy' ? (
          <>
            <label className="flex flex-col gap-1 text-[14px] text-text-secondary">
              Recipient
              <input
                data-testid="nft-send-recipient"
                value={to}
                spellCheck={false}
                autoComplete="off"
                disabled={step.kind === 'busy'}
                onChange={(e) => setTo(e.target.value)}
                className="h-11 rounded-xl border border-border bg-surface-elevated px-3 font-mono text-[14px] text-text"
              />
            </label>
            {multiple ? (
              <label className="flex flex-col gap-1 text-[14px] text-text-secondary">
                How many (you hold {nft.amount})
                <input
                  data-testid="nft-send-amount"
                  inputMode="numeric"
                  value={amount}
                  disabled={step.kind === 'busy'}
                  onChange={(e) => setAmount(e.target.value)}
                  className="h-11 rounded-xl border border-border bg-surface-elevated px-3 text-[14px] text-text"
                />
              </label>
            ) : null}
            {step.kind === 'form' && step.problem ? (
              <p role="alert" className="text-[13px] text-error" data-testid="nft-send-problem">
                {step.problem}
              </p>
            ) : null}
            {step.kind === 'busy' ? <p className="text-[13px] text-text-secondary">{step.text}</p> : null}
            <Button disabled={step.kind === 'busy' || to.trim() === ''} onPress={() => void review()}>
              Review
            </Button>
          </>
        ) : step.kind === 'review' ? (
          <>
            <ul className="flex flex-col gap-1 rounded-xl bg-surface-elevated p-3 text-[13px] text-text" data-testid="nft-send-summary">
              {step.plan.summary.slice(1).map((l) => (
                <li key={l} className="break-all">
                  {l}
                </li>
              ))}
            </ul>
            <Button onPress={() => void send(step.plan, step.from)}>Send</Button>
            <Button variant="outline" onPress={() => setStep({ kind: 'form', problem: null })}>
              Back
            </Button>
          </>
        ) : (
          <>
            <p role="status" className="text-[14px] text-text" data-testid="nft-send-outcome">
              {step.text}
            </p>
            {step.explorerUrl ? (
              <Button variant="outline" onPress={() => void openExternal(step.explorerUrl!)}>
                View on explorer
              </Button>
            ) : null}
            <Button onPress={() => close(false)}>Done</Button>
          </>
        )}
      </div>
    </Modal>
  );
}
