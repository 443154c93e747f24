import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../../core/ui/Button';
import { describeThrown } from '../../core/shared/text';
import { newRecoveryPhrase } from '../phrase';
import { readDraftPhrase, setScreenShield, startDraft, useDraftStore } from '../onboardingDraft';
import { ErrorNote, OnboardingFrame, WordGrid, useFlowStart } from './OnboardingFrame';

/** Generates a new phrase, keeps it in a temporary account and shows it with the screen shield on. */
export function CreatePage() {
  const navigate = useNavigate();
  const start = useFlowStart();
  const [words, setWords] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    let cancelled = false;
    void setScreenShield(true);
    (async () => {
      const d = useDraftStore.getState().draft;
      // Coming back from the quiz shows the same phrase again.
      const phrase = d && !d.isImported ? await readDraftPhrase() : newRecoveryPhrase(12);
      if (!d || d.isImported) await startDraft(phrase, false);
      if (!cancelled) setWords(phrase.split(' '));
    })().catch((e: unknown) => {
      if (!cancelled) setError(describeThrown(e, 'Could not create a recovery phrase.', 'onboarding.create'));
    });
    return () => {
      cancelled = true;
      setWords(null);
      void setScreenShield(false);
    };
  }, []);

  return (
    <OnboardingFrame
      testId="create-page"
      title="Your recovery phrase"
      back={start}
      lead="Write these 12 words down on paper, in order, and keep them somewhere safe. They are the only way to restore this wallet. Anyone who has them can take your funds."
    >
      {words ? <WordGrid words={words} /> : <p className="text-[15px] text-text-secondary">Creating your phrase…</p>}
      <ErrorNote text={error} />
      <label className="mt-6 flex items-start gap-3 text-[14px] leading-[20px] text-text">
        <input type="checkbox" data-testid="phrase-saved" checked={saved} onChange={(e) => setSaved(e.target.checked)} className="mt-0.5" />I wrote the words
        down and keep them offline.
      </label>
      <div className="mt-6">
        <Button size="lg" disabled={!words || !saved} onPress={() => void navigate('/auth/confirm')}>
          Continue
        </Button>
      </div>
    </OnboardingFrame>
  );
}
