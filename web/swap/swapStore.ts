import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';
import { capSwapAmount } from './swapAmounts';
import type { SwapProviderId, SwapQuote, SwapRecordInput, TwoStepOutcome } from './types';

/*
 * Everything the swap screen shows and everything that must outlive one swap:
 * the pair and amount, the quote on screen, the quote being executed, the
 * two-step progress, the last swaps of each wallet and the history records
 * that still have to reach the relay.
 */

export const SWAP_SLIPPAGE_BPS_DEFAULT = 100;
export const MAX_SWAP_SLIPPAGE_BPS = 5000;
export const MAX_RECENT_SWAPS = 20;
export const MAX_UNSYNCED_SWAPS = 50;

export type SwapStatus = 'idle' | 'quoting' | 'quoted' | 'error' | 'swapping';

export interface SwapLegResult {
  txHash: string;
  broadcast: 'accepted' | 'unconfirmed';
  fromToken: TokenRecord;
  toToken: TokenRecord;
  fromAmount: string;
  toAmount: string;
  provider: SwapProviderId;
  timestamp: number;
  swapId: string;
  history?: { recorded: boolean; input: SwapRecordInput };
}

export interface TwoStepProgress {
  step: 1 | 2;
  stage: 'swapping' | 'confirming' | 'quoting';
}

export interface TwoStepOutcomeNotice {
  outcome: TwoStepOutcome;
  target: TokenRecord;
  sameWallet: boolean;
}

interface SwapPersisted {
  recentSwaps: SwapLegResult[];
  unsyncedSwaps: SwapRecordInput[];
  slippageBps: number;
  _walletCache: Record<string, { recentSwaps: SwapLegResult[] }>;
  _activeWalletId: string | null;
}

export interface SwapState extends SwapPersisted {
  fromToken: TokenRecord | null;
  toToken: TokenRecord | null;
  fromAmount: string;
  status: SwapStatus;
  quote: SwapQuote | null;
  error: string | null;
  errorOrigin: 'execution' | 'quote';
  executing: boolean;
  approving: boolean;
  executingQuote: SwapQuote | null;
  twoStepProgress: TwoStepProgress | null;
  twoStepOutcome: TwoStepOutcomeNotice | null;

  setFromToken(token: TokenRecord | null): void;
  setToToken(token: TokenRecord | null): void;
  setFromAmount(text: string): void;
  setSlippageBps(bps: number): void;
  setStatus(status: SwapStatus): void;
  setQuote(quote: SwapQuote | null): void;
  setError(text: string | null): void;
  setQuoteError(text: string): void;
  flipTokens(): void;
  resetSwap(): void;
  addRecentSwap(leg: SwapLegResult): void;
  queueUnsyncedSwap(record: SwapRecordInput): void;
  markSwapSynced(swapId: string): void;
  /** Test-and-set: false, and nothing changed, when an execution already runs. */
  beginExecution(quote: SwapQuote): boolean;
  endExecution(): void;
  setApproving(flag: boolean): void;
  setTwoStepProgress(progress: TwoStepProgress | null): void;
  showTwoStepOutcome(notice: TwoStepOutcomeNotice): void;
  dismissTwoStepOutcome(): void;
  setActiveWallet(walletId: string | null): void;
  /** Drops a removed wallet's swaps; when it is the active wallet, its list empties and no wallet is active. */
  forgetWallet(walletId: string): void;
}

export function clampSwapSlippage(bps: number): number {
  if (!Number.isFinite(bps)) return SWAP_SLIPPAGE_BPS_DEFAULT;
  return Math.min(MAX_SWAP_SLIPPAGE_BPS, Math.max(0, Math.trunc(bps)));
}

function freeze(quote: SwapQuote | null): SwapQuote | null {
  return quote ? Object.freeze({ ...quote }) : null;
}

const PERSISTED_DEFAULTS: SwapPersisted = {
  recentSwaps: [],
  unsyncedSwaps: [],
  slippageBps: SWAP_SLIPPAGE_BPS_DEFAULT,
  _walletCache: {},
  _activeWalletId: null,
};

function isPersisted(v: unknown): v is Partial<SwapPersisted> {
  if (typeof v !== 'object' || v === null) return false;
  const p = v as Record<string, unknown>;
  if ('recentSwaps' in p && !Array.isArray(p.recentSwaps)) return false;
  if ('unsyncedSwaps' in p && !Array.isArray(p.unsyncedSwaps)) return false;
  if ('slippageBps' in p && typeof p.slippageBps !== 'number') return false;
  if ('_walletCache' in p && (typeof p._walletCache !== 'object' || p._walletCache === null || Array.isArray(p._walletCache))) return false;
  if ('_activeWalletId' in p && p._activeWalletId !== null && typeof p._activeWalletId !== 'string') return false;
  return true;
}

export const useSwapStore = create<SwapState>()(
  persist(
    (set, get) => ({
      ...PERSISTED_DEFAULTS,
      fromToken: tokenRegistry.getById('eth-ethereum') ?? null,
      toToken: tokenRegistry.getById('usdt-ethereum') ?? null,
      fromAmount: '1',
      status: 'idle',
      quote: null,
      error: null,
      errorOrigin: 'execution',
      executing: false,
      approving: false,
      executingQuote: null,
      twoStepProgress: null,
      twoStepOutcome: null,

      setFromToken: (token) =>
        set((s) => ({
          fromToken: token,
          fromAmount: token ? capSwapAmount(s.fromAmount, token.decimals) : s.fromAmount,
          quote: null,
          error: null,
        })),
      setToToken: (token) => set({ toToken: token, quote: null, error: null }),
      setFromAmount: (text) => set({ fromAmount: text, quote: null, error: null }),
      setSlippageBps: (bps) => set({ slippageBps: clampSwapSlippage(bps) }),
      setStatus: (status) => set({ status }),
      setQuote: (quote) => set({ quote: freeze(quote), status: quote ? 'quoted' : 'idle', error: null }),
      setError: (text) => set({ error: text, errorOrigin: 'execution', status: text ? 'error' : 'idle', quote: null }),
      setQuoteError: (text) => set({ error: text, errorOrigin: 'quote', status: 'error', quote: null }),
      flipTokens: () => set((s) => ({ fromToken: s.toToken, toToken: s.fromToken, fromAmount: '', quote: null, error: null, status: 'idle' })),
      resetSwap: () => set({ fromAmount: '', status: 'idle', quote: null, error: null }),
      addRecentSwap: (leg) => set((s) => ({ recentSwaps: [leg, ...s.recentSwaps].slice(0, MAX_RECENT_SWAPS) })),
      queueUnsyncedSwap: (record) =>
        set((s) => (s.unsyncedSwaps.some((r) => r.swapId === record.swapId) ? s : { unsyncedSwaps: [...s.unsyncedSwaps, record].slice(-MAX_UNSYNCED_SWAPS) })),
      markSwapSynced: (swapId) => set((s) => ({ unsyncedSwaps: s.unsyncedSwaps.filter((r) => r.swapId !== swapId) })),
      beginExecution(quote) {
        if (get().executing) return false;
        set({ executing: true, executingQuote: quote, twoStepProgress: null });
        return true;
      },
      endExecution: () => set({ executing: false, executingQuote: null, twoStepProgress: null }),
      setApproving: (flag) => set({ approving: flag }),
      setTwoStepProgress: (progress) => set({ twoStepProgress: progress }),
      showTwoStepOutcome: (notice) => set({ twoStepOutcome: notice }),
      dismissTwoStepOutcome: () => set({ twoStepOutcome: null }),
      setActiveWallet(walletId) {
        const s = get();
        if (walletId === s._activeWalletId) return;
        const cache = { ...s._walletCache };
        // An empty list never overwrites the wallet's cached one.
        if (s._activeWalletId !== null && s.recentSwaps.length > 0) cache[s._activeWalletId] = { recentSwaps: s.recentSwaps };
        set({
          recentSwaps: walletId === null ? [] : (cache[walletId]?.recentSwaps ?? []),
          quote: null,
          status: 'idle',
          error: null,
          _walletCache: cache,
          _activeWalletId: walletId,
        });
      },
      forgetWallet(walletId) {
        const s = get();
        const { [walletId]: _gone, ...cache } = s._walletCache;
        // The visible list goes too, so the switch that follows cannot file it under the removed wallet.
        if (s._activeWalletId === walletId) set({ _walletCache: cache, recentSwaps: [], _activeWalletId: null });
        else set({ _walletCache: cache });
      },
    }),
    {
      name: 'swap-store',
      storage: bridgeStorage<SwapPersisted>('swap'),
      version: 0,
      skipHydration: true,
      partialize: (s): SwapPersisted => ({
        recentSwaps: s.recentSwaps,
        unsyncedSwaps: s.unsyncedSwaps,
        slippageBps: s.slippageBps,
        _walletCache: s._walletCache,
        _activeWalletId: s._activeWalletId,
      }),
      // A stored value that is not a well-formed record is ignored.
      merge: (persisted, current) => (isPersisted(persisted) ? { ...current, ...persisted } : current),
    },
  ),
);

registerPersistedStore('swap', useSwapStore);
