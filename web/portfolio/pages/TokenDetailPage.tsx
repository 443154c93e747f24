import { ArrowDownLeft, ArrowLeft, ArrowUpRight } from 'lucide-react';
import { Link, useNavigate, useParams } from 'react-router';
import { displayAmount } from '../../chains/amounts';
import { networkName } from '../../chains/registry';
import { tokenRegistry } from '../../chains/tokens';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { formatUsd, formatUsdPrice } from '../portfolioModel';
import { useEnabledNetworks, usePortfolio, usePortfolioPolling } from '../usePortfolio';
import { MASK } from './DashboardPage';
import { TokenIcon } from './TokenIcon';
import { TokenFlag } from '../../safety/TokenFlag';
import { tokenWarning } from '../../safety/tokenSafety';
import { rejectExtraToken, useExtraTokensStore } from '../extraTokens';
import { hasRelay } from '../../relay/connectivityNotices';
import { rampTokens } from '../ramp';

/** One token of the wallet: its amount, price and value, where it is held, and the ways to send or receive it. */
export function TokenDetailPage() {
  const { tokenId = '' } = useParams();
  const networkIds = useEnabledNetworks();
  usePortfolioPolling(networkIds);
  const p = usePortfolio(networkIds);
  const hide = useSettingsStore((s) => s.hideBalances);
  useExtraTokensStore((s) => s.shown);
  const navigate = useNavigate();
  const record = tokenRegistry.getById(tokenId);
  const warning = tokenWarning(record);
  const row = p.networks.flatMap((n) => n.tokens).find((t) => t.tokenId === tokenId);
  const network = p.networks.find((n) => n.networkId === (row?.networkId ?? record?.networkId));
  const symbol = row?.symbol ?? record?.symbol;
  const networkId = row?.networkId ?? record?.networkId;
  if (!symbol || !networkId) {
    return (
      <div className="mx-auto max-w-[640px] px-8 py-8" data-testid="token-detail-page">
        <BackLink />
        <p className="mt-6 text-[15px] leading-[20px] text-text-secondary">This token is not in your wallet.</p>
      </div>
    );
  }
  const balance = row?.balance ?? (network?.status === 'ready' ? '0' : null);
  // Buy and Sell where the card payment service trades this token; without a relay there is none.
  const ramp = hasRelay() && rampTokens([networkId]).some((t) => t.id === tokenId);
  return (
    <div className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-8" data-testid="token-detail-page">
      <BackLink />
      <section className="rounded-[20px] border border-border bg-surface p-6">
        <div className="flex items-center gap-4">
          <TokenIcon symbol={symbol} networkId={networkId} isNative={row?.isNative ?? record?.isNative ?? false} size={48} />
          <div>
            <h1 className="text-[22px] leading-[28px] font-bold text-text">
              {row?.name ?? record?.name ?? symbol}
              <TokenFlag token={record} />
            </h1>
            <p className="text-[14px] leading-[19px] text-text-secondary">
              {symbol} on {networkName(networkId)}
            </p>
          </div>
        </div>
        {warning ? (
          <p role="alert" className="mt-4 rounded-xl bg-error/10 px-3 py-2 text-[13px] leading-[18px] text-error" data-testid="token-detail-warning">
            {warning}
          </p>
        ) : null}
        <p
          className="mt-6 text-[32px] leading-[40px] font-bold text-text"
          data-testid="token-detail-balance"
          title={hide || balance === null ? undefined : `${balance} ${symbol}`}
        >
          {hide ? MASK : balance === null ? 'Loading…' : `${displayAmount(balance)} ${symbol}`}
        </p>
        <p className="text-[15px] leading-[20px] text-text-secondary" data-testid="token-detail-fiat">
          {hide ? MASK : row?.usdValue != null ? formatUsd(row.usdValue) : 'No recent price'}
        </p>
        <dl className="mt-6 grid grid-cols-[max-content_1fr] gap-x-6 gap-y-2 text-[14px] leading-[19px]">
          <dt className="text-text-tertiary">Price</dt>
          <dd className="text-text">{row?.usdPrice != null ? formatUsdPrice(row.usdPrice) : 'No recent price'}</dd>
          <dt className="text-text-tertiary">Network</dt>
          <dd className="text-text">{networkName(networkId)}</dd>
          {row?.contractAddress ?? record?.contractAddress ? (
            <>
              <dt className="text-text-tertiary">Contract</dt>
              <dd className="break-all font-mono text-[13px] text-text">{row?.contractAddress ?? record?.contractAddress}</dd>
            </>
          ) : null}
          {network?.address ? (
            <>
              <dt className="text-text-tertiary">Your address</dt>
              <dd className="break-all font-mono text-[13px] text-text" data-testid="token-detail-address">
                {network.address}
              </dd>
            </>
          ) : null}
        </dl>
        <div className="mt-6 flex gap-3">
          <Link
            to={`/wallet/send/${encodeURIComponent(tokenId)}`}
            className="flex h-11 items-center gap-2 rounded-xl bg-primary px-4 text-[15px] font-semibold text-white hover:bg-primary/90"
          >
            <ArrowUpRight size={18} /> Send
          </Link>
          <Link
            to={`/wallet/receive/${encodeURIComponent(tokenId)}`}
            className="flex h-11 items-center gap-2 rounded-xl border border-border px-4 text-[15px] font-semibold text-text hover:bg-surface-elevated"
          >
            <ArrowDownLeft size={18} /> Receive
          </Link>
          {ramp ? (
            <>
              <Link to="/wallet/buy" className={SECONDARY} data-testid="token-detail-buy">
                Buy
              </Link>
              <Link to="/wallet/sell" className={SECONDARY} data-testid="token-detail-sell">
                Sell
              </Link>
            </>
          ) : null}
          {record?.origin ? (
            <button
              type="button"
              data-testid="token-detail-hide"
              onClick={() => {
                rejectExtraToken(record);
                void navigate('/');
              }}
              className="flex h-11 items-center gap-2 rounded-xl border border-border px-4 text-[15px] font-semibold text-text-secondary hover:bg-surface-elevated"
            >
              Hide this token
            </button>
          ) : null}
        </div>
      </section>
    </div>
  );
}

const SECONDARY = 'flex h-11 items-center gap-2 rounded-xl border border-border px-4 text-[15px] font-semibold text-text hover:bg-surface-elevated';

function BackLink() {
  return (
    <Link to="/" data-back className="flex w-fit items-center gap-2 text-[14px] leading-[19px] text-text-secondary hover:text-text">
      <ArrowLeft size={16} /> Dashboard
    </Link>
  );
}

export default TokenDetailPage;
