import type { TokenRecord } from '../chains/tokens';

/*
 * The marks a token outside the registry carries wherever it is listed:
 * "Possible imitation" when it looks like a listed token, "Suspicious" when
 * the relay marked it so, "Discovered" when it arrived unasked.
 */

export function tokenFlags(token: Pick<TokenRecord, 'origin' | 'imitates' | 'suspiciousReason'> | null | undefined): string[] {
  if (!token?.origin) return [];
  const out: string[] = [];
  if (token.imitates) out.push('Possible imitation');
  if (token.suspiciousReason !== undefined) out.push('Suspicious');
  if (token.origin === 'discovered') out.push('Discovered');
  return out;
}

export function TokenFlag({ token }: { token: Pick<TokenRecord, 'origin' | 'imitates' | 'suspiciousReason' | 'symbol'> | null | undefined }) {
  const flags = tokenFlags(token);
  if (flags.length === 0) return null;
  return (
    <span className="ml-2 inline-flex gap-1 align-middle" data-testid="token-flags">
      {flags.map((f) => (
        <span
          key={f}
          title={f === 'Possible imitation' && token?.imitates ? `Looks like ${token.imitates} but is another contract` : undefined}
          className={`rounded-md px-1.5 py-0.5 text-[11px] font-semibold ${
            f === 'Discovered' ? 'bg-surface-elevated text-text-secondary' : 'bg-error/15 text-error'
          }`}
        >
          {f}
        </span>
      ))}
    </span>
  );
}

/** The confirmation a flagged token needs before it is sent or swapped. */
export function TokenWarningConfirm({ warning, confirmed, onChange }: { warning: string | null; confirmed: boolean; onChange(next: boolean): void }) {
  if (!warning) return null;
  return (
    <div role="alert" className="flex flex-col gap-2 rounded-2xl border border-error/40 bg-error/10 p-4" data-testid="token-warning">
      <p className="text-[14px] leading-[20px] text-text">{warning}</p>
      <label className="flex items-center gap-2 text-[14px] text-text">
        <input type="checkbox" data-testid="token-warning-confirm" checked={confirmed} onChange={(e) => onChange(e.target.checked)} />I checked the contract and
        want to go on with this token
      </label>
    </div>
  );
}
