import type { ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import { useNavigate } from 'react-router';
import { PRODUCT_MARK } from '../../core/ui/logos';
import { useWalletStore } from '../../core/stores/walletStore';

/**
 * Where the first step of a create or import goes back to: the wallets settings
 * while wallets exist (the flow was started there), else the first-run welcome.
 */
export function useFlowStart(): string {
  return useWalletStore((s) => (Object.keys(s.wallets).length > 0 ? '/settings/wallets' : '/auth/welcome'));
}

/** The calm, centred card every onboarding step sits in. */
export function OnboardingFrame({ title, lead, back, testId, children }: { title: string; lead?: string; back?: string; testId: string; children: ReactNode }) {
  const navigate = useNavigate();
  return (
    <div className="flex min-h-full items-center justify-center bg-bg px-6 py-12" data-testid={testId}>
      <div className="w-full max-w-[520px] rounded-[20px] border border-border bg-surface p-8">
        <div className="mb-6 flex items-center gap-3">
          {back ? (
            <button
              type="button"
              aria-label="Back"
              onClick={() => void navigate(back)}
              className="rounded-lg p-1.5 text-text-secondary hover:bg-surface-elevated hover:text-text"
            >
              <ArrowLeft size={20} />
            </button>
          ) : PRODUCT_MARK ? (
            <img src={PRODUCT_MARK} alt="" className="h-9 w-9" />
          ) : null}
          <h1 className="text-[24px] leading-[30px] font-bold text-text">{title}</h1>
        </div>
        {lead ? <p className="mb-6 text-[15px] leading-[21px] text-text-secondary">{lead}</p> : null}
        {children}
      </div>
    </div>
  );
}

/**
 * An error under a step's controls. With `reserve` its two lines are kept while
 * there is no error, so that the centred card does not move when one appears.
 */
export function ErrorNote({ text, testId = 'onboarding-error', reserve = false }: { text: string | null; testId?: string; reserve?: boolean }) {
  const note = text ? (
    <p role="alert" data-testid={testId} className="rounded-xl bg-error/10 px-3 py-2 text-[13px] leading-[18px] text-error">
      {text}
    </p>
  ) : null;
  if (!reserve) return note ? <div className="mt-4">{note}</div> : null;
  return <div className="mt-4 min-h-[52px]">{note}</div>;
}

/** The phrase as numbered words in a grid. */
export function WordGrid({ words }: { words: readonly string[] }) {
  return (
    <ol data-testid="phrase-words" className="grid grid-cols-3 gap-2">
      {words.map((w, i) => (
        <li key={i} className="flex items-center gap-2 rounded-lg bg-bg-secondary px-3 py-2 font-mono text-[14px] text-text">
          <span className="w-5 text-right text-[12px] text-text-secondary">{i + 1}</span>
          <span data-testid="phrase-word">{w}</span>
        </li>
      ))}
    </ol>
  );
}
