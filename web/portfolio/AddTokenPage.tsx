import { useMemo, useState } from 'react';
import { ArrowLeft, Loader2 } from 'lucide-react';
import { Link, useNavigate } from 'react-router';
import { rpcLookup } from '../chains/evm/adapter';
import { isEvmNetwork, networkName } from '../chains/registry';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useUserTokensStore } from '../safety/userTokens';
import { PageEnter } from './PageEnter';
import { shownNetworks } from './activity';
import { lookUpToken, type TokenLookup } from './addToken';
import { useRejectedTokensStore } from './rejectedTokensStore';

const ethCall = async (networkId: string, to: string, data: string): Promise<string> => {
  const r = await rpcLookup(networkId, 'eth_call', [{ to, data }, 'latest']);
  if (typeof r !== 'string') throw new Error('eth_call answered no data');
  return r;
};

/** Adds a token by its contract on one of the shown EVM networks, after reading what the contract says it is. */
export function AddTokenPage() {
  const walletId = useOptionalWalletSession()?.wallet?.id ?? null;
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const networks = useMemo(() => shownNetworks(selected).filter(isEvmNetwork), [selected]);
  const [networkId, setNetworkId] = useState(networks[0] ?? '');
  const [contract, setContract] = useState('');
  const [lookup, setLookup] = useState<TokenLookup | null>(null);
  const [busy, setBusy] = useState(false);
  const navigate = useNavigate();

  const look = async () => {
    setBusy(true);
    setLookup(null);
    try {
      setLookup(await lookUpToken(networkId, contract, ethCall));
    } finally {
      setBusy(false);
    }
  };
  const add = () => {
    if (!walletId || !lookup?.ok) return;
    useUserTokensStore.getState().addToken(walletId, lookup.token);
    useRejectedTokensStore.getState().unrejectToken(lookup.token.networkId, lookup.token.contractAddress);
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
          Tokens can be added on the EVM networks, and none of them is shown. Turn one on in Settings → Networks.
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
            Contract address
            <input
              value={contract}
              onChange={(e) => {
                setContract(e.target.value);
                setLookup(null);
              }}
              spellCheck={false}
              autoComplete="off"
              placeholder="0x…"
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
    </PageEnter>
  );
}

export default AddTokenPage;
