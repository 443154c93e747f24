import { useEffect, useMemo, useState } from 'react';
import { ExternalLink, ImageOff, Loader2 } from 'lucide-react';
import { getExplorerAddressUrl, networkName } from '../chains/registry';
import { getContainer } from '../core/platform/container';
import { errorText } from '../core/shared/text';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { useSettingsStore } from '../core/stores/settingsStore';
import { currentNetworkMode } from '../core/stores/networkMode';
import { relayNotice } from '../relay/connectivityNotices';
import { PageEnter } from './PageEnter';
import { openExternal } from './openExternal';
import { shownNetworks, walletAddressOn } from './activity';
import { fetchNfts, NFT_NETWORKS, nftUnavailableReason, type Nft } from './nftService';
import { canSendNft, NftSendDialog } from './NftSendDialog';

type NetState = { kind: 'loading' } | { kind: 'ready'; nfts: Nft[]; more: boolean } | { kind: 'error'; message: string };

function explorerOf(n: Nft): string | null {
  try {
    return getExplorerAddressUrl(n.networkId, n.contract, currentNetworkMode());
  } catch {
    return null;
  }
}

function Card({ nft }: { nft: Nft }) {
  const [broken, setBroken] = useState(false);
  const [sending, setSending] = useState(false);
  const link = explorerOf(nft);
  return (
    <li className="overflow-hidden rounded-2xl border border-border bg-surface" data-testid="nft-card">
      <div className="flex aspect-square items-center justify-center bg-surface-elevated">
        {nft.image && !broken ? (
          <img
            src={nft.image}
            alt={nft.name}
            loading="lazy"
            referrerPolicy="no-referrer"
            className="h-full w-full object-cover"
            onError={() => setBroken(true)}
          />
        ) : (
          <ImageOff size={28} className="text-text-tertiary" />
        )}
      </div>
      <div className="flex items-start justify-between gap-2 p-3">
        <div className="min-w-0">
          <p className="truncate text-[14px] font-semibold text-text">{nft.name}</p>
          <p className="truncate text-[12px] text-text-secondary">
            {nft.collection || networkName(nft.networkId)}
            {nft.amount !== '1' ? ` · ×${nft.amount}` : ''}
          </p>
        </div>
        {canSendNft(nft) ? (
          <button
            type="button"
            data-testid="nft-send"
            onClick={() => setSending(true)}
            className="rounded-lg border border-border px-2 py-1 text-[12px] font-semibold text-text hover:bg-surface-elevated"
          >
            Send
          </button>
        ) : null}
        {link ? (
          <button
            type="button"
            aria-label="Open in explorer"
            onClick={() => void openExternal(link)}
            className="rounded p-1 text-text-secondary hover:text-text"
          >
            <ExternalLink size={14} />
          </button>
        ) : null}
      </div>
      {sending ? <NftSendDialog nft={nft} open={sending} onOpenChange={setSending} /> : null}
    </li>
  );
}

/** The NFTs of the session's wallet on the networks that hold them, each network read on its own. */
export function NftsPage() {
  const walletId = useOptionalWalletSession()?.wallet?.id ?? null;
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const isTestnet = useSettingsStore((s) => s.isTestnet);
  const networks = useMemo(() => shownNetworks(selected).filter((n) => NFT_NETWORKS.includes(n)), [selected]);
  const unavailable = nftUnavailableReason();
  const [states, setStates] = useState<Record<string, NetState>>({});

  useEffect(() => {
    if (!walletId || unavailable !== null) return;
    let live = true;
    setStates(Object.fromEntries(networks.map((n) => [n, { kind: 'loading' }])));
    for (const n of networks) {
      void (async (): Promise<NetState> => {
        try {
          const address = await walletAddressOn(n, getContainer().signer);
          const r = await fetchNfts(n, address);
          return r.ok ? { kind: 'ready', nfts: r.nfts, more: r.more } : { kind: 'error', message: r.reason };
        } catch (e) {
          return { kind: 'error', message: errorText(e) };
        }
      })().then((s) => {
        if (live) setStates((prev) => ({ ...prev, [n]: s }));
      });
    }
    return () => {
      live = false;
    };
  }, [walletId, networks, unavailable, isTestnet]);

  const all = networks.flatMap((n) => {
    const s = states[n];
    return s?.kind === 'ready' ? s.nfts : [];
  });
  const loading = networks.some((n) => states[n]?.kind === 'loading');
  const failed = networks.filter((n) => states[n]?.kind === 'error');

  return (
    <PageEnter className="mx-auto flex max-w-[960px] flex-col gap-6 px-8 py-10" testId="nfts-page">
      <h1 className="text-[28px] leading-[34px] font-bold text-text">NFTs</h1>
      {unavailable !== null ? (
        <p className="rounded-2xl border border-border bg-surface p-6 text-[15px] leading-[21px] text-text-secondary" data-testid="nfts-no-relay">
          {relayNotice('nfts') ?? ''}
        </p>
      ) : (
        <>
          {all.length > 0 ? (
            <ul className="grid grid-cols-2 gap-4 md:grid-cols-3 lg:grid-cols-4" data-testid="nft-grid">
              {all.map((n) => (
                <Card key={`${n.networkId}:${n.contract}:${n.tokenId}`} nft={n} />
              ))}
            </ul>
          ) : loading ? (
            <div className="flex items-center gap-2 text-text-secondary">
              <Loader2 size={18} className="animate-spin" /> Loading your NFTs…
            </div>
          ) : (
            <p className="rounded-2xl border border-border bg-surface p-6 text-[15px] text-text-secondary" data-testid="nfts-empty">
              No NFTs found on {networks.length === 0 ? 'the networks you show' : networks.map(networkName).join(', ')}.
            </p>
          )}
          {failed.length > 0 ? (
            <ul className="flex flex-col gap-1 text-[13px] text-error" role="alert">
              {failed.map((n) => {
                const s = states[n];
                return <li key={n}>{`${networkName(n)}: could not load NFTs (${s?.kind === 'error' ? s.message : ''})`}</li>;
              })}
            </ul>
          ) : null}
          {networks.some((n) => {
            const s = states[n];
            return s?.kind === 'ready' && s.more;
          }) ? (
            <p className="text-[12px] text-text-tertiary">Showing the first 50 NFTs of each network.</p>
          ) : null}
        </>
      )}
    </PageEnter>
  );
}

export default NftsPage;
