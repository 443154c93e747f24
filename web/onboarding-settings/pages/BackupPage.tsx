import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { PINEntry } from '../../core/ui/PINEntry';
import { Button } from '../../core/ui/Button';
import { callCommand } from '../../core/platform/commands';
import { describeThrown } from '../../core/shared/text';
import { useWalletStore } from '../../core/stores/walletStore';
import { passTamperCheck } from '../../core/session/tamperWarning';
import { setScreenShield } from '../onboardingDraft';
import { confirmRefusalText, kindOf, pinRefusalText } from '../../core/errors/refusals';
import { ErrorNote, OnboardingFrame, WordGrid } from './OnboardingFrame';

/**
 * Shows the active wallet's recovery phrase again: the PIN, the debugger
 * warning when a debugger is attached, then a native confirmation the page
 * cannot answer, then the words under the screen shield.
 */
export function BackupPage() {
  const navigate = useNavigate();
  const walletId = useWalletStore((s) => s.activeWalletId);
  const [words, setWords] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A confirmation the person cancelled is their choice, not a failure: said plainly, not in red.
  const [cancelled, setCancelled] = useState(false);

  useEffect(() => {
    if (!words) return;
    void setScreenShield(true);
    return () => void setScreenShield(false);
  }, [words]);

  const reveal = async (pin: string): Promise<boolean> => {
    if (!walletId) {
      setError('No wallet is active.');
      return false;
    }
    setError(null);
    setCancelled(false);
    if (!(await passTamperCheck('reveal'))) {
      setError('The phrase was not shown.');
      return false;
    }
    try {
      const phrase = await callCommand('backup_reveal_mnemonic', { walletId, pin });
      setWords(phrase.split(' '));
      return true;
    } catch (e) {
      if (kindOf(e) === 'declined') {
        setCancelled(true);
        return false;
      }
      setError(
        pinRefusalText(e) ?? confirmRefusalText(e, 'The phrase was not shown') ?? describeThrown(e, 'Could not show the recovery phrase.', 'backup.reveal'),
      );
      return false;
    }
  };

  return (
    <OnboardingFrame
      testId="backup-page"
      title="Back up your phrase"
      back="/settings/security"
      lead={
        words
          ? 'Write these words down in order and keep them offline. Never type them into a website.'
          : 'Enter your PIN, then confirm in the window Qarn opens, to see the recovery phrase of this wallet.'
      }
    >
      {words ? (
        <>
          <WordGrid words={words} />
          <div className="mt-6">
            <Button
              size="lg"
              onPress={() => {
                setWords(null);
                void navigate('/settings/security');
              }}
            >
              Done
            </Button>
          </div>
        </>
      ) : (
        <>
          <PINEntry mode="verify" error={null} onSuccess={reveal} onCancel={() => void navigate('/settings/security')} />
          {cancelled ? (
            <p role="status" data-testid="backup-cancelled" className="mt-4 text-[13px] leading-[18px] text-text-secondary">
              The phrase was not shown because you cancelled the confirmation. Enter your PIN to try again.
            </p>
          ) : null}
          <ErrorNote text={error} />
        </>
      )}
    </OnboardingFrame>
  );
}
