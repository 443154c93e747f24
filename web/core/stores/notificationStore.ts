import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from './storageBridge';
import { registerPersistedStore } from './persistedStores';

/*
 * What the notifications keep: the push token the relay knows this
 * installation by, which networks announce incoming transfers (a network not
 * listed announces), the newest transfer time seen per network (Unix
 * seconds), the tokens the relay discovered for the wallet, and the ownership
 * proofs already made for the push token. Discovered tokens and the seen
 * times belong to the active wallet and are set aside per wallet.
 */

export interface DiscoveredToken {
  networkId: string;
  contractAddress: string;
  symbol: string;
  name: string;
  decimals: number;
  networkMode: 'mainnet' | 'testnet';
  amount: string;
  txHash: string;
  discoveredAt: number;
  suspicious: boolean;
  suspiciousReason?: string;
}

export interface OwnershipProof {
  networkId: string;
  address: string;
  publicKey: string;
  signature: string;
}

interface WalletPart {
  lastSeenTxTimestamps: Record<string, number>;
  discoveredTokens: DiscoveredToken[];
}

interface NotificationPersisted extends WalletPart {
  pushToken: string | null;
  enabledChains: Record<string, boolean>;
  /** Proofs by "<push token>|<network>|<address>". */
  ownershipProofs: Record<string, OwnershipProof>;
  activeWalletId: string | null;
  walletParts: Record<string, WalletPart>;
}

interface NotificationState extends NotificationPersisted {
  setPushToken(token: string): void;
  /** Records a newer time only; an older one changes nothing. */
  updateLastSeenTx(networkId: string, seconds: number): void;
  /** Adds a discovered token; the same network, contract and mode is kept once (the newer replaces it). */
  addDiscoveredToken(token: DiscoveredToken): void;
  rememberProofs(pushToken: string, proofs: OwnershipProof[]): void;
  setActiveWallet(walletId: string | null): void;
  /** Drops a removed wallet's part; when it is the active wallet, its part empties and no wallet is active. */
  forgetWallet(walletId: string): void;
  /** Drops the ownership proofs made for the addresses `gone` picks (a removed wallet's). */
  forgetProofs(gone: (address: string) => boolean): void;
}

const MAX_DISCOVERED = 200;

export function proofKey(pushToken: string, networkId: string, address: string): string {
  return `${pushToken}|${networkId}|${address}`;
}

const sameToken = (a: DiscoveredToken, b: DiscoveredToken) =>
  a.networkId === b.networkId && a.networkMode === b.networkMode && a.contractAddress.toLowerCase() === b.contractAddress.toLowerCase();

export const useNotificationStore = create<NotificationState>()(
  persist(
    (set) => ({
      pushToken: null,
      enabledChains: {},
      lastSeenTxTimestamps: {},
      discoveredTokens: [],
      ownershipProofs: {},
      activeWalletId: null,
      walletParts: {},
      setPushToken: (pushToken) => set({ pushToken }),
      updateLastSeenTx: (networkId, seconds) =>
        set((s) =>
          Number.isFinite(seconds) && seconds > (s.lastSeenTxTimestamps[networkId] ?? -Infinity)
            ? { lastSeenTxTimestamps: { ...s.lastSeenTxTimestamps, [networkId]: seconds } }
            : s,
        ),
      addDiscoveredToken: (token) =>
        set((s) => ({ discoveredTokens: [token, ...s.discoveredTokens.filter((t) => !sameToken(t, token))].slice(0, MAX_DISCOVERED) })),
      rememberProofs: (pushToken, proofs) =>
        set((s) => {
          const next = { ...s.ownershipProofs };
          for (const p of proofs) next[proofKey(pushToken, p.networkId, p.address)] = p;
          return { ownershipProofs: next };
        }),
      setActiveWallet: (walletId) =>
        set((s) => {
          if (walletId === s.activeWalletId) return s;
          const parts = { ...s.walletParts };
          if (s.activeWalletId) parts[s.activeWalletId] = { lastSeenTxTimestamps: s.lastSeenTxTimestamps, discoveredTokens: s.discoveredTokens };
          const target = walletId ? parts[walletId] : undefined;
          return {
            walletParts: parts,
            activeWalletId: walletId,
            lastSeenTxTimestamps: target?.lastSeenTxTimestamps ?? {},
            discoveredTokens: target?.discoveredTokens ?? [],
          };
        }),
      forgetWallet: (walletId) =>
        set((s) => {
          const { [walletId]: _gone, ...parts } = s.walletParts;
          return s.activeWalletId === walletId
            ? { walletParts: parts, activeWalletId: null, lastSeenTxTimestamps: {}, discoveredTokens: [] }
            : { walletParts: parts };
        }),
      forgetProofs: (gone) => set((s) => ({ ownershipProofs: Object.fromEntries(Object.entries(s.ownershipProofs).filter(([, p]) => !gone(p.address))) })),
    }),
    {
      name: 'notification-store',
      storage: bridgeStorage<NotificationPersisted>('notification'),
      skipHydration: true,
      partialize: (s) => ({
        pushToken: s.pushToken,
        enabledChains: s.enabledChains,
        lastSeenTxTimestamps: s.lastSeenTxTimestamps,
        discoveredTokens: s.discoveredTokens,
        ownershipProofs: s.ownershipProofs,
        activeWalletId: s.activeWalletId,
        walletParts: s.walletParts,
      }),
    },
  ),
);

export function isChainNotificationEnabled(networkId: string): boolean {
  return useNotificationStore.getState().enabledChains[networkId] !== false;
}

registerPersistedStore('notification', useNotificationStore);
