import { Link } from 'react-router';
import { useBalanceStore } from '../chains/balanceStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import { currentNetworkMode } from '../core/stores/networkMode';
import { getEnabledNetworks } from '../chains/registry';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { positiveDecimal } from '../core/amount/amountEntry';
import { displayAmount } from '../core/amount/amounts';
import { SendFrame } from './SendFrame';
import { TokenFlag } from '../safety/TokenFlag';
import { useExtraTokensStore } from '../portfolio/extraTokens';
import { TokenIcon } from '../portfolio/pages/TokenIcon';

/*
 * The first step of a send: which coin or token. Every network's coin is
 * listed, and the tokens the wallet holds a balance of.
 */

interface Choice {
  token: TokenRecord;
  networkName: string;
  balance: string | null;
}

export function sendChoices(
  networks: ReadonlyArray<{ id: string; name: string }>,
  byChain: Record<string, { native: { balance: string } | null; tokens: ReadonlyArray<{ tokenId: string; balance: string; contractAddress?: string }> }>,
  tokens: readonly TokenRecord[],
  mainnet: boolean,
): Choice[] {
  const out: Choice[] = [];
  const names = new Map(networks.map((n) => [n.id, n.name]));
  for (const n of networks) {
    const chain = byChain[n.id];
    for (const t of tokens) {
      if (t.networkId !== n.id) continue;
      if (t.isNative) {
        out.push({ token: t, networkName: n.name, balance: chain?.native?.balance ?? null });
        continue;
      }
      if (!mainnet) continue;
      const held = chain?.tokens.find((e) => e.tokenId === t.id);
      if (held && positiveDecimal(held.balance) !== null) out.push({ token: t, networkName: n.name, balance: held.balance });
    }
  }
  // As Receive lists them: the stablecoins first, then each network's coin, then the other tokens held.
  const group = (c: Choice) => (c.token.isStablecoin ? 0 : c.token.isNative ? 1 : 2);
  return out
    .map((c, i) => ({ c, i }))
    .sort((a, b) => group(a.c) - group(b.c) || a.i - b.i)
    .map(({ c }) => ({ ...c, networkName: names.get(c.token.networkId) ?? c.networkName }));
}

export function SendSelectTokenPage() {
  const byChain = useBalanceStore((s) => s.byChain);
  // The added and discovered tokens change the registry's list.
  useExtraTokensStore((s) => s.shown);
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const networks = getEnabledNetworks().filter((n) => selected.length === 0 || selected.includes(n.id));
  const choices = sendChoices(networks, byChain, tokenRegistry.getAll(), currentNetworkMode() === 'mainnet');
  return (
    <SendFrame title="Send" testId="send-select-page" back="/">
      <p className="text-[15px] text-text-secondary">Choose what to send.</p>
      <ul className="flex flex-col gap-1 rounded-2xl border border-border bg-surface p-2">
        {choices.map((c) => (
          <li key={c.token.id}>
            <Link
              to={`/wallet/send/${c.token.id}`}
              data-testid={`send-token-${c.token.id}`}
              className="flex items-center gap-3 rounded-xl px-3 py-2.5 hover:bg-surface-elevated"
            >
              <TokenIcon symbol={c.token.symbol} networkId={c.token.networkId} isNative={c.token.isNative} />
              <div className="min-w-0 flex-1">
                <p className="text-[15px] leading-[20px] font-semibold text-text">
                  {c.token.symbol}
                  <TokenFlag token={c.token} />
                </p>
                <p className="truncate text-[13px] leading-[18px] text-text-secondary">
                  {c.token.name} · {c.networkName}
                </p>
              </div>
              <span className="text-[14px] text-text-secondary">{c.balance === null ? '' : `${displayAmount(c.balance)} ${c.token.symbol}`}</span>
            </Link>
          </li>
        ))}
      </ul>
      <Link to="/wallet/batch-transfer" className="text-[14px] font-medium text-primary-text hover:underline" data-testid="send-batch-link">
        Pay many recipients from a CSV file
      </Link>
    </SendFrame>
  );
}

export default SendSelectTokenPage;
