import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { PINEntry } from '../../signing/PINEntry';
import { describeThrown } from '../../core/shared/text';
import { finishDraft } from '../onboardingDraft';
import { ErrorNote, OnboardingFrame, useFlowStart } from './OnboardingFrame';

/** The PIN of a new installation: it creates the vault, then the wallet is stored under it. */
export function SecurityPage() {
  const navigate = useNavigate();
  const start = useFlowStart();
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  return (
    <OnboardingFrame
      testId="security-page"
      title="Secure your wallet"
      back={start}
      lead="Choose a 6-digit PIN. It encrypts your keys on this computer and you need it each time you open Qarn. If you forget it, only your recovery phrase brings the wallet back."
    >
      <PINEntry
        mode="set-confirmed"
        onSuccess={async (pin) => {
          if (running.current) return;
          running.current = true;
          setError(null);
          try {
            await finishDraft(pin);
            await navigate('/');
          } catch (e) {
            setError(describeThrown(e, 'Could not secure the wallet.', 'onboarding.pin'));
          } finally {
            running.current = false;
          }
        }}
      />
      <ErrorNote text={error} />
    </OnboardingFrame>
  );
}
