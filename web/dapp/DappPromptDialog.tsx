import { useEffect, useRef, useState } from 'react';
import { Modal } from '../core/ui/Modal';
import { approvalRefusalMessage, useTransactionApproval } from '../signing/useTransactionApproval';
import { Button } from '../core/ui/Button';
import { waitForSigningPace } from '../signing/signingPace';
import { networkName } from '../chains/registry';
import { assertNever } from '../core/errors/assertNever';
import { useDappPromptStore, type DappPrompt } from './dappRuntime';
import { ReadingView, RiskConsent } from './ReadingView';

/*
 * The questions dApp pages cause: connecting a site to the active wallet, and
 * approving a signature or a transaction (followed by the PIN; the native
 * permit dialog comes after). Each names the origin the native core committed
 * for the page, never a name the page chose.
 */

const APPROVE_TITLES = {
  personal_sign: 'Sign a message',
  typed_data: 'Sign typed data',
  transaction: 'Send a transaction',
  solana_message: 'Sign a Solana message',
  solana_transaction: 'Sign a Solana transaction',
} as const;

function ConnectPrompt({ prompt }: { prompt: Extract<DappPrompt, { kind: 'connect' }> }) {
  const settle = useDappPromptStore((s) => s.settle);
  return (
    <Modal open onOpenChange={(o) => !o && settle(prompt.id, false)} title="Connect this site?" description={prompt.origin}>
      <div data-testid="dapp-connect-prompt" className="flex flex-col gap-4">
        <p className="text-[15px] leading-[20px] text-text-secondary">
          <span className="font-semibold text-text">{prompt.origin}</span> will see the address of this wallet and can ask you to sign. It cannot move anything
          without your approval.
        </p>
        <div className="flex gap-3">
          <Button variant="secondary" className="flex-1" onPress={() => settle(prompt.id, false)}>
            Reject
          </Button>
          <Button className="flex-1" onPress={() => settle(prompt.id, true)}>
            Connect
          </Button>
        </div>
      </div>
    </Modal>
  );
}

function ApprovePrompt({ prompt }: { prompt: Extract<DappPrompt, { kind: 'approve' }> }) {
  const settle = useDappPromptStore((s) => s.settle);
  const approval = useTransactionApproval();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pacing, setPacing] = useState<number | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const [consent, setConsent] = useState(false);
  const { ask } = prompt;
  const title = APPROVE_TITLES[ask.kind];
  const armed = ask.reading.rank !== 'risky' || consent;

  const onApprove = async () => {
    if (!armed) return;
    setError(null);
    // The native core spaces signature requests; the wait is over before the PIN, never after it.
    await waitForSigningPace((ms) => alive.current && setPacing(Math.ceil(ms / 1000)));
    if (!alive.current) return;
    setPacing(null);
    setBusy(true);
    const outcome = await approval.approve(`${title} for ${ask.origin}`);
    setBusy(false);
    if (outcome === 'approved') return settle(prompt.id, true);
    if (outcome === 'declined') return settle(prompt.id, false);
    setError(approvalRefusalMessage(outcome));
  };

  return (
    <>
      <Modal open={!busy} onOpenChange={(o) => !o && !busy && settle(prompt.id, false)} title={title} description={ask.origin}>
        <div data-testid="dapp-approve-prompt" className="flex flex-col gap-4">
          <p className="text-[13px] leading-[18px] text-text-secondary">
            Requested by <span className="font-semibold text-text">{ask.origin}</span> for {ask.address}
          </p>
          <div className="max-h-[24rem] overflow-auto">
            <ReadingView reading={ask.reading} />
          </div>
          {pacing !== null ? (
            <p data-testid="dapp-signing-pace" className="text-[13px] leading-[18px] text-text-secondary">
              Qarn spaces signatures a few seconds apart. This one goes ahead in {pacing} s.
            </p>
          ) : null}
          <RiskConsent reading={ask.reading} checked={consent} onChange={setConsent} />
          {error ? (
            <p role="alert" className="text-[13px] leading-[18px] text-error">
              {error}
            </p>
          ) : null}
          <div className="flex gap-3">
            <Button variant="secondary" className="flex-1" onPress={() => settle(prompt.id, false)}>
              Reject
            </Button>
            <Button className="flex-1" disabled={pacing !== null || !armed} onPress={() => void onApprove()}>
              {ask.kind === 'transaction' ? 'Send' : 'Sign'}
            </Button>
          </div>
        </div>
      </Modal>
      {approval.pinDialog}
    </>
  );
}

function WatchAssetPrompt({ prompt }: { prompt: Extract<DappPrompt, { kind: 'watch_asset' }> }) {
  const settle = useDappPromptStore((s) => s.settle);
  const { token } = prompt;
  return (
    <Modal open onOpenChange={(o) => !o && settle(prompt.id, false)} title="Add this token?" description={prompt.origin}>
      <div data-testid="dapp-watch-asset-prompt" className="flex flex-col gap-4">
        <p className="text-[15px] leading-[20px] text-text-secondary">
          <span className="font-semibold text-text">{prompt.origin}</span> asks to add {token.name} ({token.symbol}, {token.decimals} decimals) on{' '}
          {networkName(token.networkId)}, as its contract describes it.
        </p>
        {prompt.warnings.map((w) => (
          <p key={w} role="alert" className="rounded-xl bg-error/10 px-3 py-2 text-[13px] text-error" data-testid="dapp-watch-asset-warning">
            {w}
          </p>
        ))}
        <p className="break-all text-[13px] leading-[18px] text-text-secondary">{token.contractAddress}</p>
        <div className="flex gap-3">
          <Button variant="secondary" className="flex-1" onPress={() => settle(prompt.id, false)}>
            Reject
          </Button>
          <Button className="flex-1" onPress={() => settle(prompt.id, true)}>
            Add token
          </Button>
        </div>
      </div>
    </Modal>
  );
}

/** The first waiting prompt, if any. */
export function DappPromptDialog() {
  const first = useDappPromptStore((s) => s.queue[0]);
  if (!first) return null;
  switch (first.kind) {
    case 'connect':
      return <ConnectPrompt key={first.id} prompt={first} />;
    case 'approve':
      return <ApprovePrompt key={first.id} prompt={first} />;
    case 'watch_asset':
      return <WatchAssetPrompt key={first.id} prompt={first} />;
    default:
      return assertNever(first);
  }
}
