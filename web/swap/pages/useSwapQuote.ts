import { useEffect, useMemo } from 'react';
import { isTestnetMode } from '../../core/stores/networkMode';
import { getWalletEpoch } from '../../core/stores/walletScope';
import { createSwapQuoteRefresher, friendlySwapError, isTransientQuoteError, systemQuoteTimers, type QuoteRefresher } from '../quoting/quoteRefresher';
import { swapService, toRawAmount } from '../quoting/swapService';
import { useSwapStore } from '../swapStore';
import { swapReach } from '../quoting/swapAvailability';
import { useConnectivityStore } from '../../relay/connectivity';

/**
 * The swap page's quoting: one refresher for the page's life, re-armed on
 * every change of the pair, the amount, the slippage, the active wallet, the
 * held flag or the relay's availability; a pair no provider can quote is not
 * asked for. Stopped when execution starts or the page goes away.
 */
export function useSwapQuote(): QuoteRefresher {
  const refresher = useMemo(
    () =>
      createSwapQuoteRefresher({
        store: useSwapStore,
        service: swapService,
        toRawAmount,
        friendlyError: friendlySwapError,
        isTransient: isTransientQuoteError,
        timers: systemQuoteTimers,
        isTestnet: isTestnetMode,
        canQuote: (from, to) => swapReach(from, to).kind === 'ready',
        walletIdentity: getWalletEpoch,
        onError: () => {},
      }),
    [],
  );
  const fromToken = useSwapStore((s) => s.fromToken);
  const toToken = useSwapStore((s) => s.toToken);
  const fromAmount = useSwapStore((s) => s.fromAmount);
  const slippageBps = useSwapStore((s) => s.slippageBps);
  const walletId = useSwapStore((s) => s._activeWalletId);
  const held = useSwapStore((s) => s.executing || s.approving === true);
  // A relay that becomes usable (or stops being so) changes which pairs can be asked for.
  const relayUnavailable = useConnectivityStore((s) => s.relayUnavailable);

  useEffect(() => {
    if (held) refresher.executionStarted();
  }, [held, refresher]);
  useEffect(() => {
    const stop = refresher.arm({ fromToken, toToken, fromAmount, slippageBps }, held);
    return () => stop?.();
  }, [fromToken, toToken, fromAmount, slippageBps, walletId, held, relayUnavailable, refresher]);
  useEffect(() => () => refresher.executionStarted(), [refresher]);
  return refresher;
}
