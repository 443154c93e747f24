import { useEffect, useState } from 'react';
import { ArrowLeft, Copy, ExternalLink, Loader2 } from 'lucide-react';
import { Link, useLocation, useParams } from 'react-router';
import { networkName } from '../chains/registry';
import type { HistoryEntry } from '../chains/chainAdapter';
import { getContainer } from '../core/platform/container';
import { loadClipboardPlugin } from '../core/platform/plugins';
import { errorText } from '../core/shared/text';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { PageEnter } from './PageEnter';
import { openExternal } from './openExternal';
import { DIRECTION_LABEL, explorerLinkOf, shownNetworks, STATUS_LABEL, unlistedTokenOf, walletAddressOn } from './activity';
import { TokenFlag } from '../safety/TokenFlag';
import { TransactionHistoryService } from './transactionHistory';

type Loaded = { kind: 'loading' } | { kind: 'missing' } | { kind: 'found'; tx: HistoryEntry; address: string } | { kind: 'error'; message: string };

async function findForWallet(hash: string, networkId: string | undefined): Promise<Loaded> {
  const { signer } = getContainer();
  const networks = networkId ? [networkId] : shownNetworks();
  const service = TransactionHistoryService.getInstance();
  const found = await Promise.all(
    networks.map(async (n) => {
      try {
        const address = await walletAddressOn(n, signer);
        const tx = await service.findTransaction(hash, [address], n);
        return tx ? { tx, address } : null;
      } catch {
        return null;
      }
    }),
  );
  const hit = found.find((f) => f !== null);
  return hit ? { kind: 'found', ...hit } : { kind: 'missing' };
}

function Field({ label, value, mono = false, copy = false }: { label: string; value: string; mono?: boolean; copy?: boolean }) {
  const [copied, setCopied] = useState(false);
  if (!value) return null;
  return (
    <div className="flex items-start justify-between gap-4 py-3">
      <dt className="shrink-0 text-[14px] text-text-secondary">{label}</dt>
      <dd className={`flex min-w-0 items-center gap-2 text-right text-[14px] text-text ${mono ? 'font-mono break-all' : ''}`}>
        <span className="min-w-0 select-text">{value}</span>
        {copy ? (
          <button
            type="button"
            aria-label={`Copy ${label.toLowerCase()}`}
            className="shrink-0 rounded p-1 text-text-secondary hover:bg-surface-elevated hover:text-text"
            onClick={() =>
              void loadClipboardPlugin()
                .then((c) => c.writeText(value))
                .then(() => setCopied(true))
                .catch((e: unknown) => console.warn('[activity] copy failed:', errorText(e)))
            }
          >
            {copied ? <span className="text-[12px] text-primary-text">Copied</span> : <Copy size={14} />}
          </button>
        ) : null}
      </dd>
    </div>
  );
}

/** One transaction of the wallet's history, by its hash. */
export function TransactionDetailPage() {
  const { txHash = '' } = useParams();
  const location = useLocation();
  const state = (location.state ?? {}) as { networkId?: unknown; section?: unknown };
  const networkId = typeof state.networkId === 'string' ? state.networkId : undefined;
  const walletId = useOptionalWalletSession()?.wallet?.id ?? null;
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    let live = true;
    setLoaded({ kind: 'loading' });
    if (!walletId) return;
    findForWallet(txHash, networkId).then(
      (r) => live && setLoaded(r),
      (e: unknown) => live && setLoaded({ kind: 'error', message: errorText(e) }),
    );
    // A settled status arrives through the history store.
    const unsubscribe = TransactionHistoryService.getInstance().subscribe(() => {
      void findForWallet(txHash, networkId).then((r) => live && r.kind === 'found' && setLoaded(r));
    });
    return () => {
      live = false;
      unsubscribe();
    };
  }, [txHash, networkId, walletId]);

  const back = state.section === '/' ? '/' : '/activity';
  const checkStatus = (tx: HistoryEntry, address: string) => {
    setChecking(true);
    void TransactionHistoryService.getInstance()
      .syncChain(tx.networkId, address)
      .finally(() => setChecking(false));
  };

  return (
    <PageEnter className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" testId="transaction-detail-page">
      <div className="flex items-center gap-3">
        <Link to={back} aria-label="Back" className="rounded-lg p-1.5 text-text-secondary hover:bg-surface-elevated hover:text-text">
          <ArrowLeft size={20} />
        </Link>
        <h1 className="text-[28px] leading-[34px] font-bold text-text">Transaction</h1>
      </div>
      {loaded.kind === 'loading' ? (
        <div className="flex items-center gap-2 text-text-secondary">
          <Loader2 size={18} className="animate-spin" /> Loading…
        </div>
      ) : loaded.kind === 'missing' ? (
        <p className="rounded-2xl border border-border bg-surface p-6 text-[15px] text-text-secondary" data-testid="transaction-missing">
          This transaction is not in this wallet's history.
        </p>
      ) : loaded.kind === 'error' ? (
        <p role="alert" className="rounded-2xl bg-error/10 p-6 text-[15px] text-error">
          The history could not be read: {loaded.message}
        </p>
      ) : (
        <>
          <div className="rounded-2xl border border-border bg-surface p-6 text-center">
            <p className="text-[14px] text-text-secondary">{DIRECTION_LABEL[loaded.tx.direction]}</p>
            <p className="mt-1 font-mono text-[26px] font-bold text-text" data-testid="transaction-amount">
              {loaded.tx.amount} {loaded.tx.symbol}
            </p>
            <TokenFlag token={unlistedTokenOf(loaded.tx.tokenId)} />
            <p className="mt-2 text-[14px] text-text" data-testid="transaction-status">
              {STATUS_LABEL[loaded.tx.status]}
            </p>
          </div>
          <dl className="divide-y divide-border rounded-2xl border border-border bg-surface px-6">
            <Field label="Network" value={networkName(loaded.tx.networkId)} />
            <Field label="From" value={loaded.tx.from} mono copy />
            <Field label="To" value={loaded.tx.to} mono copy />
            <Field label="Network fee" value={loaded.tx.fee ? `${loaded.tx.fee}` : ''} mono />
            <Field label="Date" value={loaded.tx.timestamp > 0 ? new Date(loaded.tx.timestamp * 1000).toLocaleString() : ''} />
            <Field label="Block" value={loaded.tx.blockNumber > 0 ? String(loaded.tx.blockNumber) : ''} />
            <Field label="Transaction id" value={loaded.tx.txHash} mono copy />
          </dl>
          <div className="flex gap-3">
            {explorerLinkOf(loaded.tx) ? (
              <button
                type="button"
                onClick={() => void openExternal(explorerLinkOf(loaded.tx) ?? '')}
                className="flex h-11 flex-1 items-center justify-center gap-2 rounded-xl bg-primary px-4 text-[15px] text-white hover:bg-primary/90"
              >
                <ExternalLink size={16} /> View in explorer
              </button>
            ) : null}
            {loaded.tx.status === 'pending' ? (
              <button
                type="button"
                disabled={checking}
                onClick={() => checkStatus(loaded.tx, loaded.address)}
                className="flex h-11 flex-1 items-center justify-center gap-2 rounded-xl border border-border px-4 text-[15px] text-text hover:bg-surface-elevated disabled:opacity-50"
              >
                {checking ? <Loader2 size={16} className="animate-spin" /> : null} Check status
              </button>
            ) : null}
          </div>
        </>
      )}
    </PageEnter>
  );
}

export default TransactionDetailPage;
