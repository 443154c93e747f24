import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../../core/platform/container';
import { DEFAULT_SETTINGS, useSettingsStore } from '../../core/stores/settingsStore';
import { useWalletStore } from '../../core/stores/walletStore';
import { useBalanceStore, type ChainBalances } from '../../chains/balanceStore';
import { clearAdapterCache, registerAdapterFamily } from '../../chains/chainAdapterFactory';
import type { ChainAdapter, HistoryEntry } from '../../chains/chainAdapter';
import { resetSessionRecordForTests } from '../../core/session/sessionRecord';
import { resetAuthGuardForTests } from '../../onboarding-settings/authGuard';
import { TransactionHistoryService, type TxRecord, setTxPersistence } from '../../portfolio/transactionHistory';
import { useNotificationStore } from '../../core/stores/notificationStore';
import { AppShell } from '../AppShell';
import { App } from '../App';
import { resetTransactionNotifierForTests, setBackgroundClock, type BackgroundClock } from './backgroundServices';
import { resetHistoryRefillForTests, runHistoryRefill } from './historyRefill';
import { FIRST_SCAN_DELAY_MS, SCAN_INTERVAL_MS } from './transactionNotifier';

const G = '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798';
const OWN = '0x00000000000000000000000000000000000000aa';
const SENDER = '0x1234567890abcdef1234567890abcdef12345678';

/** A clock whose timers run only when the test moves it on. */
function fakeClock() {
  let now = 1_000_000;
  let timers: { at: number; every: number | null; cb: () => void }[] = [];
  const add = (ms: number, cb: () => void, every: number | null) => {
    const t = { at: now + ms, every, cb };
    timers.push(t);
    return () => void (timers = timers.filter((x) => x !== t));
  };
  const clock: BackgroundClock & { advance(ms: number): void; pendingAt(ms: number): boolean } = {
    now: () => now,
    after: (ms, cb) => add(ms, cb, null),
    every: (ms, cb) => add(ms, cb, ms),
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        now = due.at;
        if (due.every === null) timers = timers.filter((t) => t !== due);
        else due.at += due.every;
        due.cb();
      }
      now = until;
    },
    /** Whether a one-shot timer is set to fire exactly `ms` from now. */
    pendingAt: (ms) => timers.some((t) => t.every === null && t.at === now + ms),
  };
  return clock;
}

function entry(over: Partial<HistoryEntry>): HistoryEntry {
  return {
    txHash: '0xold',
    networkId: 'ethereum',
    from: SENDER,
    to: OWN,
    amount: '1',
    amountRaw: '1000000',
    symbol: 'USDC',
    tokenId: 'usdc-ethereum',
    timestamp: 100,
    status: 'confirmed',
    fee: '0',
    blockNumber: 1,
    explorerUrl: '',
    direction: 'received',
    ...over,
  };
}

function balances(usdcRaw: string): Record<string, ChainBalances> {
  return {
    ethereum: {
      native: { tokenId: 'eth-ethereum', symbol: 'ETH', balance: '1', balanceRaw: '1000000000000000000' },
      tokens: [{ tokenId: 'usdc-ethereum', symbol: 'USDC', balance: usdcRaw, balanceRaw: usdcRaw, contractAddress: '0xA0b8' }],
      address: OWN,
      updatedAt: 1,
    },
  };
}

let host: FakeHost;
let chainHistory: HistoryEntry[];
let historyReads: number;
let stored: Map<string, TxRecord>;

beforeEach(async () => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  host = installFakeHost();
  host.handlers.set('vault_status', () => ({ exists: true, unlocked: true, locked_until_ms: null }));
  host.handlers.set('signer_get_public_key', () => ({ pubkey_hex: G, address: '' }));
  host.handlers.set('plugin:notification|is_permission_granted', () => true);
  host.handlers.set('plugin:notification|notify', () => null);
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  resetSessionRecordForTests();
  resetAuthGuardForTests();
  resetHistoryRefillForTests();
  resetTransactionNotifierForTests();
  TransactionHistoryService.resetInstance();
  stored = new Map();
  setTxPersistence({
    loadAll: async () => [...stored.values()],
    putAll: async (records) => void records.forEach((r) => stored.set(r.id, r)),
  });

  // The fake chain: every EVM network answers the same address and the history the test sets.
  chainHistory = [entry({})];
  historyReads = 0;
  clearAdapterCache();
  registerAdapterFamily(
    'evm',
    (networkId) =>
      ({
        networkId,
        deriveAddress: () => OWN,
        getTransactions: async () => {
          historyReads++;
          return { ok: true, value: networkId === 'ethereum' ? chainHistory : [] };
        },
      }) as unknown as ChainAdapter,
  );

  // One network on, so that the dashboard polls only the fake chain.
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, onboardingComplete: true, notificationsEnabled: true, selectedNetworkIds: ['ethereum'] });
  useWalletStore.setState({
    wallets: { 'wallet-1': { id: 'wallet-1', name: 'Main', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } },
    activeWalletId: 'wallet-1',
  });
  useBalanceStore.setState({ _activeWalletId: 'wallet-1', byChain: balances('1000000') });
  useNotificationStore.setState({ enabledChains: {}, lastSeenTxTimestamps: {} });
});

afterEach(() => {
  cleanup();
  setBackgroundClock(null);
});

describe('background services in the application frame', () => {
  it('the refill leaves the balances asked for at the unlock to land first', async () => {
    // The balance read is held; the history read records whether a balance fetch was still running.
    let release: (() => void) | null = null;
    const readsDuringFetch: boolean[] = [];
    clearAdapterCache();
    registerAdapterFamily(
      'evm',
      (networkId) =>
        ({
          networkId,
          deriveAddress: () => OWN,
          getBalances: () =>
            new Promise((resolve) => {
              const cached = balances('1000000').ethereum!;
              // The same balances as before: no change for the history auto-refresh to follow.
              release = () => resolve({ ok: true, value: [cached.native, ...cached.tokens] });
            }),
          getTransactions: async () => {
            readsDuringFetch.push(useBalanceStore.getState()._isFetching);
            return { ok: true, value: [] };
          },
        }) as unknown as ChainAdapter,
    );
    useBalanceStore.setState({ byChain: { ethereum: { ...balances('1000000').ethereum!, updatedAt: 0 } } });
    // As at the unlock: the fetch is asked for before the frame renders.
    void useBalanceStore.getState().fetchChains(['ethereum']);
    render(
      <AppShell strict={false}>
        <App />
      </AppShell>,
    );
    await screen.findByRole('heading', { name: 'Dashboard' });
    await waitFor(() => expect(release).not.toBeNull());
    // Turns of the event loop in which a refill that did not wait would have read.
    for (let i = 0; i < 50; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(readsDuringFetch).toEqual([]);
    act(() => release?.());
    await waitFor(() => expect(stored.has('synced:mainnet:ethereum:' + OWN)).toBe(true));
    expect(readsDuringFetch).toEqual([false]);
  });

  it('announce an incoming transfer found by the second scan after a balance change synced the history', async () => {
    const clock = fakeClock();
    setBackgroundClock(clock);
    render(
      <AppShell strict={false}>
        <App />
      </AppShell>,
    );
    await screen.findByRole('heading', { name: 'Dashboard' });

    // The one-time refill reads the history of the network whose address the balances know.
    await waitFor(() => expect(stored.has('synced:mainnet:ethereum:' + OWN)).toBe(true));

    // First scan: the old transfer is only recorded as seen.
    await waitFor(() => expect(clock.pendingAt(FIRST_SCAN_DELAY_MS)).toBe(true));
    act(() => clock.advance(FIRST_SCAN_DELAY_MS));
    await waitFor(() => expect(useNotificationStore.getState().lastSeenTxTimestamps.ethereum).toBe(100));
    expect(host.callsOf('plugin:notification|notify')).toEqual([]);

    // A transfer arrives; the balance change makes the auto-refresh read the history again.
    chainHistory = [entry({ txHash: '0xnew', amount: '5', timestamp: 200 }), ...chainHistory];
    const reads = historyReads;
    act(() => useBalanceStore.setState({ byChain: balances('6000000') }));
    await waitFor(() => expect(historyReads).toBeGreaterThan(reads));
    await waitFor(() => expect([...stored.keys()].some((k) => k.endsWith(':0xnew'))).toBe(true));

    // Second scan: the new transfer is announced through the notification plugin.
    await waitFor(() => expect(clock.pendingAt(SCAN_INTERVAL_MS)).toBe(true));
    act(() => clock.advance(SCAN_INTERVAL_MS));
    await waitFor(() => expect(host.callsOf('plugin:notification|notify')).toHaveLength(1));
    expect(host.callsOf('plugin:notification|notify')[0]).toEqual({
      options: {
        title: 'Received 5 USDC',
        body: 'From 0x1234…5678 on Ethereum',
        txHash: '0xnew',
        networkId: 'ethereum',
        tokenId: 'usdc-ethereum',
      },
    });
  });

  it('the refill waits for networks without a known address, and a failed read is tried again later', async () => {
    const calls: string[] = [];
    let fail = true;
    const service = {
      syncChain: async (networkId: string) => {
        calls.push(networkId);
        return fail ? { ok: false as const, error: new Error('offline') } : { ok: true as const, value: { added: 0, settled: [] } };
      },
    };
    const first = await runHistoryRefill('mainnet', { ethereum: OWN }, new Set(), service);
    expect(calls).toEqual(['ethereum']);
    expect(first.kind === 'ran' && first.refilled).toEqual([]);
    expect(first.kind === 'ran' && first.waitFor).toContain('bitcoin');
    expect(first.kind === 'ran' && first.waitFor).not.toContain('ethereum');

    fail = false;
    const second = await runHistoryRefill('mainnet', { ethereum: OWN }, new Set(), service);
    expect(second.kind === 'ran' && second.refilled).toEqual(['ethereum']);
    expect(await runHistoryRefill('mainnet', { ethereum: OWN }, new Set(['ethereum']), service)).toMatchObject({ kind: 'ran' });
    expect(calls).toEqual(['ethereum', 'ethereum']);
  });
});
