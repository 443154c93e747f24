import { useEffect, useState } from 'react';
import { callCommand } from '../core/platform/commands';
import { hexToBytes } from '../core/platform/adapters/signer';
import { useWalletStore, type WalletRecord } from '../core/stores/walletStore';
import { ethereumAddressOf } from '../core/stores/ethereumAddress';

/** The Ethereum address (account 0) of a stored wallet, from the signer. */
export async function walletAddress(walletId: string): Promise<string> {
  const a = await callCommand('signer_get_public_key', { networkId: 'ethereum', accountIndex: 0, walletId });
  return ethereumAddressOf(hexToBytes(a.pubkey_hex));
}

/**
 * The stored wallet that already holds the phrase of `words`, or null. The
 * native core compares the phrase with each wallet's own (by their seeds), so
 * no key of the phrase is derived in the page.
 */
export async function findWalletWithPhrase(words: readonly string[]): Promise<WalletRecord | null> {
  const wallets = useWalletStore.getState().wallets;
  const walletIds = Object.keys(wallets);
  if (walletIds.length === 0) return null;
  const { wallet_id } = await callCommand('onboarding_find_wallet_with_phrase', { words: [...words], walletIds });
  return wallet_id === null ? null : (wallets[wallet_id] ?? null);
}

/** The address of a wallet for display: null while it loads or when it cannot be read. */
export function useWalletAddress(walletId: string): string | null {
  const [address, setAddress] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setAddress(null);
    walletAddress(walletId).then(
      (a) => live && setAddress(a),
      (e: unknown) => console.warn('[wallets] could not read the address of', walletId, e instanceof Error ? e.message : e),
    );
    return () => {
      live = false;
    };
  }, [walletId]);
  return address;
}
