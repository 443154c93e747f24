import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../../core/ui/Button';
import { describeThrown } from '../../core/shared/text';
import { quizChoices, quizPositions, secureRandomBelow } from '../phrase';
import { finishDraft, needsNewPin, readDraftPhrase, setScreenShield } from '../onboardingDraft';
import { ErrorNote, OnboardingFrame } from './OnboardingFrame';

export interface Question {
  position: number;
  right: string;
  choices: string[];
}

export const QUIZ_QUESTIONS = 3;

const WRONG_WORDS_ADVICE = 'Look at your paper copy and try again.';

/** The answers with the wrong picks taken out. */
export function keepRightPicks(questions: readonly Question[], answers: Readonly<Record<number, string>>): Record<number, string> {
  return Object.fromEntries(questions.filter((q) => answers[q.position] === q.right).map((q) => [q.position, q.right]));
}

/** "Word 2 does not match." or "Words 2, 4 and 7 do not match." with the advice that follows. */
export function wrongWordsText(positions: readonly number[]): string {
  const n = positions.map(String);
  const list = n.length <= 1 ? (n[0] ?? '') : `${n.slice(0, -1).join(', ')} and ${n[n.length - 1]}`;
  return `${n.length === 1 ? 'Word' : 'Words'} ${list} ${n.length === 1 ? 'does' : 'do'} not match. ${WRONG_WORDS_ADVICE}`;
}

/** The choice an arrow key moves to in a row of `count` choices (wrapping), or null for other keys. */
export function arrowStep(key: string, index: number, count: number): number | null {
  if (key === 'ArrowRight' || key === 'ArrowDown') return (index + 1) % count;
  if (key === 'ArrowLeft' || key === 'ArrowUp') return (index - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/** Sends the person on to the PIN step, or, when a PIN already exists, adds the wallet at once. */
export async function continueAfterPhrase(navigate: (to: string) => unknown): Promise<void> {
  if (await needsNewPin()) {
    await navigate('/auth/security');
    return;
  }
  await finishDraft();
  await navigate('/');
}

/** Asks for three words of the phrase by position before the wallet is stored. */
export function ConfirmPage() {
  const navigate = useNavigate();
  const [questions, setQuestions] = useState<Question[] | null>(null);
  const [answers, setAnswers] = useState<Record<number, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const mismatch = error !== null && error.endsWith(WRONG_WORDS_ADVICE) ? error : null;

  // The choices hold the phrase's words: the window stays out of screen captures meanwhile.
  useEffect(() => {
    void setScreenShield(true);
    return () => void setScreenShield(false);
  }, []);

  useEffect(() => {
    let cancelled = false;
    readDraftPhrase().then(
      (phrase) => {
        if (cancelled) return;
        const words = phrase.split(' ');
        setQuestions(
          quizPositions(words.length, QUIZ_QUESTIONS, secureRandomBelow).map((position) => {
            const right = words[position] as string;
            return { position, right, choices: quizChoices(right, 3, secureRandomBelow) };
          }),
        );
      },
      (e: unknown) => !cancelled && setError(describeThrown(e, 'Could not read the recovery phrase.', 'onboarding.confirm')),
    );
    return () => {
      cancelled = true;
    };
  }, []);

  const complete = questions !== null && questions.every((q) => answers[q.position] !== undefined);
  // Once every pick is right the mismatch is no longer true: it is not left on screen.
  const allRight = questions !== null && questions.every((q) => answers[q.position] === q.right);
  const shownError = error !== null && error === mismatch && allRight ? null : error;

  const onCheck = async () => {
    if (!questions) return;
    const wrong = questions.filter((q) => answers[q.position] !== q.right);
    if (wrong.length > 0) {
      setError(wrongWordsText(wrong.map((q) => q.position + 1)));
      // The right picks stay; only the wrong words are asked again.
      setAnswers(keepRightPicks(questions, answers));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await continueAfterPhrase(navigate);
    } catch (e) {
      setError(describeThrown(e, 'Could not store the wallet.', 'onboarding.confirm'));
      setBusy(false);
    }
  };

  return (
    <OnboardingFrame testId="confirm-page" title="Confirm your phrase" back="/auth/create" lead="Pick the right word for each position, from your paper copy.">
      <div className="flex flex-col gap-5">
        {questions?.map((q) => (
          <fieldset key={q.position} data-testid="quiz-question" data-position={q.position + 1}>
            <legend id={`quiz-word-${q.position}`} className="mb-2 text-[14px] font-semibold text-text">
              Word {q.position + 1}
            </legend>
            {/* One Tab stop per word: the arrow keys move between its choices and pick the one reached. */}
            <div role="radiogroup" aria-labelledby={`quiz-word-${q.position}`} className="grid grid-cols-4 gap-2">
              {q.choices.map((c, i) => (
                <button
                  key={c}
                  type="button"
                  role="radio"
                  data-testid="quiz-choice"
                  aria-checked={answers[q.position] === c}
                  tabIndex={(answers[q.position] === undefined ? i === 0 : answers[q.position] === c) ? 0 : -1}
                  onKeyDown={(e) => {
                    const next = arrowStep(e.key, i, q.choices.length);
                    if (next === null) return;
                    e.preventDefault();
                    const choice = q.choices[next] as string;
                    setAnswers((a) => ({ ...a, [q.position]: choice }));
                    const row = e.currentTarget.parentElement;
                    (row?.children[next] as HTMLElement | undefined)?.focus();
                  }}
                  onClick={() => setAnswers((a) => ({ ...a, [q.position]: c }))}
                  className={`rounded-lg border px-2 py-2 font-mono text-[14px] ${
                    answers[q.position] === c ? 'border-primary bg-primary/15 text-text' : 'border-border text-text-secondary hover:text-text'
                  }`}
                >
                  {c}
                </button>
              ))}
            </div>
          </fieldset>
        ))}
      </div>
      <ErrorNote text={shownError} reserve />
      <div className="mt-6">
        <Button size="lg" disabled={!complete || busy} onPress={() => void onCheck()}>
          {busy ? 'Saving…' : 'Confirm'}
        </Button>
      </div>
    </OnboardingFrame>
  );
}
