import { useEffect, useState } from 'react';
import type { BalanceEntry, ChainAdapter } from '../chains/chainAdapter';
import { getContainer } from '../core/platform/container';
import { useBalanceStore } from '../chains/balanceStore';
import { useWalletStore } from '../core/stores/walletStore';
import { spendableOf } from '../core/amount/amountEntry';
import { loadAdapter } from '../chains/lazyAdapter';
import type { TokenRecord } from '../chains/tokens';
import { errorText } from '../core/shared/text';
import { toRaw } from './sendMath';

/*
 * What a send page needs of the active wallet on one network: the loaded
 * adapter, the wallet's address there, and the balance of the token sent
 * (from the balance store, refreshed when the page opens).
 */

export interface SendAccount {
  adapter: ChainAdapter | null;
  address: string | null;
  walletId: string | null;
  entry: BalanceEntry | null;
  /** Spendable base units of the token, or null while the balance is not in. */
  spendableRaw: bigint | null;
  /** The network coin's balance entry (pays the fee). */
  nativeEntry: BalanceEntry | null;
  error: string | null;
}

function entryFor(token: TokenRecord | null, native: BalanceEntry | null, tokens: readonly BalanceEntry[]): BalanceEntry | null {
  if (!token) return null;
  if (token.isNative) return native;
  const contract = (token.contractAddress ?? '').toLowerCase();
  return tokens.find((t) => t.tokenId === token.id || (contract !== '' && (t.contractAddress ?? '').toLowerCase() === contract)) ?? null;
}

export function useSendAccount(networkId: string | null, token: TokenRecord | null): SendAccount {
  const walletId = useWalletStore((s) => s.activeWalletId);
  const [adapter, setAdapter] = useState<ChainAdapter | null>(null);
  const [address, setAddress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const chain = useBalanceStore((s) => (networkId ? s.byChain[networkId] : undefined));

  useEffect(() => {
    setAdapter(null);
    setAddress(null);
    setError(null);
    if (!networkId || !walletId) return;
    let alive = true;
    void (async () => {
      try {
        const a = await loadAdapter(networkId);
        const { publicKey } = await getContainer().signer.getPublicKey(networkId, 0);
        const own = a.deriveAddress(publicKey);
        if (!alive) return;
        setAdapter(a);
        setAddress(own);
      } catch (e) {
        if (alive) setError(`Could not open this wallet on the network: ${errorText(e)}`);
      }
    })();
    void useBalanceStore
      .getState()
      .fetchChains([networkId], true)
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [networkId, walletId]);

  const native = chain?.native ?? null;
  const entry = entryFor(token, native, chain?.tokens ?? []);
  const spendableRaw = token && chain ? (toRaw(spendableOf(entry), token.decimals) ?? 0n) : null;
  return { adapter, address, walletId, entry, spendableRaw, nativeEntry: native, error };
}
