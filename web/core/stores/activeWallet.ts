import { toast } from 'sonner';
import { callCommand } from '../platform/commands';
import { getContainer } from '../platform/container';
import { hexToBytes } from '../platform/adapters/signer';
import { describeThrown } from '../shared/text';
import { useWalletStore } from './walletStore';

/*
 * The session's view of the active wallet: its id, name and Ethereum address.
 */

export const ACTIVE_ID_KEY = 'qarn.wallet.activeId';
export const ACTIVE_NAME_KEY = 'qarn.wallet.name';

export interface SessionWallet {
  id: string;
  name: string;
  address: string;
}

let addressCode: Promise<typeof import('./ethereumAddress')> | null = null;

/**
 * The curve code behind the wallet's address, loaded once (the lock screen loads
 * it ahead, so that the unlock finds it in); a failed load is tried again.
 */
export function loadAddressCode(): Promise<typeof import('./ethereumAddress')> {
  addressCode ??= import('./ethereumAddress').catch((e: unknown) => {
    addressCode = null;
    throw e;
  });
  return addressCode;
}

async function readKey(key: string): Promise<string | null> {
  const r = await getContainer().storage.get(key);
  return r.ok ? r.value : null;
}

/** The active wallet with its name and Ethereum address, or null when none is active. */
export async function loadActiveWallet(): Promise<SessionWallet | null> {
  const store = useWalletStore.getState();
  const keyOf = (walletId: string) => callCommand('signer_get_public_key', { networkId: 'ethereum', accountIndex: 0, walletId });
  // The key of the wallet the store names is asked for at once, beside the two reads
  // (after the vault opens the signer also has every shown network's key to derive).
  const asked = store.activeWalletId ? { id: store.activeWalletId, key: keyOf(store.activeWalletId) } : null;
  const code = loadAddressCode();
  code.catch(() => {}); // awaited below
  asked?.key.catch(() => {}); // awaited below when the id stands
  const [pointer, storedName] = await Promise.all([readKey(ACTIVE_ID_KEY), readKey(ACTIVE_NAME_KEY)]);
  const id = store.activeWalletId ?? pointer;
  if (!id) return null;
  const name = store.wallets[id]?.name ?? (pointer === id && storedName ? storedName : 'My Wallet');
  let address: string;
  try {
    const a = await (asked?.id === id ? asked.key : keyOf(id));
    address = (await code).ethereumAddressOf(hexToBytes(a.pubkey_hex));
  } catch (e) {
    throw new Error(describeThrown(e, `Could not load the keys for ${id}.`, 'restore.derive_address'));
  }
  const storage = getContainer().storage;
  if (pointer !== id) await storage.set(ACTIVE_ID_KEY, id);
  if (storedName !== name) await storage.set(ACTIVE_NAME_KEY, name);
  return { id, name, address };
}

/** A load started the moment the vault opened, with the wallet list it read. */
let early: { wallets: unknown; activeId: string | null; answer: Promise<SessionWallet | null> } | null = null;

/**
 * Starts `loadActiveWallet` as the vault opens, so that its reads and the
 * signer's key run beside the session's writes instead of after the lock screen
 * has gone; the wallet restore takes the answer (`takeActiveWalletLoad`).
 */
export function startActiveWalletLoad(): void {
  const { wallets, activeWalletId } = useWalletStore.getState();
  const answer = loadActiveWallet();
  answer.catch(() => {}); // taken and awaited by the restore
  early = { wallets, activeId: activeWalletId, answer };
}

/**
 * The load started as the vault opened, when the wallet store has not changed
 * since it started; otherwise a fresh `loadActiveWallet`. An early load is taken once.
 */
export function takeActiveWalletLoad(): Promise<SessionWallet | null> {
  const e = early;
  early = null;
  const { wallets, activeWalletId } = useWalletStore.getState();
  if (e && e.wallets === wallets && e.activeId === activeWalletId) return e.answer;
  return loadActiveWallet();
}

/** Asks for the lock screen when a PIN exists; otherwise explains that there is nothing to lock with. */
export async function requestWalletLock(): Promise<boolean> {
  let pinExists = false;
  try {
    pinExists = (await callCommand('vault_status', {})).exists;
  } catch {
    pinExists = false;
  }
  if (pinExists) {
    window.dispatchEvent(new Event('qarn:request-lock'));
    return true;
  }
  toast('Set a PIN first', { description: 'Configure a PIN under Settings → Security to enable wallet locking.' });
  return false;
}
