import { useEffect, useState } from 'react';
import { ArrowDownLeft, ArrowLeft, ArrowUpRight } from 'lucide-react';
import { Link, useNavigate, useParams } from 'react-router';
import { displayAmount } from '../../core/amount/amounts';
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
import { useWalletAddress } from '../useWalletAddress';
import { activityRow, ownSendsOnlyNote } from '../activity';
import { getAllTransactionsGlobal, historySourceOf, TransactionHistoryService, type GlobalTransaction } from '../transactionHistory';

/** How many of a token's transactions its page lists; the rest are on the Activity page. */
const TOKEN_HISTORY_ROWS = 5;

/** The token's newest stored transactions, following every change of the history store. */
function useTokenHistory(networkId: string, tokenId: string, isNative: boolean, address: string | null): GlobalTransaction[] | null {
  const mode = useSettingsStore((s) => (s.isTestnet ? 'testnet' : 'mainnet'));
  const [list, setList] = useState<GlobalTransaction[] | null>(null);
  useEffect(() => {
    if (!address) return;
    let live = true;
    const read = () =>
      getAllTransactionsGlobal({ limit: 200, networkMode: mode, walletAddresses: [address] }).then(
        (all) =>
          live &&
          setList(all.filter((t) => t.networkId === networkId && (t.tokenId === tokenId || (isNative && t.tokenId === null))).slice(0, TOKEN_HISTORY_ROWS)),
        () => live && setList([]),
      );
    void read();
    const unsubscribe = TransactionHistoryService.getInstance().subscribe(() => void read());
    return () => {
      live = false;
      unsubscribe();
    };
  }, [networkId, tokenId, isNative, address, mode]);
  return address ? list : null;
}

function TokenHistory({ networkId, tokenId, isNative, address }: { networkId: string; tokenId: string; isNative: boolean; address: string | null }) {
  const list = useTokenHistory(networkId, tokenId, isNative, address);
  const note = historySourceOf(networkId) === 'own-sends' ? ownSendsOnlyNote([networkName(networkId)]) : null;
  return (
    <section className="rounded-[20px] border border-border bg-surface p-6" aria-label="History" data-testid="token-detail-history">
      <h2 className="text-[16px] leading-[21px] font-semibold text-text">History</h2>
      {list === null ? (
        <p className="mt-3 text-[14px] leading-[19px] text-text-secondary">Loading…</p>
      ) : list.length === 0 ? (
        <p className="mt-3 text-[14px] leading-[19px] text-text-secondary">No transactions of this token are stored in Qarn yet.</p>
      ) : (
        <ul className="mt-2 divide-y divide-border">
          {list.map((t) => {
            const row = activityRow(t);
            return (
              <li key={row.key}>
                <Link
                  to={`/wallet/transaction/${encodeURIComponent(row.txHash)}`}
                  state={{ networkId: row.networkId }}
                  className="flex items-center justify-between gap-3 py-2.5 text-[14px] leading-[19px] hover:bg-surface-elevated/60"
                >
                  <span className="min-w-0 truncate text-text">
                    {row.title}
                    {row.when ? <span className="text-text-secondary"> · {row.when}</span> : null}
                  </span>
                  <span className="shrink-0 font-mono text-text">{row.amountText}</span>
                </Link>
              </li>
            );
          })}
        </ul>
      )}
      {note ? <p className="mt-3 text-[13px] leading-[18px] text-text-secondary">{note}</p> : null}
      <Link to="/activity" className="mt-3 inline-block text-[14px] leading-[19px] text-primary-text hover:underline">
        All activity
      </Link>
    </section>
  );
}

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
  const addressState = useWalletAddress(networkId ?? null);
  const address = network?.address ?? (addressState.status === 'ready' ? addressState.address : null);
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
  // A network not read yet shows "—" with when that will be, never a spinner that may not end.
  const unread = network?.status === 'error' ? 'Not read yet: Qarn tries again shortly.' : null;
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
          {hide ? MASK : balance === null ? (unread ? `— ${symbol}` : 'Loading…') : `${displayAmount(balance)} ${symbol}`}
        </p>
        {unread && balance === null ? <p className="text-[13px] leading-[18px] text-text-secondary">{unread}</p> : null}
        <p className="text-[15px] leading-[20px] text-text-secondary" data-testid="token-detail-fiat">
          {hide ? MASK : row?.usdValue != null ? formatUsd(row.usdValue) : 'No recent price'}
        </p>
        <dl className="mt-6 grid grid-cols-[max-content_1fr] gap-x-6 gap-y-2 text-[14px] leading-[19px]">
          <dt className="text-text-tertiary">Price</dt>
          <dd className="text-text">{row?.usdPrice != null ? formatUsdPrice(row.usdPrice) : 'No recent price'}</dd>
          <dt className="text-text-tertiary">Network</dt>
          <dd className="text-text">{networkName(networkId)}</dd>
          {(row?.contractAddress ?? record?.contractAddress) ? (
            <>
              <dt className="text-text-tertiary">Contract</dt>
              <dd className="break-all font-mono text-[13px] text-text">{row?.contractAddress ?? record?.contractAddress}</dd>
            </>
          ) : null}
          {address ? (
            <>
              <dt className="text-text-tertiary">Your address</dt>
              <dd className="break-all font-mono text-[13px] text-text" data-testid="token-detail-address">
                {address}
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
      <TokenHistory networkId={networkId} tokenId={tokenId} isNative={row?.isNative ?? record?.isNative ?? false} address={address} />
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
