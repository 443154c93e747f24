import type { ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import { Link } from 'react-router';

/** A settings page: its title, a way back to the settings root and its sections. */
export function SettingsFrame({ title, testId, children, back = '/settings' }: { title: string; testId: string; children: ReactNode; back?: string | null }) {
  return (
    <section className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" data-testid={testId}>
      <div className="flex items-center gap-3">
        {back ? (
          <Link to={back} aria-label="Back" className="rounded-lg p-1.5 text-text-secondary hover:bg-surface-elevated hover:text-text">
            <ArrowLeft size={20} />
          </Link>
        ) : null}
        <h1 className="text-[28px] leading-[34px] font-bold text-text">{title}</h1>
      </div>
      {children}
    </section>
  );
}

export function SettingsCard({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  return (
    <div className="rounded-2xl border border-border bg-surface p-6">
      <h2 className="text-[16px] leading-[21px] font-semibold text-text">{title}</h2>
      {description ? <p className="mt-1 text-[14px] leading-[20px] text-text-secondary">{description}</p> : null}
      {children ? <div className="mt-4">{children}</div> : null}
    </div>
  );
}

const NOTICE_TONES = {
  error: 'bg-error/10 text-error',
  ok: 'bg-primary/10 text-text',
  neutral: 'bg-surface-elevated text-text-secondary',
} as const;

export function Notice({ text, tone = 'error', testId }: { text: string | null; tone?: keyof typeof NOTICE_TONES; testId?: string }) {
  if (!text) return null;
  return (
    <p
      role={tone === 'error' ? 'alert' : 'status'}
      data-testid={testId}
      data-tone={tone}
      className={`mt-3 rounded-xl px-3 py-2 text-[13px] leading-[18px] ${NOTICE_TONES[tone]}`}
    >
      {text}
    </p>
  );
}
