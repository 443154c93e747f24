import { AlertTriangle, ArrowDownLeft, ArrowUpRight, Loader2, RefreshCw } from 'lucide-react';
import { Link } from 'react-router';
import { useBalanceStore } from '../../core/stores/balanceStore';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { networkLogo } from '../../core/ui/logos';
import { getEndpoints } from '../../chains/registry';
import { useConnectivityStore } from '../../relay/connectivity';
import { failureReport, unreachedGroupText, type FailureReport } from '../../relay/connectivityReport';
import { formatUsd, leftOutText, type NetworkRow, type Portfolio, type TokenRow } from '../portfolioModel';
import { displayAmount } from '../../chains/amounts';
import { useEnabledNetworks, usePortfolio, usePortfolioPolling } from '../usePortfolio';
import { TokenIcon } from './TokenIcon';
import { TokenFlag } from '../../safety/TokenFlag';

/*
 * The dashboard: the wallet's total value, then every enabled network with
 * its own state (loading, failed, or its tokens with amounts and fiat
 * values). Networks appear as each answers; a refresh keeps what is shown.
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

function NetworkCard({ n, hide }: { n: NetworkRow; hide: boolean }) {
  const logo = networkLogo(n.networkId);
  return (
    <section data-testid={`network-${n.networkId}`} data-status={n.status} data-updated-at={n.updatedAt || undefined} className="rounded-2xl border border-border bg-surface p-3">
      <header className="flex items-center gap-3 px-3 py-2">
        {logo ? <img src={logo} alt="" className="h-5 w-5 rounded-full" /> : null}
        <h2 className="flex-1 text-[14px] leading-[19px] font-semibold text-text-secondary">{n.name}</h2>
        {n.refreshing && n.status === 'ready' ? <Loader2 size={14} className="animate-spin text-text-tertiary" aria-label="Refreshing" /> : null}
        {n.status === 'ready' && n.tokens.some((t) => t.usdValue !== null) ? (
          <span className="text-[14px] leading-[19px] font-semibold text-text">{hide ? MASK : formatUsd(n.usdValue)}</span>
        ) : null}
      </header>
      {n.status === 'no_adapter' ? (
        <p className="px-3 pb-2 text-[14px] leading-[19px] text-text-tertiary">Qarn cannot show {n.name} balances yet.</p>
      ) : n.status === 'loading' ? (
        <p className="flex items-center gap-2 px-3 pb-2 text-[14px] leading-[19px] text-text-tertiary">
          <Loader2 size={14} className="animate-spin" /> Loading balance…
        </p>
      ) : n.status === 'error' ? (
        <p role="status" className="flex items-center gap-2 px-3 pb-2 text-[14px] leading-[19px] text-warning">
          <AlertTriangle size={14} /> Could not load the {n.name} balance. Qarn tries again shortly.
        </p>
      ) : (
        <>
          {n.tokens.length === 0 ? <p className="px-3 pb-2 text-[14px] leading-[19px] text-text-tertiary">Nothing to show.</p> : null}
          <ul>
            {n.tokens.map((t) => (
              <TokenLine key={t.tokenId} t={t} hide={hide} />
            ))}
          </ul>
          {n.error ? (
            <p className="px-3 pt-1 text-[12px] leading-[16px] text-text-tertiary">Could not refresh; showing the last balance read.</p>
          ) : null}
        </>
      )}
    </section>
  );
}

/** The hosts of a network's providers, as the proxy names them. */
function providerHosts(networkId: string): string[] {
  try {
    return getEndpoints(networkId).flatMap((e) => {
      try {
        return [new URL(e.url).host];
      } catch {
        return [];
      }
    });
  } catch {
    return [];
  }
}

/** The failed networks read together: one line per shared reason, the node's own errors on their cards. */
function useFailureReport(p: Portfolio): FailureReport {
  const failures = useConnectivityStore((s) => s.failures);
  const asked = p.networks.filter((n) => n.status !== 'no_adapter').length;
  return failureReport({ failed: p.failed, asked, failures, hostsOf: providerHosts });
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
  const ownFailure = new Set(report.own.map((n) => n.networkId));
  // A failed network keeps its card only when its node answered with an error.
  const cards = p.networks.filter((n) => n.status !== 'error' || ownFailure.has(n.networkId));
  const leftOut = leftOutText(p);
  const total = hide ? MASK : p.totalKnown ? formatUsd(p.totalUsd) : leftOut !== null ? 'Unknown' : ready ? formatUsd(p.totalUsd) : '—';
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
            {leftOut !== null && !hide ? (
              <p className="mt-1 max-w-[520px] text-[13px] leading-[18px] text-text-tertiary" data-testid="portfolio-left-out">
                {ready ? `${formatUsd(p.totalUsd)} counted so far. ` : ''}
                {leftOut}
              </p>
            ) : null}
            {p.loading > 0 ? (
              <p className="mt-1 text-[13px] leading-[18px] text-text-tertiary" data-testid="portfolio-loading">
                Loading {p.loading === 1 ? '1 network' : `${p.loading} networks`}…
              </p>
            ) : null}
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
        <div className="mt-5 flex gap-3">
          <Link to="/wallet/send" className="flex h-11 items-center gap-2 rounded-xl bg-primary px-4 text-[15px] font-semibold text-white hover:bg-primary/90">
            <ArrowUpRight size={18} /> Send
          </Link>
          <Link
            to="/wallet/receive"
            className="flex h-11 items-center gap-2 rounded-xl border border-border px-4 text-[15px] font-semibold text-text hover:bg-surface-elevated"
          >
            <ArrowDownLeft size={18} /> Receive
          </Link>
        </div>
      </section>
      <div className="flex flex-col gap-4">
        {report.offline ? (
          <p role="status" data-testid="dashboard-offline" className="flex items-center gap-2 rounded-2xl border border-border bg-surface p-4 text-[14px] leading-[19px] text-text-secondary">
            <AlertTriangle size={14} className="shrink-0 text-warning" /> No balance could be loaded while Qarn is offline. Balances appear as soon as the connection is back.
          </p>
        ) : report.unreached.length > 0 ? (
          <ul data-testid="network-failures" className="flex flex-col gap-2 rounded-2xl border border-border bg-surface p-4">
            {report.unreached.map((g) => (
              <li key={g.reason} data-testid="unreached-group" className="flex items-start gap-2 text-[14px] leading-[19px] text-warning">
                <AlertTriangle size={14} className="mt-0.5 shrink-0" /> {unreachedGroupText(g)}
              </li>
            ))}
          </ul>
        ) : null}
        {cards.map((n) => (
          <NetworkCard key={n.networkId} n={n} hide={hide} />
        ))}
      </div>
    </div>
  );
}

export default DashboardPage;
