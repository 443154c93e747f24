import { AlertTriangle, ArrowDownLeft, ArrowUpRight, CreditCard, Loader2, Plus, RefreshCw } from 'lucide-react';
import { memo } from 'react';
import { Link } from 'react-router';
import { useBalanceStore } from '../../chains/balanceStore';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { networkLogo } from '../../core/ui/logos';
import { providerHosts } from '../failureLines';
import { useConnectivityStore } from '../../relay/connectivity';
import { failureReport, unreachedGroupText, type FailureReport } from '../../relay/connectivityReport';
import { formatUsd, lastReadText, leftOutText, type NetworkRow, type Portfolio, type TokenRow } from '../portfolioModel';
import { displayAmount } from '../../core/amount/amounts';
import { useEnabledNetworks, usePortfolio, usePortfolioPolling } from '../usePortfolio';
import { TokenIcon } from './TokenIcon';
import { TokenFlag } from '../../safety/TokenFlag';
import { hasRelay } from '../../relay/connectivityNotices';
import { useExtraTokensStore } from '../extraTokens';
import { tokenRegistry } from '../../chains/tokens';

/*
 * The dashboard: the wallet's total value, then every enabled network's card
 * with its own state (loading, failed, or its tokens with amounts and fiat
 * values) and when it was read. Every card stays, whatever fails, and keeps
 * its height; a refresh keeps what is shown.
 */

export const MASK = '••••••';

function TokenLine({ t, hide }: { t: TokenRow; hide: boolean }) {
  return (
    <li>
      <Link
        to={`/wallet/token/${encodeURIComponent(t.tokenId)}`}
        data-testid={`token-row-${t.tokenId}`}
        className="flex items-center gap-3 rounded-xl px-3 py-2.5 transition-colors hover:bg-surface-elevated"
      >
        <TokenIcon symbol={t.symbol} networkId={t.networkId} isNative={t.isNative} />
        <div className="min-w-0 flex-1">
          <p className="text-[15px] leading-[20px] font-semibold text-text">
            {t.symbol}
            <TokenFlag token={t.extra} />
          </p>
          <p className="truncate text-[13px] leading-[18px] text-text-tertiary">{t.name}</p>
        </div>
        <div className="text-right">
          <p className="text-[15px] leading-[20px] font-semibold text-text" data-testid="token-balance" title={hide ? undefined : `${t.balance} ${t.symbol}`}>
            {hide ? MASK : `${displayAmount(t.balance)} ${t.symbol}`}
          </p>
          <p className="text-[13px] leading-[18px] text-text-tertiary" data-testid="token-fiat">
            {hide ? MASK : t.usdValue !== null ? formatUsd(t.usdValue) : 'No recent price'}
          </p>
        </div>
      </Link>
    </li>
  );
}

/** The native coin's line of a network whose balance was never read: "—", and its token page one click away. */
function UnreadLine({ n, ownFailure }: { n: NetworkRow; ownFailure: boolean }) {
  const native = tokenRegistry.getNativeToken(n.networkId);
  if (!native) return null;
  // A node that answered with an error is named here; servers never reached are said once for all, under the cards.
  const note = n.status === 'loading' ? 'Loading balance…' : ownFailure ? `Could not load the ${n.name} balance. Qarn tries again shortly.` : 'Not read yet';
  return (
    <li>
      <Link
        to={`/wallet/token/${encodeURIComponent(native.id)}`}
        data-testid={`token-row-${native.id}`}
        className="flex items-center gap-3 rounded-xl px-3 py-2.5 transition-colors hover:bg-surface-elevated"
      >
        <TokenIcon symbol={native.symbol} networkId={n.networkId} isNative />
        <div className="min-w-0 flex-1">
          <p className="text-[15px] leading-[20px] font-semibold text-text">{native.symbol}</p>
          <p className="flex items-center gap-1 truncate text-[13px] leading-[18px] text-text-tertiary" title={note} data-testid="token-note">
            {n.status === 'loading' ? <Loader2 size={12} className="shrink-0 animate-spin" /> : null}
            <span className="truncate">{note}</span>
          </p>
        </div>
        <div className="text-right">
          <p className="text-[15px] leading-[20px] font-semibold text-text" data-testid="token-balance">
            — {native.symbol}
          </p>
          <p className="text-[13px] leading-[18px] text-text-tertiary" data-testid="token-fiat">
            —
          </p>
        </div>
      </Link>
    </li>
  );
}

/*
 * One network's card. Its height does not change as the network fails: a
 * network never read shows its coin's line with "—" whether it is loading or
 * failed, and a failed refresh of older balances marks the header only.
 */
interface CardProps {
  n: NetworkRow;
  hide: boolean;
  /** When it was read, as shown ("just now", "3 min ago"). */
  read: string;
  ownFailure: boolean;
}

const sameToken = (a: TokenRow, b: TokenRow) =>
  a.tokenId === b.tokenId &&
  a.symbol === b.symbol &&
  a.name === b.name &&
  a.balance === b.balance &&
  a.isNative === b.isNative &&
  a.usdValue === b.usdValue &&
  a.extra === b.extra;

/**
 * Whether two rows of one network show the same card. The portfolio is rebuilt
 * on every balance that lands, so each row is a new object: comparing what the
 * card shows lets one network's answer re-render only that network's card.
 */
export function sameNetworkRow(a: NetworkRow, b: NetworkRow): boolean {
  return (
    a.networkId === b.networkId &&
    a.name === b.name &&
    a.status === b.status &&
    a.error === b.error &&
    a.refreshing === b.refreshing &&
    a.usdValue === b.usdValue &&
    a.updatedAt === b.updatedAt &&
    a.tokens.length === b.tokens.length &&
    a.tokens.every((t, i) => sameToken(t, b.tokens[i]!))
  );
}

const NetworkCard = memo(
  NetworkCardView,
  (a: CardProps, b: CardProps) => a.hide === b.hide && a.read === b.read && a.ownFailure === b.ownFailure && sameNetworkRow(a.n, b.n),
);

function NetworkCardView({ n, hide, read, ownFailure }: CardProps) {
  const logo = networkLogo(n.networkId);
  const stale = n.status === 'ready' && n.error !== null;
  return (
    <section
      data-testid={`network-${n.networkId}`}
      data-status={n.status}
      data-updated-at={n.updatedAt || undefined}
      className="rounded-2xl border border-border bg-surface p-3"
    >
      <header className="flex items-center gap-3 px-3 py-2">
        {logo ? <img src={logo} alt="" className="h-5 w-5 rounded-full" /> : null}
        <h2 className="flex-1 text-[14px] leading-[19px] font-semibold text-text-secondary">{n.name}</h2>
        {n.status !== 'no_adapter' ? (
          <span
            className={`flex items-center gap-1 text-[12px] leading-[16px] ${stale ? 'text-warning' : 'text-text-secondary'}`}
            data-testid="network-read"
            title={stale ? 'Could not refresh; showing the last balance read.' : undefined}
          >
            {stale ? <AlertTriangle size={12} aria-hidden /> : null}
            {n.updatedAt > 0 ? `Read ${read}` : read}
          </span>
        ) : null}
        <span className="flex w-3.5 justify-center">
          {n.refreshing && n.status === 'ready' ? <Loader2 size={14} className="animate-spin text-text-tertiary" aria-label="Refreshing" /> : null}
        </span>
        {n.status === 'ready' && n.tokens.some((t) => t.usdValue !== null) ? (
          <span className="text-[14px] leading-[19px] font-semibold text-text">{hide ? MASK : formatUsd(n.usdValue)}</span>
        ) : null}
      </header>
      {n.status === 'no_adapter' ? (
        <p className="px-3 pb-2 text-[14px] leading-[19px] text-text-secondary">Qarn cannot show {n.name} balances yet.</p>
      ) : n.status === 'loading' || n.status === 'error' ? (
        <ul>
          <UnreadLine n={n} ownFailure={ownFailure} />
        </ul>
      ) : (
        <>
          {n.tokens.length === 0 ? <p className="px-3 pb-2 text-[14px] leading-[19px] text-text-secondary">Nothing to show.</p> : null}
          <ul>
            {n.tokens.map((t) => (
              <TokenLine key={t.tokenId} t={t} hide={hide} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

/** The failed networks read together: one line per shared reason, the node's own errors on their cards. */
function useFailureReport(p: Portfolio): FailureReport {
  const failures = useConnectivityStore((s) => s.failures);
  const asked = p.networks.filter((n) => n.status !== 'no_adapter').length;
  // A network whose older balance is still shown failed all the same: offline is every network failing.
  const failed = p.networks.filter((n) => n.status !== 'no_adapter' && n.error !== null);
  return failureReport({ failed, asked, failures, hostsOf: providerHosts });
}

/** What the total's note says: what it leaves out, and what is still loading; while offline, which balances are shown. */
function totalNote(p: Portfolio, report: FailureReport, leftOut: string | null, ready: boolean): { testId: string; text: string } | null {
  if (report.offline) {
    return {
      testId: 'dashboard-offline',
      text: ready
        ? 'Not counted: the balances not read yet. Each card shows the last balance read and when.'
        : 'No balance has been read yet. Each card fills in as soon as its network answers.',
    };
  }
  const parts: string[] = [];
  if (leftOut !== null) parts.push(`${ready ? `${formatUsd(p.totalUsd)} counted so far. ` : ''}${leftOut}`);
  if (p.loading > 0) parts.push(`Loading ${p.loading === 1 ? '1 network' : `${p.loading} networks`}…`);
  return parts.length === 0 ? null : { testId: leftOut !== null ? 'portfolio-left-out' : 'portfolio-loading', text: parts.join(' ') };
}

const SECONDARY_ACTION = 'flex h-11 items-center gap-2 rounded-xl border border-border px-4 text-[15px] font-semibold text-text hover:bg-surface-elevated';

/** The way to add a token by its contract, and to the tokens held back from the lists, where they can be shown again. */
function TokenListLinks() {
  const hidden = useExtraTokensStore((s) => s.hidden.length);
  return (
    <div className="flex flex-wrap items-center gap-4 px-3 text-[14px] leading-[19px]">
      <Link to="/wallet/add-token" className="flex items-center gap-1 font-medium text-primary-text hover:underline" data-testid="dashboard-add-token">
        <Plus size={16} /> Add token
      </Link>
      {hidden > 0 ? (
        <Link to="/wallet/add-token" className="font-medium text-text-secondary hover:text-text hover:underline" data-testid="dashboard-hidden-tokens">
          {hidden === 1 ? '1 hidden token' : `${hidden} hidden tokens`}
        </Link>
      ) : null}
    </div>
  );
}

export function DashboardPage() {
  const networkIds = useEnabledNetworks();
  usePortfolioPolling(networkIds);
  const p = usePortfolio(networkIds);
  const hide = useSettingsStore((s) => s.hideBalances);
  const toggleHide = useSettingsStore((s) => s.toggleHideBalances);
  const refresh = () => void useBalanceStore.getState().fetchChains(networkIds, true);
  const ready = p.networks.some((n) => n.status === 'ready');
  const report = useFailureReport(p);
  const leftOut = leftOutText(p);
  const total = hide ? MASK : p.totalKnown ? formatUsd(p.totalUsd) : leftOut !== null ? 'Unknown' : ready ? formatUsd(p.totalUsd) : '—';
  const note = hide ? null : totalNote(p, report, leftOut, ready);
  const ownFailures = new Set(report.own.map((n) => n.networkId));
  const now = Date.now();
  return (
    <div className="mx-auto flex max-w-[880px] flex-col gap-6 px-8 py-8" data-testid="dashboard-page">
      <h1 className="text-[28px] leading-[34px] font-bold text-text">Dashboard</h1>
      <section className="rounded-[20px] border border-border bg-surface p-6">
        <div className="flex items-start justify-between gap-4">
          <div>
            <p className="text-[14px] leading-[19px] text-text-secondary">Total balance</p>
            <button
              type="button"
              onClick={toggleHide}
              title={hide ? 'Show balances' : 'Hide balances'}
              className="mt-1 text-left text-[36px] leading-[44px] font-bold text-text"
              data-testid="portfolio-total"
            >
              {total}
            </button>
          </div>
          <button
            type="button"
            onClick={refresh}
            aria-label="Refresh balances"
            className="rounded-xl p-2 text-text-secondary hover:bg-surface-elevated hover:text-text"
          >
            <RefreshCw size={18} />
          </button>
        </div>
        {/* The actions sit right under the total, above every line that changes as networks answer or fail. */}
        <div className="mt-4 flex gap-3">
          <Link
            to="/wallet/send"
            data-testid="dashboard-send"
            className="flex h-11 items-center gap-2 rounded-xl bg-primary px-4 text-[15px] font-semibold text-white hover:bg-primary/90"
          >
            <ArrowUpRight size={18} /> Send
          </Link>
          <Link
            to="/wallet/receive"
            data-testid="dashboard-receive"
            className="flex h-11 items-center gap-2 rounded-xl border border-border px-4 text-[15px] font-semibold text-text hover:bg-surface-elevated"
          >
            <ArrowDownLeft size={18} /> Receive
          </Link>
          {/* Buying and selling go through the relay's card payment service: a wallet without a relay offers neither. */}
          {hasRelay() ? (
            <>
              <Link to="/wallet/buy" className={SECONDARY_ACTION}>
                <CreditCard size={18} /> Buy
              </Link>
              <Link to="/wallet/sell" className={SECONDARY_ACTION}>
                Sell
              </Link>
            </>
          ) : null}
        </div>
        {/* Two lines are kept for the note whether it shows or not, so the cards below hold still. */}
        <p className="mt-3 line-clamp-2 h-[36px] text-[13px] leading-[18px] text-text-secondary" data-testid={note?.testId} title={note?.text}>
          {note?.text}
        </p>
      </section>
      <div className="flex flex-col gap-4">
        {p.networks.map((n) => (
          <NetworkCard key={n.networkId} n={n} hide={hide} read={lastReadText(n.updatedAt, now)} ownFailure={ownFailures.has(n.networkId)} />
        ))}
        <TokenListLinks />
        {/* Below the cards: a line appearing here moves nothing a person may be pointing at. */}
        {!report.offline && report.unreached.length > 0 ? (
          <ul data-testid="network-failures" className="flex flex-col gap-2 rounded-2xl border border-border bg-surface p-4">
            {report.unreached.map((g) => (
              <li key={g.reason} data-testid="unreached-group" className="flex items-start gap-2 text-[14px] leading-[19px] text-warning">
                <AlertTriangle size={14} className="mt-0.5 shrink-0" /> {unreachedGroupText(g)}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </div>
  );
}

export default DashboardPage;
