import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { PINEntry } from '../../core/ui/PINEntry';
import { describeThrown } from '../../core/shared/text';
import { finishDraft, FINISH_STEPS } from '../onboardingDraft';
import { Loader2 } from 'lucide-react';
import { ErrorNote, OnboardingFrame, useFlowStart } from './OnboardingFrame';

/** The PIN of a new installation: it creates the vault, then the wallet is stored under it. */
export function SecurityPage() {
  const navigate = useNavigate();
  const start = useFlowStart();
  const [error, setError] = useState<string | null>(null);
  const [step, setStep] = useState<string | null>(null);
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
          setStep(FINISH_STEPS.vault);
          try {
            await finishDraft(pin, setStep);
            setStep('Opening your dashboard…');
            await navigate('/');
          } catch (e) {
            setStep(null);
            setError(describeThrown(e, 'Could not secure the wallet.', 'onboarding.pin'));
          } finally {
            running.current = false;
          }
        }}
      />
      {/* From the last digit to the dashboard the line says what is happening; its space is kept so nothing moves. */}
      <p role="status" data-testid="onboarding-progress" className="mt-4 flex min-h-[18px] items-center gap-2 text-[13px] leading-[18px] text-text-secondary">
        {step ? <Loader2 size={14} className="shrink-0 animate-spin" aria-hidden /> : null}
        {step}
      </p>
      <ErrorNote text={error} reserve />
    </OnboardingFrame>
  );
}
