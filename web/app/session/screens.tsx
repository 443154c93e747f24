import { useEffect, useRef, useState } from 'react';
import { Lock, ShieldCheck } from 'lucide-react';
import { PINEntry } from '../../core/ui/PINEntry';
import { Button } from '../../core/ui/Button';
import { describeThrown } from '../../core/shared/text';
import { useLockedUntil, useUnlockRefusal, wipeAllLocalSecrets, WipeNotConfirmedError } from '../../onboarding-settings/authGuard';
import { lockoutText } from '../../core/errors/refusals';

/** Milliseconds left until `until`, moving once a second while there are any. */
function useMsLeft(until: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (until === null || until <= Date.now()) return;
    const timer = setInterval(() => {
      const t = Date.now();
      setNow(t);
      if (t >= until) clearInterval(timer);
    }, 1000);
    return () => clearInterval(timer);
  }, [until]);
  return until === null ? 0 : Math.max(0, until - now);
}
import { PRODUCT_MARK } from '../../core/ui/logos';

/** Erases every local wallet and secret, then reloads the page. */
export async function resetWalletAfterForgottenPin(): Promise<void> {
  await wipeAllLocalSecrets();
  window.location.reload();
}

function FullScreenCard({ children, testId }: { children: React.ReactNode; testId: string }) {
  return (
    <div data-testid={testId} className="fixed inset-0 z-40 flex items-center justify-center bg-bg px-6">
      <div className="w-full max-w-[400px] rounded-[20px] border border-border bg-surface p-8 shadow-2xl shadow-black/30">{children}</div>
    </div>
  );
}

function Mark({ icon }: { icon: 'lock' | 'shield' }) {
  const Icon = icon === 'lock' ? Lock : ShieldCheck;
  return (
    <div className="mx-auto mb-5 flex h-14 w-14 items-center justify-center rounded-2xl bg-primary-light">
      {PRODUCT_MARK && icon === 'shield' ? <img src={PRODUCT_MARK} alt="" className="h-9 w-9" /> : <Icon size={26} className="text-primary-text" />}
    </div>
  );
}

export function LockScreen({
  biometricsEnabled,
  onUnlockPin,
  onUnlockBiometric,
  onForgotPin,
}: {
  biometricsEnabled: boolean;
  onUnlockPin(pin: string): Promise<boolean> | boolean;
  onUnlockBiometric(): Promise<boolean> | boolean;
  onForgotPin(): Promise<void>;
}) {
  const [mode, setMode] = useState<'pin' | 'reset'>('pin');
  const [error, setError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const triedBiometric = useRef(false);
  const unlockRefusal = useUnlockRefusal();
  const pauseLeft = useMsLeft(useLockedUntil());

  useEffect(() => {
    if (biometricsEnabled && !triedBiometric.current) {
      triedBiometric.current = true;
      void onUnlockBiometric();
    }
  }, [biometricsEnabled, onUnlockBiometric]);

  if (mode === 'reset') {
    const onDelete = async () => {
      setDeleting(true);
      setError(null);
      try {
        await onForgotPin();
      } catch (e) {
        setError(e instanceof WipeNotConfirmedError ? e.message : describeThrown(e, 'Reset failed.', 'wallet_reset'));
        setDeleting(false);
      }
    };
    return (
      <FullScreenCard testId="lock-screen-reset">
        <h1 className="text-center text-[22px] leading-[28px] font-bold text-text">Reset this wallet?</h1>
        <p className="mt-3 text-center text-[15px] leading-[20px] text-text-secondary">
          Your PIN encrypts the wallet keys stored on this computer and cannot be recovered. Resetting deletes every wallet from this device. You can then
          recover them on the welcome page with their backup phrases — without a backup phrase, the funds in that wallet are lost.
        </p>
        {error ? (
          <p role="alert" className="mt-4 rounded-xl bg-error/10 px-3 py-2 text-[13px] leading-[18px] text-error">
            {error}
          </p>
        ) : null}
        <div className="mt-6 flex flex-col gap-3">
          <Button variant="danger" size="lg" disabled={deleting} onPress={() => void onDelete()}>
            {deleting ? 'Deleting…' : 'Delete wallets and start over'}
          </Button>
          <Button variant="ghost" size="lg" disabled={deleting} onPress={() => setMode('pin')}>
            Back
          </Button>
        </div>
      </FullScreenCard>
    );
  }

  return (
    <FullScreenCard testId="lock-screen">
      <Mark icon="lock" />
      <h1 className="mb-6 text-center text-[22px] leading-[28px] font-bold text-text">Wallet Locked</h1>
      <PINEntry
        mode="verify"
        error={pauseLeft > 0 ? lockoutText(pauseLeft) : unlockRefusal}
        disabled={pauseLeft > 0}
        onSuccess={(pin) => onUnlockPin(pin)}
        onCancel={biometricsEnabled ? () => void onUnlockBiometric() : undefined}
      />
      <div className="mt-4 flex items-center justify-center gap-6">
        {biometricsEnabled ? (
          <button type="button" className="text-[14px] font-medium text-primary-text hover:underline" onClick={() => void onUnlockBiometric()}>
            Use biometric
          </button>
        ) : null}
        <button type="button" className="text-[14px] font-medium text-text-secondary hover:text-text" onClick={() => setMode('reset')}>
          Forgot PIN?
        </button>
      </div>
    </FullScreenCard>
  );
}

export function PinSetupScreen({ onComplete }: { onComplete(pin: string): Promise<void> }) {
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  return (
    <FullScreenCard testId="pin-setup">
      <Mark icon="shield" />
      <h1 className="text-center text-[22px] leading-[28px] font-bold text-text">Set up a PIN</h1>
      <p className="mb-6 mt-3 text-center text-[15px] leading-[20px] text-text-secondary">
        This version encrypts your wallet keys with your PIN. Choose a 6-digit PIN — you will need it every time you open the app. If you forget it, the only
        way back in is your backup phrase.
      </p>
      <PINEntry
        mode="set-confirmed"
        error={error}
        onSuccess={async (pin) => {
          if (running.current) return;
          running.current = true;
          setError(null);
          try {
            await onComplete(pin);
          } catch (e) {
            setError(describeThrown(e, 'Could not set up the PIN.', 'pin_setup.create_vault'));
          } finally {
            running.current = false;
          }
        }}
      />
    </FullScreenCard>
  );
}
