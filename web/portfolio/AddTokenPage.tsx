import { useMemo, useState } from 'react';
import { ArrowLeft, Loader2 } from 'lucide-react';
import { Link, useNavigate } from 'react-router';
import { rpcLookup } from '../chains/evm/adapter';
import { isEvmNetwork, networkName } from '../chains/registry';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useUserTokensStore } from '../core/stores/userTokens';
import { PageEnter } from './PageEnter';
import { shownNetworks } from './activity';
import { lookUpToken, type TokenLookup } from './addToken';
import { lookUpSolanaToken, solanaMintReads } from './addSolanaToken';
import { useRejectedTokensStore } from './rejectedTokensStore';
import { restoreHiddenToken, useExtraTokensStore } from './extraTokens';
import { blocklistReason, imitationOf, imitationWarning } from '../safety/tokenSafety';
import { useBalanceStore } from '../chains/balanceStore';

const ethCall = async (networkId: string, to: string, data: string): Promise<string> => {
  const r = await rpcLookup(networkId, 'eth_call', [{ to, data }, 'latest']);
  if (typeof r !== 'string') throw new Error('eth_call answered no data');
  return r;
};

/** Adds a token by its contract on one of the shown EVM networks, after reading what the contract says it is. */
export function AddTokenPage() {
  const walletId = useOptionalWalletSession()?.wallet?.id ?? null;
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const networks = useMemo(() => shownNetworks(selected).filter((n) => isEvmNetwork(n) || n === 'solana'), [selected]);
  const [networkId, setNetworkId] = useState(networks[0] ?? '');
  const [contract, setContract] = useState('');
  const [lookup, setLookup] = useState<TokenLookup | null>(null);
  const [busy, setBusy] = useState(false);
  const navigate = useNavigate();

  const look = async () => {
    setBusy(true);
    setLookup(null);
    try {
      setLookup(networkId === 'solana' ? await lookUpSolanaToken(contract, solanaMintReads()) : await lookUpToken(networkId, contract, ethCall));
    } finally {
      setBusy(false);
    }
  };
  const add = () => {
    if (!walletId || !lookup?.ok) return;
    useUserTokensStore.getState().addToken(walletId, lookup.token);
    useRejectedTokensStore.getState().unrejectToken(lookup.token.networkId, lookup.token.contractAddress);
    void useBalanceStore
      .getState()
      .fetchChains([lookup.token.networkId], true)
      .catch(() => {});
    void navigate('/');
  };

  return (
    <PageEnter className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" testId="add-token-page">
      <div className="flex items-center gap-3">
        <Link to="/" aria-label="Back" className="rounded-lg p-1.5 text-text-secondary hover:bg-surface-elevated hover:text-text">
          <ArrowLeft size={20} />
        </Link>
        <h1 className="text-[28px] leading-[34px] font-bold text-text">Add token</h1>
      </div>
      {networks.length === 0 ? (
        <p className="rounded-2xl border border-border bg-surface p-6 text-[15px] text-text-secondary">
          Tokens can be added on the EVM networks and Solana, and none of them is shown. Turn one on in Settings → Networks.
        </p>
      ) : (
        <form
          className="flex flex-col gap-4 rounded-2xl border border-border bg-surface p-6"
          onSubmit={(e) => {
            e.preventDefault();
            void look();
          }}
        >
          <label className="flex flex-col gap-1 text-[14px] text-text-secondary">
            Network
            <select
              value={networkId}
              onChange={(e) => {
                setNetworkId(e.target.value);
                setLookup(null);
              }}
              className="h-11 rounded-xl border border-border bg-surface-elevated px-3 text-[15px] text-text"
            >
              {networks.map((n) => (
                <option key={n} value={n}>
                  {networkName(n)}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1 text-[14px] text-text-secondary">
            {networkId === 'solana' ? 'Mint address' : 'Contract address'}
            <input
              value={contract}
              onChange={(e) => {
                setContract(e.target.value);
                setLookup(null);
              }}
              spellCheck={false}
              autoComplete="off"
              placeholder={networkId === 'solana' ? 'Mint address' : '0x…'}
              className="h-11 rounded-xl border border-border bg-surface-elevated px-3 font-mono text-[14px] text-text"
            />
          </label>
          <button
            type="submit"
            disabled={busy || contract.trim() === ''}
            className="flex h-11 items-center justify-center gap-2 rounded-xl border border-border text-[15px] text-text hover:bg-surface-elevated disabled:opacity-50"
          >
            {busy ? <Loader2 size={16} className="animate-spin" /> : null} Look up
          </button>
          {lookup && !lookup.ok ? (
            <p role="alert" className="rounded-xl bg-error/10 px-3 py-2 text-[13px] text-error">
              {lookup.reason}
            </p>
          ) : null}
          {lookup?.ok ? (
            <div className="flex flex-col gap-3 rounded-xl bg-surface-elevated p-4" data-testid="add-token-found">
              <p className="text-[15px] font-semibold text-text">
                {lookup.token.name} ({lookup.token.symbol})
              </p>
              <FoundTokenWarnings token={lookup.token} />
              <p className="text-[13px] text-text-secondary">
                {lookup.token.decimals} decimals on {networkName(lookup.token.networkId)}. Anyone can make a token with any name: add it only if you trust its
                contract.
              </p>
              <button type="button" onClick={add} className="h-11 rounded-xl bg-primary text-[15px] text-white hover:bg-primary/90">
                Add {lookup.token.symbol}
              </button>
            </div>
          ) : null}
        </form>
      )}
      <HiddenTokens />
    </PageEnter>
  );
}

function FoundTokenWarnings({ token }: { token: { networkId: string; contractAddress: string; symbol: string; name: string } }) {
  const imitated = imitationOf(token);
  const blocked = blocklistReason(token.networkId, token.contractAddress);
  return (
    <>
      {imitated ? (
        <p role="alert" className="rounded-xl bg-error/10 px-3 py-2 text-[13px] text-error" data-testid="add-token-imitation">
          {imitationWarning(imitated, networkName(token.networkId))}
        </p>
      ) : null}
      {blocked !== null ? (
        <p role="alert" className="rounded-xl bg-error/10 px-3 py-2 text-[13px] text-error" data-testid="add-token-blocklisted">
          This contract is on Qarn's list of scam tokens{blocked ? ` (${blocked})` : ''}. Once added it stays hidden until you show it under Hidden tokens.
        </p>
      ) : null}
    </>
  );
}

/** The tokens held back from the lists (blocklisted or turned away), each with a way to show it again. */
function HiddenTokens() {
  const hidden = useExtraTokensStore((s) => s.hidden);
  if (hidden.length === 0) return null;
  return (
    <section className="flex flex-col gap-3 rounded-2xl border border-border bg-surface p-6" data-testid="hidden-tokens">
      <h2 className="text-[16px] font-semibold text-text">Hidden tokens</h2>
      <ul className="flex flex-col divide-y divide-border">
        {hidden.map((h) => (
          <li key={h.token.id} className="flex items-center justify-between gap-3 py-2" data-testid={`hidden-token-${h.token.id}`}>
            <span className="min-w-0">
              <span className="block text-[15px] font-semibold text-text">
                {h.token.symbol} · {networkName(h.token.networkId)}
              </span>
              <span className="block truncate font-mono text-[12px] text-text-tertiary">{h.token.contractAddress}</span>
              <span className="block text-[13px] text-text-secondary">
                {h.why === 'rejected' ? 'You hid this token.' : `On Qarn's list of scam tokens${h.reason ? `: ${h.reason}` : '.'}`}
              </span>
            </span>
            <button
              type="button"
              onClick={() => restoreHiddenToken(h)}
              className="h-9 shrink-0 rounded-lg border border-border px-3 text-[14px] text-text hover:bg-surface-elevated"
            >
              Show again
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export default AddTokenPage;
