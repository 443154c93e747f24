import { getContainer } from '../core/platform/container';
import { errorJson } from '../core/platform/hostBridge';
import { usePermissionLogStore } from '../core/stores/permissionLog';
import { useNotificationStore } from '../core/stores/notificationStore';
import { settleWithin } from '../core/stores/storageHealth';
import { storeSaved } from '../core/stores/storageBridge';
import { useUserTokensStore } from '../core/stores/userTokens';
import { utxoStorage } from '../core/stores/utxoStorage';
import { useWalletStore } from '../core/stores/walletStore';
import { heldWalletAddresses, manualCacheAddressesOf, manualCacheKeysOf, useBalanceStore } from '../chains/balanceStore';
import { useBrowserStore } from '../dapp/browserStore';
import { loadDappPermissions, useDappPermissionStore } from '../dapp/dappPermissions';
import { useDAppStore } from '../dapp/dappStore';
import { isWCReady, wcService, whenWCReady } from '../dapp/walletConnect';
import { useRejectedTokensStore } from '../portfolio/rejectedTokensStore';
import { TransactionHistoryService } from '../portfolio/transactionHistory';
import { thorNameKeysOf } from '../swap/providers/thorname';
import { useSwapStore } from '../swap/swapStore';

/*
 * What a removed wallet leaves behind, deleted: every store's part of it, in
 * memory and in the encrypted database, and its transaction history.
 *
 * A persisted store holds its writes until it has been read (so that its
 * defaults never replace what is stored), so a store that was never loaded
 * would only forget the wallet in memory and keep it on disk. Each store is
 * therefore loaded first, then told to forget the wallet, and its write is
 * awaited: a store that cannot be read or written is named among the parts
 * left behind, never passed over as cleared.
 *
 * History, THORNames and ownership proofs are kept by address, not by wallet:
 * the wallet's addresses are the ones this device has seen (its balance views,
 * the addresses the signer derived for it, its saved balance copies), less any
 * address another wallet also showed. Kept as they are: the address book (not
 * a wallet's), the swap records still to reach the relay, and the pending UTXO
 * broadcasts, which keep their coins from being spent twice should the same
 * phrase be imported again.
 */

/** How long the removal waits for a WalletConnect start still running. */
export const WC_START_WAIT_MS = 8_000;

interface Persisted {
  persist: { rehydrate(): Promise<void> | void; hasHydrated(): boolean };
}

/** One part of a wallet's data: `clear` deletes it, and throws when it could not. */
interface Part {
  label: string;
  clear(): Promise<void>;
}

/** Hex addresses compare in lower case, every other form as given (as the history keeps them). */
function ownerForm(address: string): string {
  return /^0x[0-9a-fA-F]+$/.test(address) ? address.toLowerCase() : address;
}

interface WalletScoped {
  getState(): { setActiveWallet(walletId: string | null): void };
}

/**
 * Loads the store when it was not yet loaded, runs `forget`, and waits until
 * the change is in the database. A store that keeps a view per wallet is then
 * pointed at the active wallet again: one loaded only now holds the view it
 * had stored, which may be the removed wallet's.
 */
async function forgetIn(
  store: Persisted,
  key: { bridge: string; name: string },
  forget: () => void,
  options: { load?: () => Promise<void>; scoped?: WalletScoped } = {},
): Promise<void> {
  if (!store.persist.hasHydrated()) await (options.load ? options.load() : store.persist.rehydrate());
  forget();
  options.scoped?.getState().setActiveWallet(useWalletStore.getState().activeWalletId);
  if (!(await storeSaved(key.bridge, key.name))) throw new Error(`${key.bridge}:${key.name} was not saved`);
}

async function removeKeys(keys: readonly string[]): Promise<void> {
  const storage = getContainer().storage;
  for (const key of keys) {
    const r = await storage.remove(key);
    if (!r.ok && r.error.kind !== 'not_found') throw new Error(`${key}: ${errorJson(r.error)}`);
  }
}

async function allKeys(): Promise<string[]> {
  const r = await getContainer().storage.getAllKeys();
  if (!r.ok) throw new Error(`the key listing failed: ${errorJson(r.error)}`);
  return r.value;
}

/** Ends the wallet's WalletConnect sessions and drops them from the session list. */
async function endWalletConnectSessions(walletId: string): Promise<void> {
  if (!useDAppStore.persist.hasHydrated()) await useDAppStore.persist.rehydrate();
  await settleWithin(whenWCReady(), WC_START_WAIT_MS);
  const mine = useDAppStore.getState().sessions.filter((s) => s.walletId === walletId);
  let open = 0;
  for (const s of mine) {
    const r = isWCReady() ? await wcService.disconnectSession(s.topic) : null;
    if (r?.ok) continue;
    // Not ended: no wallet answers it any more, but the dApp may still show it as connected.
    console.warn('[wallet-removal] a WalletConnect session could not be ended:', r ? r.error.kind : 'WalletConnect is not running');
    useDAppStore.getState().removeSession(s.topic);
    open++;
  }
  if (!(await storeSaved('dapp', 'dapp-store'))) throw new Error('dapp:dapp-store was not saved');
  if (open > 0) throw new Error(`${open} WalletConnect session(s) could not be ended`);
}

/**
 * The addresses to forget with the wallet: those the balance store holds of
 * it and those of its saved balance copies. Collect them before the wallet
 * leaves the wallet store, which makes the balance store forget them.
 */
export async function addressesOfWallet(walletId: string): Promise<Set<string>> {
  const out = heldWalletAddresses(walletId);
  for (const a of await manualCacheAddressesOf(walletId).catch(() => new Set<string>())) out.add(a);
  return out;
}

/**
 * Deletes what the removed wallet `walletId` left in every store; `addresses`
 * are its addresses as `addressesOfWallet` answered before the removal.
 * Answers the labels of the parts that could not be deleted (none when
 * everything went).
 */
export async function forgetWalletData(walletId: string, addresses: ReadonlySet<string>): Promise<string[]> {
  const owners = new Set([...addresses].map(ownerForm));
  // An address another wallet showed is that wallet's too.
  for (const other of Object.keys(useWalletStore.getState().wallets)) for (const a of heldWalletAddresses(other)) owners.delete(ownerForm(a));
  const gone = (address: string) => owners.has(ownerForm(address));
  let listing: Promise<string[]> | null = null;
  const keys = () => (listing ??= allKeys());

  const parts: Part[] = [
    {
      label: 'the wallet list',
      clear: async () => {
        if (!(await storeSaved('wallet', 'wallet-store'))) throw new Error('wallet:wallet-store was not saved');
      },
    },
    {
      label: 'saved balances',
      clear: async () => {
        await forgetIn(useBalanceStore, { bridge: 'balance', name: 'balance-store' }, () => useBalanceStore.getState().forgetWallet(walletId), {
          scoped: useBalanceStore,
        });
        await removeKeys(manualCacheKeysOf(walletId));
      },
    },
    {
      label: 'recent swaps',
      clear: () =>
        forgetIn(useSwapStore, { bridge: 'swap', name: 'swap-store' }, () => useSwapStore.getState().forgetWallet(walletId), { scoped: useSwapStore }),
    },
    {
      label: 'notification data',
      clear: () =>
        forgetIn(
          useNotificationStore,
          { bridge: 'notification', name: 'notification-store' },
          () => {
            useNotificationStore.getState().forgetWallet(walletId);
            useNotificationStore.getState().forgetProofs(gone);
          },
          { scoped: useNotificationStore },
        ),
    },
    {
      label: 'added and hidden tokens',
      clear: () =>
        forgetIn(useUserTokensStore, { bridge: 'user-tokens', name: 'user-tokens-store' }, () => useUserTokensStore.getState().forgetWallet(walletId)),
    },
    {
      label: 'rejected tokens',
      clear: () =>
        forgetIn(
          useRejectedTokensStore,
          { bridge: 'rejected-tokens', name: 'rejected-tokens-store' },
          () => useRejectedTokensStore.getState().forgetWallet(walletId),
          {
            scoped: useRejectedTokensStore,
          },
        ),
    },
    {
      label: 'browser history and bookmarks',
      clear: () =>
        forgetIn(useBrowserStore, { bridge: 'browser', name: 'browser-store' }, () => useBrowserStore.getState().forgetWallet(walletId), {
          scoped: useBrowserStore,
        }),
    },
    {
      label: 'site permissions',
      clear: () =>
        forgetIn(
          useDappPermissionStore,
          { bridge: 'dapp-permissions', name: 'dapp-permissions' },
          () => useDappPermissionStore.getState().forgetWallet(walletId),
          {
            load: loadDappPermissions,
          },
        ),
    },
    { label: 'WalletConnect connections', clear: () => endWalletConnectSessions(walletId) },
    {
      label: 'signing records',
      clear: () =>
        forgetIn(usePermissionLogStore, { bridge: 'permission-log', name: 'qarn-permission-log' }, () =>
          usePermissionLogStore.getState().forgetWallet(walletId),
        ),
    },
    { label: 'transaction history', clear: async () => void (await TransactionHistoryService.getInstance().forgetOwners(gone)) },
    {
      label: 'THORNames',
      clear: async () => {
        const stored = new Set(await keys());
        await removeKeys(
          [...addresses]
            .filter(gone)
            .flatMap(thorNameKeysOf)
            .filter((k) => stored.has(k)),
        );
      },
    },
    {
      label: 'UTXO address records',
      clear: async () => {
        for (const key of (await keys()).filter((k) => k.startsWith('utxo-own-addresses:') && k.endsWith(`:${walletId}`))) await utxoStorage.remove(key);
      },
    },
  ];

  const left: string[] = [];
  await Promise.all(
    parts.map(async (p) => {
      try {
        await p.clear();
      } catch (e) {
        console.error(`[wallet-removal] ${p.label} of ${walletId} could not be deleted:`, e instanceof Error ? e.message : e);
        left.push(p.label);
      }
    }),
  );
  return parts.map((p) => p.label).filter((l) => left.includes(l));
}
