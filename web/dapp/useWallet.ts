import { useEffect, useState } from 'react';
import { loadAdapter } from '../chains/lazyAdapter';
import { getContainer } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';

/*
 * The active wallet on one network, account 0: its address, derived by the
 * network's adapter from the signer's public key, and its native balance.
 */

export interface WalletOnNetwork {
  address: string | null;
  balance: { balance: string; balanceRaw: string } | null;
  loading: boolean;
  error: string | null;
}

export const ACCOUNT_INDEX = 0;

export async function readWalletOnNetwork(network: string): Promise<{ address: string; balance: WalletOnNetwork['balance'] }> {
  const adapter = await loadAdapter(network);
  const { publicKey } = await getContainer().signer.getPublicKey(network, ACCOUNT_INDEX);
  const address = adapter.deriveAddress(publicKey);
  const b = await adapter.getBalances(address);
  const native = b.ok ? b.value.find((e) => !e.contractAddress) : undefined;
  return { address, balance: native ? { balance: native.balance, balanceRaw: native.balanceRaw } : null };
}

/** The active wallet's address and native balance on `network`; read again when the wallet changes. */
export function useWallet(network: string): WalletOnNetwork {
  const walletId = useWalletStore((s) => s.activeWalletId);
  const [state, setState] = useState<WalletOnNetwork>({ address: null, balance: null, loading: true, error: null });
  useEffect(() => {
    let cancelled = false;
    setState({ address: null, balance: null, loading: true, error: null });
    if (!walletId) {
      setState({ address: null, balance: null, loading: false, error: null });
      return;
    }
    readWalletOnNetwork(network).then(
      (r) => !cancelled && setState({ ...r, loading: false, error: null }),
      (e: unknown) => !cancelled && setState({ address: null, balance: null, loading: false, error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      cancelled = true;
    };
  }, [network, walletId]);
  return state;
}
