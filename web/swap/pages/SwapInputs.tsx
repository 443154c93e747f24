import { useEffect, useMemo, useRef, useState } from 'react';
import { searchTokens } from '../../chains/tokenSearch';
import { networkName } from '../../chains/registry';
import type { TokenRecord } from '../../chains/tokens';
import { Modal } from '../../core/ui/Modal';
import { buyableWith, swappableTokens } from '../quoting/swapRouting';
import { TokenFlag } from '../../safety/TokenFlag';
import { filterQuickSwapPairs, quickPairKey, swapAmountEdit, type QuickSwapPair } from './swapInputRules';
import { swapProviderLabel } from './swapPageModel';

/* The token fields, the token picker and the quick-swap dialog of the swap page. */

export function SwapTokenSelector({
  label,
  token,
  balance,
  amount,
  readOnly,
  autoFocus,
  onAmount,
  onPick,
}: {
  label: string;
  token: TokenRecord | null;
  balance?: string | null;
  amount: string;
  readOnly?: boolean;
  autoFocus?: boolean;
  onAmount?: (text: string) => void;
  onPick: () => void;
}) {
  const [text, setText] = useState(amount);
  const [problem, setProblem] = useState<string | null>(null);
  const stored = useRef(amount);
  useEffect(() => {
    // An amount set from outside (flip, quick pair, Max, reset) replaces the typed text.
    if (amount !== stored.current) {
      stored.current = amount;
      setText(amount);
      setProblem(null);
    }
  }, [amount]);
  const slug = label.toLowerCase().replace(/\s+/g, '-');
  return (
    <div className="rounded-2xl border border-border bg-surface p-4" data-testid={`swap-field-${slug}`}>
      <div className="flex items-center justify-between text-[13px] text-text-secondary">
        <span>{label}</span>
        {balance != null ? <span data-testid={`swap-balance-${slug}`}>Balance: {balance}</span> : null}
      </div>
      <div className="mt-2 flex items-center gap-3">
        {readOnly ? (
          <span className="flex-1 truncate text-[24px] font-semibold text-text" data-testid={`swap-amount-${slug}`}>
            {amount === '' ? '0' : amount}
          </span>
        ) : (
          <input
            aria-label={`${label} amount`}
            inputMode="decimal"
            placeholder="0"
            autoFocus={autoFocus}
            value={text}
            data-testid={`swap-amount-${slug}`}
            className="min-w-0 flex-1 bg-transparent text-[24px] font-semibold text-text outline-none"
            onChange={(e) => {
              const edit = swapAmountEdit(e.target.value, { current: stored.current, decimals: token?.decimals ?? null });
              if (edit === null) return;
              setText(edit.show);
              setProblem(edit.problem);
              if (edit.store !== null) {
                stored.current = edit.store;
                onAmount?.(edit.store);
              }
            }}
          />
        )}
        <button
          type="button"
          onClick={onPick}
          data-testid={`swap-pick-${slug}`}
          className="flex items-center gap-2 rounded-xl bg-surface-elevated px-3 py-2 text-[15px] font-semibold text-text hover:bg-surface-elevated/80"
        >
          {token ? (
            <>
              <span>{token.symbol}</span>
              <span className="rounded-md bg-surface-elevated px-1.5 py-0.5 text-[11px] font-medium text-text-secondary">{networkName(token.networkId)}</span>
            </>
          ) : (
            'Select'
          )}
        </button>
      </div>
      {problem ? (
        <p role="alert" className="mt-1 text-[13px] text-error">
          {problem}
        </p>
      ) : null}
    </div>
  );
}

interface Candidate {
  token: TokenRecord;
  via: string | null;
}

export function TokenPickerModal({
  open,
  side,
  sellToken,
  exclude,
  onClose,
  onSelect,
}: {
  open: boolean;
  side: 'sell' | 'buy';
  sellToken: TokenRecord | null;
  exclude: TokenRecord | null;
  onClose: () => void;
  onSelect: (token: TokenRecord) => void;
}) {
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<'stable' | 'all'>('all');
  const all = useMemo<Candidate[]>(() => {
    if (!open) return [];
    if (side === 'buy' && sellToken) return buyableWith(sellToken).map((c) => ({ token: c.token, via: swapProviderLabel(c.provider) }));
    return swappableTokens(side).map((token) => ({ token, via: null }));
  }, [open, side, sellToken]);
  const candidates = all.filter((c) => c.token.id !== exclude?.id);
  const q = search.trim().toLowerCase();
  const shownTab = q !== '' ? 'all' : tab;
  const rows = searchTokens(
    candidates.filter((c) => shownTab === 'all' || c.token.isStablecoin === true),
    q,
    (c) => c.token,
  );
  const close = () => {
    setSearch('');
    onClose();
  };
  let empty = 'No tokens found';
  if (side === 'buy' && sellToken && all.length === 0) {
    const name = networkName(sellToken.networkId);
    empty = `Nothing can be swapped from ${sellToken.symbol}${name ? ` on ${name}` : ''} yet`;
  }
  return (
    <Modal open={open} onOpenChange={(o) => (o ? null : close())} title="Select Token">
      <div className="flex flex-col gap-3" data-testid="swap-token-picker">
        <div className="flex gap-2 text-[14px]">
          <button type="button" onClick={() => setTab('stable')} className={shownTab === 'stable' ? 'font-semibold text-primary-text' : 'text-text-secondary'}>
            Stablecoins
          </button>
          <button type="button" onClick={() => setTab('all')} className={shownTab === 'all' ? 'font-semibold text-primary-text' : 'text-text-secondary'}>
            All Tokens ({candidates.length})
          </button>
        </div>
        {/* The picker opens in its search box: typing finds a token at once. */}
        <input
          autoFocus
          aria-label="Search tokens"
          data-testid="swap-token-search"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search by name, symbol, or network..."
          className="w-full rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[15px] text-text outline-none"
        />
        <ul className="max-h-[50vh] overflow-y-auto">
          {rows.length === 0 ? <li className="py-6 text-center text-[14px] text-text-secondary">{empty}</li> : null}
          {rows.map((c) => (
            <li key={c.token.id}>
              <button
                type="button"
                data-testid={`swap-token-${c.token.id}`}
                onClick={() => {
                  onSelect(c.token);
                  close();
                }}
                className="flex w-full items-center justify-between rounded-lg px-2 py-2 text-left hover:bg-surface-elevated"
              >
                <span>
                  <span className="font-semibold text-text">{c.token.symbol}</span>
                  <TokenFlag token={c.token} />{' '}
                  <span className="text-[13px] text-text-secondary">
                    {c.token.name} · {networkName(c.token.networkId)}
                  </span>
                </span>
                {c.via ? <span className="text-[12px] text-text-secondary">via {c.via}</span> : null}
              </button>
            </li>
          ))}
        </ul>
        <div className="flex justify-end gap-2">
          <button type="button" onClick={close} className="text-[14px] text-text-secondary">
            Back
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function QuickSwapDialog({
  open,
  pairs,
  current,
  onClose,
  onSelect,
}: {
  open: boolean;
  pairs: readonly QuickSwapPair[];
  current: QuickSwapPair | null;
  onClose: () => void;
  onSelect: (pair: QuickSwapPair) => void;
}) {
  const [search, setSearch] = useState('');
  const shown = filterQuickSwapPairs(pairs, search);
  const close = () => {
    setSearch('');
    onClose();
  };
  return (
    <Modal open={open} onOpenChange={(o) => (o ? null : close())} title={`Quick Swaps (${pairs.length})`}>
      <input
        autoFocus
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        placeholder="Search pairs..."
        className="mb-3 w-full rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[15px] text-text outline-none"
      />
      <ul className="max-h-[50vh] overflow-y-auto">
        {shown.length === 0 ? <li className="py-6 text-center text-[14px] text-text-secondary">No pairs found</li> : null}
        {shown.map((p) => {
          const selected = current !== null && quickPairKey(current) === quickPairKey(p);
          return (
            <li key={quickPairKey(p)}>
              <button
                type="button"
                ref={selected ? (el) => el?.scrollIntoView?.({ block: 'nearest' }) : undefined}
                aria-current={selected ? 'true' : undefined}
                onClick={() => {
                  onSelect(p);
                  close();
                }}
                className={`w-full rounded-lg px-2 py-2 text-left text-[14px] hover:bg-surface-elevated ${selected ? 'font-semibold text-primary-text' : 'text-text'}`}
              >
                {p.label}
              </button>
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
