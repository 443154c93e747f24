import { useWalletStore } from '../core/stores/walletStore';

export const WALLET_LABEL_MAX = 40;

/** The active wallet's name (its id when it has none), at most 40 characters; "no active wallet" when none is active. */
export function activeWalletLabel(): string {
  const { activeWalletId, wallets } = useWalletStore.getState();
  if (!activeWalletId) return 'no active wallet';
  const name = wallets[activeWalletId]?.name || activeWalletId;
  const points = Array.from(name);
  return points.length <= WALLET_LABEL_MAX ? name : `${points.slice(0, WALLET_LABEL_MAX - 1).join('')}…`;
}
