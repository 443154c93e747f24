import { callCommand } from '../core/platform/commands';
import { errorTextForm } from '../core/platform/hostBridge';
import { useWalletStore } from '../core/stores/walletStore';

/** Tells the native wallet index which wallets the page knows; a failure is only logged. */
export async function syncWalletIndex(): Promise<void> {
  const ids = Object.keys(useWalletStore.getState().wallets);
  if (ids.length === 0) return;
  try {
    await callCommand('wallet_index_sync', { walletIds: ids });
  } catch (e) {
    console.warn('[wallet-recovery] could not sync the wallet index:', errorTextForm(e));
  }
}
