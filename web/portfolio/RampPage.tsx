import { useMemo, useState } from 'react';
import { motion } from 'framer-motion';
import { ArrowLeft, ExternalLink, Loader2 } from 'lucide-react';
import { Link } from 'react-router';
import { networkName } from '../chains/registry';
import type { TokenRecord } from '../chains/tokens';
import { getContainer } from '../core/platform/container';
import { errorText } from '../core/shared/text';
import { useBalanceStore } from '../chains/balanceStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import { itemVariants, listVariants } from '../core/ui/tables';
import { relayNotice } from '../relay/connectivityNotices';
import { PageEnter } from './PageEnter';
import { openExternal } from './openExternal';
import { shownNetworks, walletAddressOn } from './activity';
import { rampTokens, rampUnavailableReason, requestRampUrl, type RampSide } from './ramp';

const TEXT = {
  buy: {
    title: 'Buy',
    lead: 'Choose what to buy. Transak opens in your browser with this wallet as the destination.',
    empty: 'None of the networks you show has a token Transak sells.',
    testId: 'buy-page',
  },
  sell: {
    title: 'Sell',
    lead: 'Choose what to sell. Transak opens in your browser; you then send the amount from this wallet.',
    empty: 'This wallet holds no token Transak buys on the networks you show.',
    testId: 'sell-page',
  },
} as const;

function held(token: TokenRecord, byChain: ReturnType<typeof useBalanceStore.getState>['byChain']): boolean {
  const entry = byChain[token.networkId];
  if (!entry) return false;
  const b = token.isNative ? entry.native : entry.tokens.find((t) => t.tokenId === token.id);
  return !!b && /^[0-9]+$/.test(b.balanceRaw) && BigInt(b.balanceRaw) > 0n;
}

function RampPage({ side }: { side: RampSide }) {
  const t = TEXT[side];
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const fiat = useSettingsStore((s) => s.fiatCurrency);
  const byChain = useBalanceStore((s) => s.byChain);
  const tokens = useMemo(() => {
    const all = rampTokens(shownNetworks(selected));
    return side === 'sell' ? all.filter((k) => held(k, byChain)) : all;
  }, [selected, side, byChain]);
  const [busy, setBusy] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const unavailable = rampUnavailableReason();

  const open = async (token: TokenRecord) => {
    setBusy(token.id);
    setProblem(null);
    try {
      const walletAddress = await walletAddressOn(token.networkId, getContainer().signer);
      const r = await requestRampUrl({ side, token, walletAddress, fiatCurrency: fiat });
      if (r.ok) await openExternal(r.url);
      else setProblem(`Transak could not be opened: ${r.reason}`);
    } catch (e) {
      setProblem(`Transak could not be opened: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  };

  return (
    <PageEnter className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" testId={t.testId}>
      <div className="flex items-center gap-3">
        <Link to="/" aria-label="Back" className="rounded-lg p-1.5 text-text-secondary hover:bg-surface-elevated hover:text-text">
          <ArrowLeft size={20} />
        </Link>
        <h1 className="text-[28px] leading-[34px] font-bold text-text">{t.title}</h1>
      </div>
      {unavailable !== null ? (
        <p className="rounded-2xl border border-border bg-surface p-6 text-[15px] leading-[21px] text-text-secondary" data-testid="ramp-no-relay">
          {relayNotice(side) ?? ''}
        </p>
      ) : (
        <>
          <p className="text-[15px] leading-[21px] text-text-secondary">{t.lead}</p>
          {problem ? (
            <p role="alert" className="rounded-xl bg-error/10 px-3 py-2 text-[13px] text-error">
              {problem}
            </p>
          ) : null}
          {tokens.length === 0 ? (
            <p className="rounded-2xl border border-border bg-surface p-6 text-[15px] text-text-secondary">{t.empty}</p>
          ) : (
            <motion.ul
              variants={listVariants}
              initial="hidden"
              animate="visible"
              className="divide-y divide-border rounded-2xl border border-border bg-surface"
            >
              {tokens.map((k) => (
                <motion.li key={k.id} variants={itemVariants}>
                  <button
                    type="button"
                    disabled={busy !== null}
                    onClick={() => void open(k)}
                    className="flex w-full items-center justify-between gap-3 px-4 py-3 text-left hover:bg-surface-elevated/60 disabled:opacity-60"
                    data-testid="ramp-token"
                  >
                    <div>
                      <p className="text-[15px] font-semibold text-text">{k.symbol}</p>
                      <p className="text-[13px] text-text-secondary">
                        {k.name} · {networkName(k.networkId)}
                      </p>
                    </div>
                    {busy === k.id ? (
                      <Loader2 size={16} className="animate-spin text-text-secondary" />
                    ) : (
                      <ExternalLink size={16} className="text-text-secondary" />
                    )}
                  </button>
                </motion.li>
              ))}
            </motion.ul>
          )}
        </>
      )}
    </PageEnter>
  );
}

export function BuyPage() {
  return <RampPage side="buy" />;
}
export function SellPage() {
  return <RampPage side="sell" />;
}
