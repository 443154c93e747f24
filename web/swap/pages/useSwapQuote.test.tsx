import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { swapService } from '../quoting/swapService';
import { useSwapStore } from '../swapStore';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';
import { useSwapQuote } from './useSwapQuote';
import { setRelayClientDeps, type RelayClientDeps } from '../../relay/relayClient';
import type { PublicConfig } from '../../relay/publicConfig';
import { setStonFiReferral } from '../providers/stonfi';

const usableRelay = () =>
  setRelayClientDeps({
    config: () => ({ proxyUrl: 'https://relay.test', proxyFallbackUrls: [] }) as unknown as PublicConfig,
    signer: () => ({}) as unknown as ReturnType<RelayClientDeps['signer']>,
  });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  useSwapStore.getState().resetSwap();
  useSwapStore.getState().setApproving(false);
  setRelayClientDeps(null);
  setStonFiReferral(undefined);
});

describe('useSwapQuote', () => {
  it('asks once after typing stops and aborts the request when the quote is held for approval', async () => {
    vi.useFakeTimers();
    usableRelay();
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

  it('a copy without a relay and without the STON.fi referral asks no provider, on any pair', async () => {
    vi.useFakeTimers();
    setStonFiReferral(null);
    vi.spyOn(swapService, 'canSwap').mockReturnValue(true);
    const getQuote = vi.spyOn(swapService, 'getQuote').mockImplementation(() => new Promise<SwapQuote>(() => {}));
    renderHook(() => useSwapQuote());
    for (const [from, to] of [
      ['eth-ethereum', 'usdc-ethereum'],
      ['ton-ton', 'usdt-ton'],
    ] as const) {
      await act(async () => {
        const s = useSwapStore.getState();
        s.setFromToken(tok(from));
        s.setToToken(tok(to));
        s.setFromAmount('2');
      });
      await act(() => vi.advanceTimersByTimeAsync(60_000));
    }
    expect(getQuote).not.toHaveBeenCalled();
    expect(useSwapStore.getState()).toMatchObject({ quote: null, error: null });
  });
});
