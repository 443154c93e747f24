import { Sparkles } from 'lucide-react';

/**
 * A route whose page belongs to a part of Qarn that is still to come: it says
 * so in plain words instead of pretending.
 */
export function ComingSoon({ title, what }: { title: string; what: string }) {
  return (
    <section className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" data-testid="page-not-in-build">
      <h1 className="text-[28px] leading-[34px] font-bold text-text">{title}</h1>
      <div className="flex items-start gap-4 rounded-2xl border border-border bg-surface p-6">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-surface-elevated">
          <Sparkles size={20} className="text-text-secondary" />
        </div>
        <div>
          <p className="text-[16px] leading-[21px] font-semibold text-text">Coming soon</p>
          <p className="mt-1 text-[15px] leading-[20px] text-text-secondary">{what}</p>
        </div>
      </div>
    </section>
  );
}

const page = (title: string, what: string) => {
  const P = () => <ComingSoon title={title} what={what} />;
  P.displayName = title.replace(/\W/g, '');
  return P;
};

