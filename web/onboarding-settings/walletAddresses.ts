import { useEffect, useState } from 'react';
import { HDKey } from '@scure/bip32';
import { mnemonicToSeed } from '@scure/bip39';
import { callCommand } from '../core/platform/commands';
import { hexToBytes } from '../core/platform/adapters/signer';
import { useWalletStore, type WalletRecord } from '../core/stores/walletStore';
import { ethereumAddressOf } from '../safety/activeWallet';

/*
 * Wallets told apart by their Ethereum address (account 0): the address the
 * signer answers for a stored wallet, and the address a typed phrase would
 * have, so that importing a phrase that is already a wallet is caught.
 */

/** The path of account 0 on Ethereum, the one the signer uses for the session's address. */
const ETHEREUM_ACCOUNT_0 = "m/44'/60'/0'/0/0";

/** The Ethereum address of a stored wallet, from the signer. */
export async function walletAddress(walletId: string): Promise<string> {
  const a = await callCommand('signer_get_public_key', { networkId: 'ethereum', accountIndex: 0, walletId });
  return ethereumAddressOf(hexToBytes(a.pubkey_hex));
}

/**
 * The Ethereum address of a phrase that is about to be imported. Only the
 * public key leaves this function; the seed and the derived keys are wiped.
 */
export async function phraseAddress(words: readonly string[]): Promise<string> {
  const seed = await mnemonicToSeed(words.join(' '));
  const root = HDKey.fromMasterSeed(seed);
  const child = root.derive(ETHEREUM_ACCOUNT_0);
  try {
    if (!child.publicKey) throw new Error('no public key');
    return ethereumAddressOf(child.publicKey);
  } finally {
    child.wipePrivateData();
    root.wipePrivateData();
    seed.fill(0);
  }
}

/** The stored wallet whose address the phrase has, or null. A wallet whose address cannot be read does not match. */
export async function findWalletWithPhrase(words: readonly string[]): Promise<WalletRecord | null> {
  const wallets = Object.values(useWalletStore.getState().wallets);
  if (wallets.length === 0) return null;
  const target = (await phraseAddress(words)).toLowerCase();
  for (const w of wallets) {
    try {
      if ((await walletAddress(w.id)).toLowerCase() === target) return w;
    } catch {
      // not comparable; the import goes on as before
    }
  }
  return null;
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
