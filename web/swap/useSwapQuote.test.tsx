import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { swapService } from './swapService';
import { useSwapStore } from './swapStore';
import { tok } from './swapTestTokens';
import type { SwapQuote } from './types';
import { useSwapQuote } from './useSwapQuote';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  useSwapStore.getState().resetSwap();
  useSwapStore.getState().setApproving(false);
});

describe('useSwapQuote', () => {
  it('asks once after typing stops and aborts the request when the quote is held for approval', async () => {
    vi.useFakeTimers();
    vi.spyOn(swapService, 'canSwap').mockReturnValue(true);
    const signals: AbortSignal[] = [];
    const getQuote = vi.spyOn(swapService, 'getQuote').mockImplementation((_f, _t, _a, _s, signal) => {
      signals.push(signal!);
      return new Promise<SwapQuote>(() => {});
    });
    renderHook(() => useSwapQuote());
    await act(async () => {
      const s = useSwapStore.getState();
      s.setFromToken(tok('eth-ethereum'));
      s.setToToken(tok('usdc-ethereum'));
      s.setFromAmount('1');
    });
    await act(async () => useSwapStore.getState().setFromAmount('1.5'));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(getQuote.mock.calls.map((c) => c[2])).toEqual(['1.5']);
    await act(async () => useSwapStore.getState().setApproving(true));
    expect(signals[0]!.aborted).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(getQuote).toHaveBeenCalledTimes(1);
  });
});
