import { useCallback, useEffect, useState } from 'react';
import { AlertTriangle, ArrowDown, ArrowLeft, CheckCircle2, Clock, RefreshCw } from 'lucide-react';
import { Link, useLocation, useNavigate } from 'react-router';
import { getExplorerTxUrl } from '../../chains/registry';
import { tokenRegistry } from '../../chains/tokens';
import { getContainer } from '../../core/platform/container';
import { openUrl } from '../../core/platform/plugins';
import { Button } from '../../core/ui/Button';
import { systemQuoteTimers } from '../quoting/quoteRefresher';
import { twoStepSuccessLines } from '../swapBroadcast';
import { swapExecutor } from '../execution/swapExecution';
import { describeSwapHistoryError, listSwapRecords, sendUnsyncedSwapRecords, type SwapHistoryRecord, type SwapReceived } from '../swapHistory';
import { swapProviderLabel } from './swapPageModel';
import {
  HISTORY_STATUS_VIEW,
  SWAP_HISTORY_PAGE_SIZE,
  flushUnsyncedSwaps,
  readReceiptState,
  shortHash,
  swapSuccessView,
  unsyncedNotice,
  watchSwapReceived,
} from './swapReceipt';
import { useSwapStore } from '../swapStore';

/* The receipt of a sent swap and the list of this installation's swaps. */

function explorerUrl(networkId: string, hash: string | null): string | null {
  if (!hash || !networkId) return null;
  try {
    const url = getExplorerTxUrl(networkId, hash);
    return url === '' ? null : url;
  } catch {
    return null;
  }
}

export function useSwapReceived(txHash: string, fromTokenId: string, toTokenId: string): SwapReceived {
  const [received, setReceived] = useState<SwapReceived>({ kind: 'pending' });
  useEffect(() => {
    setReceived({ kind: 'pending' });
    return watchSwapReceived(
      { readReceived: (o) => swapExecutor.readReceived(o), tokenById: (id) => tokenRegistry.getById(id), timers: systemQuoteTimers },
      { txHash, fromTokenId, toTokenId, onRead: setReceived },
    );
  }, [txHash, fromTokenId, toTokenId]);
  return received;
}

export function SwapSuccessPage() {
  const navigate = useNavigate();
  const r = readReceiptState(useLocation().state);
  const received = useSwapReceived(r.txHash, r.fromTokenId, r.toTokenId);
  const done = () => navigate('/', { replace: true });
  if (r.fromSymbol === '' || r.toSymbol === '' || r.txHash === '') {
    return (
      <section className="mx-auto flex max-w-[560px] flex-col items-center gap-4 px-6 py-16" data-testid="swap-success-page">
        <p className="text-[15px] text-text-secondary">Missing swap receipt.</p>
        <Button onPress={done}>Done</Button>
      </section>
    );
  }
  const view = swapSuccessView({
    received,
    unconfirmed: r.unconfirmed,
    fromSymbol: r.fromSymbol,
    toSymbol: r.toSymbol,
    toAmount: r.toAmount,
    minimumReceived: r.minimumReceived,
    twoStepHub: r.twoStep,
  });
  const lines = twoStepSuccessLines({ fromAmount: r.fromAmount, fromSymbol: r.fromSymbol, twoStep: r.twoStep });
  const explorer = explorerUrl(r.fromNetworkId, r.txHash);
  const Icon = view.tone === 'failed' ? AlertTriangle : view.tone === 'unconfirmed' ? Clock : CheckCircle2;
  return (
    <section className="mx-auto flex max-w-[560px] flex-col items-center gap-4 px-6 py-10 text-center" data-testid="swap-success-page">
      <Icon size={56} className={view.tone === 'failed' ? 'text-error' : view.tone === 'unconfirmed' ? 'text-warning' : 'text-success'} />
      <h1 className="text-[26px] font-bold text-text" data-testid="swap-success-title">
        {view.title}
      </h1>
      {view.note ? <p className="text-[14px] text-text-secondary">{view.note}</p> : null}
      <div className="flex w-full flex-col items-center gap-1 rounded-2xl border border-border bg-surface p-5">
        <span className="text-[18px] font-semibold text-text">
          {r.fromAmount} {r.fromSymbol}
        </span>
        <ArrowDown size={18} className="text-text-secondary" />
        <span className={`text-[18px] font-semibold text-text ${view.tone === 'failed' ? 'line-through' : ''}`} data-testid="swap-success-amount">
          {view.toAmount}
        </span>
        {view.amountNote ? (
          <span className="text-[13px] text-text-secondary" data-testid="swap-success-amount-note">
            {view.amountNote}
          </span>
        ) : null}
      </div>
      {lines ? (
        <div className="text-[13px] text-text-secondary">
          <p>{lines.step1}</p>
          {lines.partialFill ? <p>{lines.partialFill}</p> : null}
        </div>
      ) : null}
      <div className="flex flex-col gap-1 text-[13px] text-text-secondary">
        {r.provider ? <span>via {swapProviderLabel(r.provider)}</span> : null}
        <span className="font-mono">TX: {shortHash(r.txHash)}</span>
        {r.swapId ? (
          <span className="select-text" title="Quote this id if you need help with this swap">
            Swap ID: {r.swapId}
          </span>
        ) : null}
      </div>
      <div className="flex w-full flex-col gap-2">
        {explorer ? (
          <Button variant="outline" onPress={() => void openUrl(explorer)}>
            View on Explorer
          </Button>
        ) : null}
        <Button variant="outline" onPress={() => navigate('/wallet/swap/history')}>
          Swap history
        </Button>
        <Button onPress={done}>Done</Button>
      </div>
    </section>
  );
}

const TONE_CLASS: Record<string, string> = {
  warning: 'bg-warning/15 text-warning',
  success: 'bg-success/15 text-success',
  error: 'bg-error/15 text-error',
  neutral: 'bg-surface-elevated text-text-secondary',
};

function HistoryRow({ record }: { record: SwapHistoryRecord }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => setCopied(false), 1_500);
    return () => clearTimeout(id);
  }, [copied]);
  const status = HISTORY_STATUS_VIEW[record.status] ?? { label: record.status, tone: 'neutral' as const };
  const source = explorerUrl(record.fromNetwork, record.txHash);
  const delivery = explorerUrl(record.toNetwork, record.destTxHash);
  return (
    <li className="flex flex-col gap-1 border-b border-border py-3 last:border-b-0" data-testid="swap-history-row">
      <div className="flex items-center justify-between gap-2">
        <span className="font-semibold text-text">
          {record.fromAmount} {record.fromSymbol} → {record.toAmount} {record.toSymbol}
        </span>
        <span className={`rounded-md px-2 py-0.5 text-[12px] font-medium ${TONE_CLASS[status.tone]}`}>{status.label}</span>
      </div>
      <span className="text-[13px] text-text-secondary">
        {record.fromNetwork} → {record.toNetwork} · via {swapProviderLabel(record.provider)} · {new Date(record.createdAt).toLocaleString()}
      </span>
      {record.error && record.status !== 'complete' ? <span className="text-[13px] text-error">{record.error}</span> : null}
      <div className="flex flex-wrap gap-3 text-[13px]">
        <button
          type="button"
          title="Copy swap id"
          className="font-mono text-text-secondary hover:text-text"
          onClick={() => {
            void getContainer()
              .clipboard.write(record.swapId, 'normal')
              .then((r) => r.ok && setCopied(true))
              .catch(() => {});
          }}
        >
          {record.swapId}
          {copied ? ' ✓' : ''}
        </button>
        {source ? (
          <button type="button" className="text-primary-text hover:underline" onClick={() => void openUrl(source)}>
            Source tx
          </button>
        ) : null}
        {delivery ? (
          <button type="button" className="text-primary-text hover:underline" onClick={() => void openUrl(delivery)}>
            Delivery tx
          </button>
        ) : null}
      </div>
    </li>
  );
}

type HistoryView = { kind: 'loading' } | { kind: 'failed'; text: string } | { kind: 'list'; records: SwapHistoryRecord[] };

export function SwapHistoryPage() {
  const [view, setView] = useState<HistoryView>({ kind: 'loading' });
  const [queued, setQueued] = useState(0);
  const load = useCallback(async () => {
    setView({ kind: 'loading' });
    setQueued(await flushUnsyncedSwaps(useSwapStore, sendUnsyncedSwapRecords));
    const r = await listSwapRecords({ limit: SWAP_HISTORY_PAGE_SIZE });
    setView(r.ok ? { kind: 'list', records: r.value.swaps } : { kind: 'failed', text: describeSwapHistoryError(r.error) });
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  const notice = unsyncedNotice(queued);
  return (
    <section className="mx-auto flex max-w-[640px] flex-col gap-4 px-6 py-8" data-testid="swap-history-page">
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-3">
          <Link to="/swap" aria-label="Back" className="rounded-lg p-1.5 text-text-secondary hover:bg-surface-elevated hover:text-text">
            <ArrowLeft size={20} />
          </Link>
          <h1 className="text-[26px] font-bold text-text">Swap history</h1>
        </div>
        <button
          type="button"
          aria-label="Refresh"
          disabled={view.kind === 'loading'}
          onClick={() => void load()}
          className="rounded-lg p-1.5 text-text-secondary hover:text-text disabled:opacity-40"
        >
          <RefreshCw size={18} />
        </button>
      </div>
      <p className="text-[14px] text-text-secondary">
        Every swap made from this installation, with the id to quote if something needs a second look. Pending swaps are checked on-chain every couple of
        minutes.
      </p>
      {notice ? (
        <p className="text-[13px] text-warning" data-testid="swap-history-queued">
          {notice}
        </p>
      ) : null}
      {view.kind === 'loading' ? <p className="text-[14px] text-text-secondary">Loading…</p> : null}
      {view.kind === 'failed' ? (
        <p role="alert" className="text-[14px] text-error">
          {view.text}
        </p>
      ) : null}
      {view.kind === 'list' && view.records.length === 0 ? <p className="text-[14px] text-text-secondary">No swaps recorded yet.</p> : null}
      {view.kind === 'list' && view.records.length > 0 ? (
        <ul className="rounded-2xl border border-border bg-surface px-4">
          {view.records.map((r) => (
            <HistoryRow key={r.swapId} record={r} />
          ))}
        </ul>
      ) : null}
    </section>
  );
}
