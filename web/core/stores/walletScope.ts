/*
 * The wallet switch fan-out: the stores that keep a view per wallet follow
 * every switch of the active wallet.
 */

export interface WalletScopedStore {
  name: string;
  setActiveWallet(walletId: string | null): void;
}

const scoped = new Map<string, WalletScopedStore>();
let walletEpoch = 0;

/** Registers a store the wallet switch fans out to; the same name replaces the earlier one. */
export function registerWalletScopedStore(store: WalletScopedStore): void {
  scoped.set(store.name, store);
}

/** Tells every wallet-scoped store about a new active wallet, in registration order. */
export function fanOutWalletSwitch(walletId: string | null): void {
  for (const s of scoped.values()) {
    try {
      s.setActiveWallet(walletId);
    } catch (e) {
      console.warn(`[wallet-switch] ${s.name} did not follow:`, e instanceof Error ? e.message : e);
    }
  }
  walletEpoch++;
}

export function getWalletEpoch(): number {
  return walletEpoch;
}
