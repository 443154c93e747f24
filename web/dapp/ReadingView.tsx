import { useState } from 'react';
import { RANK_TEXT, type Reading } from '../safety/readers';

/*
 * What a request to sign says, as the prompts show it: the rank and its
 * reasons, the decoded lines, the message text (hidden characters already
 * made visible) or the typed data's tree in a box that scrolls, and call
 * data the readers could not decode, in full on request. The native summary
 * lines come from the same reading.
 */

const RANK_STYLE = {
  plain: 'bg-surface-elevated text-text-secondary',
  caution: 'bg-warning/15 text-warning',
  risky: 'bg-error/15 text-error',
} as const;

export function ReadingView({ reading }: { reading: Reading }) {
  const [showData, setShowData] = useState(false);
  return (
    <div className="flex flex-col gap-3" data-testid="signing-reading" data-rank={reading.rank}>
      <div className={`rounded-xl px-3 py-2 text-[13px] leading-[18px] ${RANK_STYLE[reading.rank]}`} data-testid="signing-rank">
        <span className="font-semibold">{RANK_TEXT[reading.rank]}</span>
        {reading.reasons.length ? (
          <ul className="mt-1 list-disc pl-4">
            {reading.reasons.map((r) => (
              <li key={r}>{r}</li>
            ))}
          </ul>
        ) : null}
      </div>
      <p className="text-[15px] font-semibold leading-[20px] text-text" data-testid="signing-title">
        {reading.title}
      </p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-[13px] leading-[18px]" data-testid="signing-lines">
        {reading.lines.map((l, i) => (
          <div key={i} className="contents">
            <dt className="text-text-secondary">{l.label}</dt>
            <dd className="break-all text-text">{l.value}</dd>
          </div>
        ))}
      </dl>
      {reading.warnings?.map((w) => (
        <p key={w} role="alert" className="text-[13px] leading-[18px] text-warning">
          {w}
        </p>
      ))}
      {reading.message !== undefined ? (
        <pre
          data-testid="signing-message"
          className="max-h-[12rem] overflow-auto whitespace-pre-wrap break-all rounded-xl bg-surface-elevated p-3 text-[13px] leading-[18px] text-text"
        >
          {reading.message}
        </pre>
      ) : null}
      {reading.tree?.length ? (
        <div data-testid="signing-tree" className="max-h-[12rem] overflow-auto rounded-xl bg-surface-elevated p-3 text-[13px] leading-[18px]">
          {reading.tree.map((row, i) => (
            <div key={i} style={{ paddingLeft: `${row.depth}rem` }} className="break-all">
              <span className="text-text-secondary">{row.key}</span>
              {row.value !== undefined ? <span className="text-text">: {row.value}</span> : null}
            </div>
          ))}
        </div>
      ) : null}
      {reading.undecoded ? (
        <div className="text-[13px] leading-[18px]">
          <button type="button" className="text-primary-text underline" onClick={() => setShowData((v) => !v)} data-testid="signing-show-data">
            {showData ? 'Hide the call data' : 'Show all call data'}
          </button>
          {showData ? (
            <pre
              data-testid="signing-data"
              className="mt-2 max-h-[12rem] overflow-auto whitespace-pre-wrap break-all rounded-xl bg-surface-elevated p-3 text-text"
            >
              {reading.undecoded}
            </pre>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

/** The extra step of a risky request: the person ticks a box naming the risk before the PIN is asked. */
export function RiskConsent({ reading, checked, onChange }: { reading: Reading; checked: boolean; onChange(v: boolean): void }) {
  if (reading.rank !== 'risky') return null;
  return (
    <label className="flex items-start gap-2 rounded-xl border border-error/40 p-3 text-[13px] leading-[18px] text-text">
      <input type="checkbox" data-testid="signing-risk-consent" className="mt-[2px]" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>I understand the risk: {reading.reasons[0] ?? 'this request can cost what it names'}.</span>
    </label>
  );
}
