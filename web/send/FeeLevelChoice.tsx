import type { FeeEstimate, FeeLevel } from '../chains/chainAdapter';

/*
 * The fee levels of a send: slow, normal and fast with their fees, offered
 * only when the network's adapter prices them differently (a network with one
 * fee shows just that fee in the summary).
 */

export const FEE_LEVELS: ReadonlyArray<{ level: FeeLevel; label: string }> = [
  { level: 'slow', label: 'Slow' },
  { level: 'medium', label: 'Normal' },
  { level: 'fast', label: 'Fast' },
];

/** True when the estimate offers a real choice: at least two levels cost differently. */
export function offersFeeLevels(e: FeeEstimate): boolean {
  return new Set([e.slow.feeRaw, e.medium.feeRaw, e.fast.feeRaw]).size > 1;
}

export function FeeLevelChoice({
  estimate,
  level,
  symbol,
  disabled,
  onChange,
}: {
  estimate: FeeEstimate;
  level: FeeLevel;
  symbol: string;
  disabled?: boolean;
  onChange(level: FeeLevel): void;
}) {
  return (
    <div role="radiogroup" aria-label="Network fee" className="grid grid-cols-3 gap-2" data-testid="send-fee-levels">
      {FEE_LEVELS.map(({ level: l, label }) => {
        const o = estimate[l];
        const on = l === level;
        return (
          <button
            key={l}
            type="button"
            role="radio"
            aria-checked={on}
            disabled={disabled}
            data-testid={`send-fee-${l}`}
            onClick={() => onChange(l)}
            className={`flex flex-col items-start rounded-xl border px-3 py-2 text-left disabled:opacity-60 ${
              on ? 'border-primary bg-primary/10' : 'border-border bg-surface-elevated hover:border-text-tertiary'
            }`}
          >
            <span className="text-[14px] font-semibold text-text">{label}</span>
            <span className="text-[13px] text-text-secondary">
              {o.fee} {symbol}
            </span>
            {o.timeEstimate ? <span className="text-[12px] text-text-tertiary">{o.timeEstimate}</span> : null}
          </button>
        );
      })}
    </div>
  );
}
