import { useEffect, useMemo } from 'react';
import { isTestnetMode } from '../core/stores/networkMode';
import { getWalletEpoch } from '../safety/walletScope';
import {
  createSwapQuoteRefresher,
  friendlySwapError,
  isTransientQuoteError,
  systemQuoteTimers,
  type QuoteRefresher,
} from './quoteRefresher';
import { swapService, toRawAmount } from './swapService';
import { useSwapStore } from './swapStore';

/**
 * The swap page's quoting: one refresher for the page's life, re-armed on
 * every change of the pair, the amount, the slippage, the active wallet or the
 * held flag, and stopped when execution starts or the page goes away.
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

  useEffect(() => {
    if (held) refresher.executionStarted();
  }, [held, refresher]);
  useEffect(() => {
    const stop = refresher.arm({ fromToken, toToken, fromAmount, slippageBps }, held);
    return () => stop?.();
  }, [fromToken, toToken, fromAmount, slippageBps, walletId, held, refresher]);
  useEffect(() => () => refresher.executionStarted(), [refresher]);
  return refresher;
}
