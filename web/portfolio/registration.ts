import { isProxyAvailable } from '../relay/relayClient';
import { useWalletStore } from '../core/stores/walletStore';

/*
 * Registration of the active wallet's addresses with the relay's
 * notification service. Without a usable relay there is nothing to register
 * with, and the calls answer false.
 */

export async function registerActiveWalletAddresses(_options: { force?: boolean } = {}): Promise<boolean> {
  if (!isProxyAvailable()) return false;
  return false;
}

export function watchActiveWalletForRegistration(): () => void {
  return useWalletStore.subscribe((s, prev) => {
    if (s.activeWalletId !== prev.activeWalletId) void registerActiveWalletAddresses();
  });
}
