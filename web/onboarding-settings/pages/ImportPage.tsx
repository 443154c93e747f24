import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../../core/ui/Button';
import { describeThrown } from '../../core/shared/text';
import { checkPhrase } from '../phrase';
import { setScreenShield, startDraft } from '../onboardingDraft';
import { findWalletWithPhrase } from '../walletAddresses';
import { type WalletRecord } from '../../core/stores/walletStore';
import { switchActiveWalletAtomic } from '../walletSwitch';
import { continueAfterPhrase } from './ConfirmPage';
import { ErrorNote, OnboardingFrame, useFlowStart } from './OnboardingFrame';

/** Typed words, checked word by word, then stored like a created wallet. */
export function ImportForm({ testId, title, lead }: { testId: string; title: string; lead: string }) {
  const navigate = useNavigate();
  const start = useFlowStart();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [existing, setExisting] = useState<WalletRecord | null>(null);

  // The words are typed here: the window stays out of screen captures while the form is open.
  useEffect(() => {
    void setScreenShield(true);
    return () => void setScreenShield(false);
  }, []);

  const onImport = async () => {
    const check = checkPhrase(text);
    if (!check.ok) {
      setError(check.message);
      return;
    }
    setBusy(true);
    setError(null);
    setExisting(null);
    try {
      // A phrase that is already a wallet here is not added a second time.
      const same = await findWalletWithPhrase(check.words);
      if (same) {
        setExisting(same);
        setBusy(false);
        return;
      }
      await startDraft(check.words.join(' '), true);
      await continueAfterPhrase(navigate);
      // Emptied only once the wallet is on its way: a failed step leaves the words for another try.
      setText('');
    } catch (e) {
      setError(describeThrown(e, 'Could not import the wallet.', 'onboarding.import'));
      setBusy(false);
    }
  };

  return (
    <OnboardingFrame testId={testId} title={title} back={start} lead={lead}>
      <label htmlFor="import-phrase" className="mb-2 block text-[14px] font-semibold text-text">
        Recovery phrase
      </label>
      <textarea
        id="import-phrase"
        data-testid="import-phrase"
        rows={4}
        value={text}
        spellCheck={false}
        autoComplete="off"
        autoCapitalize="off"
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
          setExisting(null);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            void onImport();
          }
        }}
        className="w-full resize-none rounded-xl border border-border bg-bg-secondary p-3 font-mono text-[14px] leading-[20px] text-text focus:border-primary focus:outline-none"
        placeholder="word1 word2 word3 …"
      />
      <ErrorNote text={error} reserve={existing === null} />
      {existing ? (
        <div role="status" data-testid="import-duplicate" className="mt-4 rounded-xl bg-surface-elevated px-3 py-3 text-[13px] leading-[18px] text-text">
          <p>This recovery phrase is already in Qarn as the wallet "{existing.name}".</p>
          <div className="mt-3">
            <Button
              size="sm"
              onPress={() => {
                setText('');
                void switchActiveWalletAtomic(existing.id).then((r) => {
                  if (r.ok) void navigate('/');
                  else setError(r.reason);
                });
              }}
            >
              Switch to {existing.name}
            </Button>
          </div>
        </div>
      ) : null}
      <div className="mt-6">
        <Button size="lg" disabled={busy || text.trim() === ''} onPress={() => void onImport()}>
          {busy ? 'Importing…' : 'Import wallet'}
        </Button>
      </div>
    </OnboardingFrame>
  );
}

export function ImportPage() {
  return <ImportForm testId="import-page" title="Import a wallet" lead="Type your 12, 15, 18, 21 or 24 words, separated by spaces." />;
}

/** Restoring after every local wallet was erased: the same form, worded for it. */
export function RecoverPage() {
  return <ImportForm testId="recover-page" title="Recover a wallet" lead="Type the recovery phrase of the wallet you want back on this computer." />;
}
