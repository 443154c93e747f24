import { AlertTriangle, ArrowDownLeft, ArrowUpRight, ExternalLink, Loader2, RefreshCw, Repeat } from 'lucide-react';
import { useNavigate } from 'react-router';
import { networkName } from '../chains/registry';
import { networkLogo } from '../core/ui/logos';
import { PageEnter } from './PageEnter';
import { openExternal } from './openExternal';
import { activityRow, networkStateText, ownSendsOnlyNote, type ActivityRow } from './activity';
import { historySourceOf } from './transactionHistory';
import { historyFailureLines } from './failureLines';
import { useConnectivityStore } from '../relay/connectivity';
import { useWalletHistory } from './useWalletHistory';
import { TokenFlag } from '../safety/TokenFlag';

const STATUS_TONE = {
  confirmed: 'bg-primary/10 text-primary-text',
  pending: 'bg-warning/15 text-warning',
  failed: 'bg-error/10 text-error',
} as const;

function DirectionIcon({ title }: { title: string }) {
  const Icon = title.startsWith('Received') ? ArrowDownLeft : title.startsWith('Sent to yourself') ? Repeat : ArrowUpRight;
  return (
    <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-surface-elevated text-text-secondary">
      <Icon size={18} />
    </div>
  );
}

function Row({ row, onOpen }: { row: ActivityRow; onOpen: () => void }) {
  return (
    <li
      className="flex items-center gap-3 px-4 py-3 hover:bg-surface-elevated/60"
      data-testid="activity-row"
      data-tx-hash={row.txHash}
      data-network={row.networkId}
    >
      <button type="button" onClick={onOpen} className="flex min-w-0 flex-1 items-center gap-3 text-left">
        <DirectionIcon title={row.title} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-[15px] leading-[20px] font-semibold text-text">
            {row.title}
            <TokenFlag token={row.token} />
          </p>
          <p className="truncate text-[13px] leading-[18px] text-text-secondary">
            {row.networkLabel}
            {row.counterparty ? ` · ${row.counterparty}` : ''}
            {row.when ? ` · ${row.when}` : ''}
          </p>
        </div>
        <div className="flex shrink-0 flex-col items-end gap-1">
          <span className="font-mono text-[14px] text-text" data-testid="activity-amount">
            {row.amountText}
          </span>
          <span className={`rounded-full px-2 py-0.5 text-[12px] ${STATUS_TONE[row.status]}`} data-testid="activity-status">
            {row.statusLabel}
          </span>
        </div>
      </button>
      {row.explorer ? (
        <button
          type="button"
          aria-label="Open in explorer"
          title="Open in explorer"
          data-testid="activity-explorer"
          data-href={row.explorer}
          onClick={() => void openExternal(row.explorer ?? '')}
          className="rounded-lg p-2 text-text-secondary hover:bg-surface-elevated hover:text-text"
        >
          <ExternalLink size={16} />
        </button>
      ) : null}
    </li>
  );
}

/** The wallet's transactions on every shown network, newest first, with each network's own state. */
export function ActivityPage() {
  const { networks, states, transactions, sync, loaded } = useWalletHistory();
  const navigate = useNavigate();
  const rows = transactions.map((t) => activityRow(t));
  const busy = networks.some((n) => states[n]?.kind === 'loading');
  const hostFailures = useConnectivityStore((s) => s.failures);
  const failed = networks.flatMap((n) => {
    const s = states[n];
    return s?.kind === 'error' ? [{ networkId: n, name: networkName(n), message: s.message }] : [];
  });
  const failureLines = historyFailureLines(failed, hostFailures);
  const ownSendsNote = ownSendsOnlyNote(networks.filter((n) => states[n]?.kind !== 'no-adapter' && historySourceOf(n) === 'own-sends').map(networkName));
  const waiting = !loaded || busy;

  return (
    <PageEnter className="mx-auto flex max-w-[760px] flex-col gap-6 px-8 py-10" testId="activity-page">
      <div className="flex items-center justify-between gap-4">
        <h1 className="text-[28px] leading-[34px] font-bold text-text">Activity</h1>
        <button
          type="button"
          onClick={() => sync()}
          disabled={busy}
          className="flex h-9 items-center gap-2 rounded-lg border border-border px-3 text-[14px] text-text hover:bg-surface-elevated disabled:opacity-50"
        >
          <RefreshCw size={16} className={busy ? 'animate-spin' : ''} />
          Sync
        </button>
      </div>

      <section className="rounded-2xl border border-border bg-surface" aria-label="Transactions">
        {rows.length > 0 ? (
          <ul className="divide-y divide-border" data-testid="activity-list">
            {rows.map((row) => (
              <Row
                key={row.key}
                row={row}
                onOpen={() =>
                  void navigate(`/wallet/transaction/${encodeURIComponent(row.txHash)}`, { state: { section: '/activity', networkId: row.networkId } })
                }
              />
            ))}
          </ul>
        ) : (
          <div className="flex flex-col items-center gap-2 px-6 py-12 text-center" data-testid="activity-empty">
            {waiting ? <Loader2 size={20} className="animate-spin text-text-secondary" /> : null}
            {/* "No transactions yet" only when every network's history was read. */}
            <p className="text-[16px] leading-[21px] font-semibold text-text">
              {waiting
                ? 'Loading your activity…'
                : failed.length === 0
                  ? 'No transactions yet'
                  : failed.length === networks.filter((n) => states[n]?.kind !== 'no-adapter').length
                    ? 'No history could be read'
                    : 'No transactions on the networks read'}
            </p>
            {!waiting && failed.length === 0 ? <p className="text-[14px] text-text-secondary">Transactions you send and receive will show here.</p> : null}
          </div>
        )}
      </section>

      {failureLines.length > 0 ? (
        <ul className="flex flex-col gap-2 rounded-2xl border border-border bg-surface p-4" data-testid="activity-failures">
          {failureLines.map((l) => (
            <li key={l.key} data-testid="activity-failure" className="flex items-start gap-2 text-[14px] leading-[19px] text-text">
              <AlertTriangle size={14} className="mt-0.5 shrink-0 text-warning" aria-hidden /> {l.text}
            </li>
          ))}
        </ul>
      ) : null}

      <section className="rounded-2xl border border-border bg-surface p-4" aria-label="Networks" data-testid="activity-networks">
        <h2 className="px-2 pb-2 text-[14px] font-semibold text-text-secondary">Networks</h2>
        <ul className="grid grid-cols-2 gap-1">
          {networks.map((n) => {
            const s = states[n] ?? { kind: 'loading' as const };
            const logo = networkLogo(n);
            return (
              <li key={n} className="flex items-center gap-2 rounded-lg px-2 py-1.5" data-testid="activity-network" data-network={n} data-state={s.kind}>
                {logo ? <img src={logo} alt="" className="h-5 w-5 rounded-full" /> : <span className="h-5 w-5 rounded-full bg-surface-elevated" />}
                <div className="min-w-0 flex-1">
                  <p className="truncate text-[13px] leading-[17px] text-text">{networkName(n)}</p>
                  <p className="truncate text-[12px] leading-[16px] text-text-secondary" title={s.kind === 'error' ? s.message : networkStateText(s)}>
                    {networkStateText(s)}
                  </p>
                </div>
                {s.kind === 'error' ? (
                  <button type="button" onClick={() => sync(n)} className="text-[12px] text-primary-text hover:underline">
                    Retry
                  </button>
                ) : null}
              </li>
            );
          })}
        </ul>
        {ownSendsNote ? (
          <p className="px-2 pt-3 text-[13px] leading-[18px] text-text-secondary" data-testid="activity-own-sends">
            {ownSendsNote}
          </p>
        ) : null}
      </section>
    </PageEnter>
  );
}

export default ActivityPage;
