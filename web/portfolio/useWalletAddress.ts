import { useEffect, useState } from 'react';
import { loadAdapter } from '../chains/lazyAdapter';
import { getContainer } from '../core/platform/container';
import { useBalanceStore } from '../chains/balanceStore';
import { useWalletStore } from '../core/stores/walletStore';

/*
 * The active wallet's address on one network: the one its balances were read
 * for when the balance store has it, otherwise derived from the signer's
 * public key of account 0 by the network's adapter. A wallet switch derives
 * again; an answer for the previous wallet is dropped.
 */

export type AddressState = { status: 'loading' } | { status: 'ready'; address: string } | { status: 'error'; message: string };

export async function deriveWalletAddress(networkId: string): Promise<string> {
  const adapter = await loadAdapter(networkId);
  const { publicKey } = await getContainer().signer.getPublicKey(networkId, 0);
  return adapter.deriveAddress(publicKey);
}

export function useWalletAddress(networkId: string | null): AddressState {
  const walletId = useWalletStore((s) => s.activeWalletId);
  const known = useBalanceStore((s) => (networkId && s._activeWalletId === walletId ? (s.byChain[networkId]?.address ?? null) : null));
  const [derived, setDerived] = useState<{ key: string; state: AddressState } | null>(null);
  const key = `${walletId ?? ''}:${networkId ?? ''}`;
  useEffect(() => {
    if (known || !networkId || !walletId) return;
    let cancelled = false;
    deriveWalletAddress(networkId).then(
      (address) => !cancelled && setDerived({ key, state: { status: 'ready', address } }),
      (e: unknown) => !cancelled && setDerived({ key, state: { status: 'error', message: e instanceof Error ? e.message : String(e) } }),
    );
    return () => {
      cancelled = true;
    };
  }, [known, networkId, walletId, key]);
  if (known) return { status: 'ready', address: known };
  if (derived && derived.key === key) return derived.state;
  return { status: 'loading' };
}
