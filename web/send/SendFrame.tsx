import type { ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import { Link } from 'react-router';

/** A send page: its title, a way back and its content. */
export function SendFrame({ title, testId, back, children }: { title: string; testId: string; back?: string | null; children: ReactNode }) {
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

export function Card({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div className="rounded-2xl border border-border bg-surface p-6" data-testid={testId}>
      {children}
    </div>
  );
}

export function Field({
  label,
  htmlFor,
  children,
  problem,
  hint,
  aside,
}: {
  label: string;
  htmlFor: string;
  children: ReactNode;
  problem?: string | null;
  hint?: string | null;
  /** Beside the label: a fact about the field that stays whatever is typed. */
  aside?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-baseline justify-between gap-3">
        <label htmlFor={htmlFor} className="text-[14px] font-medium text-text">
          {label}
        </label>
        {aside}
      </div>
      {children}
      {problem ? (
        <p role="alert" className="text-[13px] text-error" data-testid={`${htmlFor}-problem`}>
          {problem}
        </p>
      ) : hint ? (
        <p className="text-[13px] text-text-secondary">{hint}</p>
      ) : null}
    </div>
  );
}

export const INPUT_CLASS =
  'w-full rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[15px] text-text focus:border-primary focus:outline-none disabled:opacity-60';

/** Label and value rows of a summary. */
export function Rows({ rows, testId }: { rows: ReadonlyArray<[string, ReactNode, string?]>; testId?: string }) {
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-[14px]" data-testid={testId}>
      {rows.map(([label, value, id]) => (
        <div key={label} className="contents">
          <dt className="text-text-secondary">{label}</dt>
          <dd className="select-text break-words text-right text-text" data-testid={id}>
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
