import { toast } from 'sonner';
import { pair, pairErrorText, whenWCReady } from '../../dapp/walletConnect';
import { settleWithin } from '../../core/stores/storageHealth';

export const WC_DEEP_LINK_WAIT_MS = 15_000;

/** Pairs a "wc:" link once WalletConnect has started, waiting at most 15 s for it. */
export async function pairWhenReady(url: string): Promise<void> {
  const started = await settleWithin(whenWCReady(), WC_DEEP_LINK_WAIT_MS);
  if (started.status === 'timeout') {
    console.warn('[deep-link] WalletConnect not ready — wc: link dropped');
    toast.error('WalletConnect is still starting — open the link again in a moment');
    return;
  }
  const r = await pair(url);
  if (r.ok) return;
  console.warn('[deep-link] wc pair failed', r.error.kind);
  toast.error(pairErrorText(r.error));
}
