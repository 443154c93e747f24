import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import { LazyChainAdapter } from '../chains/lazyAdapter';
import type { ChainAdapter } from '../chains/chainAdapter';
import { useBalanceStore } from '../chains/balanceStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import { fetchBalancesAfterUnlock, prefetchForUnlock, resetUnlockWarmupForTests } from './unlockWarmup';

afterEach(() => {
  resetUnlockWarmupForTests();
  vi.restoreAllMocks();
});

describe('unlock warm-up', () => {
  it('loads the shown networks’ adapters once, and asks for their balances at the unlock only when they are in', async () => {
    const loads: string[] = [];
    for (const f of ['solana', 'ton', 'tron'] as const) {
      registerAdapterFamily(
        f,
        (id) => new LazyChainAdapter(id, async () => (loads.push(id), { createAdapter: (n) => ({ networkId: n }) as unknown as ChainAdapter })),
      );
    }
    clearAdapterCache();
    useSettingsStore.setState({ selectedNetworkIds: ['solana', 'ton'] });
    const fetchChains = vi.spyOn(useBalanceStore.getState(), 'fetchChains').mockResolvedValue();

    let run: () => void = () => {};
    const dashboard = vi.fn(async () => ({}));
    const done = prefetchForUnlock((fn) => (run = fn), dashboard);
    // A PIN typed before the adapters are in leaves the fetch to the dashboard.
    fetchBalancesAfterUnlock();
    expect(fetchChains).not.toHaveBeenCalled();
    run();
    await done;
    expect(prefetchForUnlock()).toBe(done);
    expect(dashboard).toHaveBeenCalledTimes(1);
    expect(loads.sort()).toEqual(['solana', 'ton']);

    // A network turned on while the lock screen waits is loaded before the PIN, too.
    useSettingsStore.setState({ selectedNetworkIds: ['solana', 'ton', 'tron'] });
    fetchBalancesAfterUnlock();
    expect(fetchChains).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(loads).toContain('tron'));
    fetchBalancesAfterUnlock();
    expect(fetchChains).toHaveBeenCalledWith(['solana', 'ton', 'tron']);
  });
});
