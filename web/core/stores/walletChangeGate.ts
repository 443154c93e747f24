import { create } from 'zustand';

/*
 * Shared state that the wallet switching code consults before it changes
 * wallets: the count of dApp requests being approved, the wallet change gate,
 * and the texts shown while a swap runs.
 */

export const WALLET_CHANGE_IN_PROGRESS_MESSAGE = 'Updating wallets. Try again in a moment.';
export const WALLET_SWITCH_DURING_SWAP_MESSAGE = 'A swap is in progress. You can switch wallets when it finishes.';
export const WALLET_DELETE_DURING_SWAP_MESSAGE = 'A swap is in progress. You can delete wallets when it finishes.';
export const WALLET_ERASE_DURING_SWAP_MESSAGE = 'A swap is in progress. Wait for it to finish (usually 1–3 min).';

/** The removal refusal while a swap runs: only the active wallet is held. */
export function walletRemovalRefusalFor(p: { activeWalletId: string | null; walletId: string; executing: boolean }): string | null {
  return p.executing && p.activeWalletId !== null && p.walletId === p.activeWalletId ? WALLET_DELETE_DURING_SWAP_MESSAGE : null;
}

interface DappApprovalState {
  active: number;
  begin(): void;
  end(): void;
}

/** dApp requests whose approval is in progress; `end` never goes below zero. */
export const useDappApprovalStore = create<DappApprovalState>()((set) => ({
  active: 0,
  begin: () => set((s) => ({ active: s.active + 1 })),
  end: () => set((s) => ({ active: Math.max(0, s.active - 1) })),
}));

export function dappApprovalActive(): boolean {
  return useDappApprovalStore.getState().active > 0;
}

export interface WalletChangeGate {
  readonly inProgress: boolean;
  run<T>(task: () => Promise<T>): Promise<T>;
}

/** A counter of wallet changes in progress; a task that fails still ends its change. */
export function createWalletChangeGate(): WalletChangeGate {
  let running = 0;
  return {
    get inProgress() {
      return running > 0;
    },
    async run<T>(task: () => Promise<T>): Promise<T> {
      running++;
      try {
        return await task();
      } finally {
        running--;
      }
    },
  };
}
