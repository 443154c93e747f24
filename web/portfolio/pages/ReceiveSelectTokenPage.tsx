import { ChevronRight } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Link } from 'react-router';
import { networkName } from '../../chains/registry';
import { tokenRegistry, type TokenRecord } from '../../chains/tokens';
import { searchTokens } from '../../chains/tokenSearch';
import { useEnabledNetworks } from '../usePortfolio';
import { TokenIcon } from './TokenIcon';

/** What can be received on the enabled networks: the primary stablecoins first, then each native coin (Send lists in the same order). */
export function receivableTokens(networkIds: readonly string[]): TokenRecord[] {
  const stable = networkIds.flatMap((n) => tokenRegistry.getDefaultStablecoins(n));
  const natives = networkIds.flatMap((n) => {
    const t = tokenRegistry.getNativeToken(n);
    return t ? [t] : [];
  });
  return [...stable, ...natives];
}

export function ReceiveSelectTokenPage() {
  const networkIds = useEnabledNetworks();
  const [query, setQuery] = useState('');
  const tokens = useMemo(() => receivableTokens(networkIds), [networkIds]);
  const q = query.trim().toLowerCase();
  const shown = searchTokens(tokens, q, (t) => t);
  return (
    <div className="mx-auto flex max-w-[640px] flex-col gap-4 px-8 py-8" data-testid="receive-select-page">
      <h1 className="text-[28px] leading-[34px] font-bold text-text">Receive</h1>
      <p className="text-[15px] leading-[20px] text-text-secondary">Choose what you want to receive to see your address for it.</p>
      <input
        type="search"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder="Search tokens or networks"
        aria-label="Search tokens or networks"
        className="h-11 rounded-xl border border-border bg-surface px-4 text-[15px] text-text placeholder:text-text-tertiary"
      />
      <ul className="flex flex-col gap-1 rounded-2xl border border-border bg-surface p-2">
        {shown.map((t) => (
          <li key={t.id}>
            <Link
              to={`/wallet/receive/${encodeURIComponent(t.id)}`}
              data-testid={`receive-option-${t.id}`}
              className="flex items-center gap-3 rounded-xl px-3 py-2.5 hover:bg-surface-elevated"
            >
              <TokenIcon symbol={t.symbol} networkId={t.networkId} isNative={t.isNative} />
              <div className="flex-1">
                <p className="text-[15px] leading-[20px] font-semibold text-text">{t.symbol}</p>
                <p className="text-[13px] leading-[18px] text-text-secondary">
                  {t.name} · {networkName(t.networkId)}
                </p>
              </div>
              <ChevronRight size={16} className="text-text-secondary" aria-hidden />
            </Link>
          </li>
        ))}
        {shown.length === 0 ? <li className="px-3 py-2.5 text-[14px] text-text-secondary">No token matches.</li> : null}
      </ul>
    </div>
  );
}

export default ReceiveSelectTokenPage;
