import { Link } from 'react-router';
import { useBalanceStore } from '../core/stores/balanceStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import { currentNetworkMode } from '../core/stores/networkMode';
import { getEnabledNetworks } from '../chains/registry';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { positiveDecimal } from '../core/amount/amountEntry';
import { displayAmount } from '../chains/amounts';
import { SendFrame } from './SendFrame';
import { TokenFlag } from '../safety/TokenFlag';
import { useExtraTokensStore } from '../portfolio/extraTokens';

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
  return out;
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
      <ul className="flex flex-col divide-y divide-border rounded-2xl border border-border bg-surface">
        {choices.map((c) => (
          <li key={c.token.id}>
            <Link
              to={`/wallet/send/${c.token.id}`}
              data-testid={`send-token-${c.token.id}`}
              className="flex items-center justify-between px-5 py-3 hover:bg-surface-elevated"
            >
              <span>
                <span className="block text-[16px] font-semibold text-text">
                  {c.token.symbol}
                  <TokenFlag token={c.token} />
                </span>
                <span className="block text-[13px] text-text-secondary">
                  {c.token.name} · {c.networkName}
                </span>
              </span>
              <span className="text-[14px] text-text-secondary">{c.balance === null ? '' : `${displayAmount(c.balance)} ${c.token.symbol}`}</span>
            </Link>
          </li>
        ))}
      </ul>
      <Link to="/wallet/batch-transfer" className="text-[14px] font-medium text-primary hover:underline" data-testid="send-batch-link">
        Pay many recipients from a CSV file
      </Link>
    </SendFrame>
  );
}

export default SendSelectTokenPage;
