import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { getContainer, initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { persistedStores } from '../core/stores/persistedStores';
import { registerWalletScopedStore } from '../core/stores/walletScope';
import { initUtxoStorage } from '../core/stores/utxoStorage';
import { useWalletStore } from '../core/stores/walletStore';
import { useBalanceStore } from '../chains/balanceStore';
import { useNotificationStore } from '../core/stores/notificationStore';
import { useRejectedTokensStore } from '../portfolio/rejectedTokensStore';
import { setTxPersistence, TransactionHistoryService, type TxRecord } from '../portfolio/transactionHistory';
import { useSwapStore } from '../swap/swapStore';
import { useDappPermissionStore } from '../dapp/dappPermissions';
import { initWC, resetWalletConnectForTests, type WcClient } from '../dapp/walletConnect';
import { removeWallet } from './settings/WalletsSettingsPage';

/*
 * A removed wallet ("wallet-1", its data marked W1) next to one that stays
 * ("wallet-2", W2), with something of each in every store: the dApp grants
 * and the swap store are not loaded when the removal starts.
 */

const ETH1 = '0x1111111111111111111111111111111111111111';
const ETH2 = '0x2222222222222222222222222222222222222222';
const BTC1 = 'bc1q-W1-main';
const BTC1T = 'tb1q-W1-test';
const BTC2 = 'bc1q-W2-main';
const THOR1 = 'thor1-W1';
const THOR2 = 'thor1-W2';

const persisted = (state: unknown, version = 0) => JSON.stringify({ state, version });
const chain = (address: string) => ({ native: null, tokens: [], address, updatedAt: 1 });
const wallet = (id: string, name: string, createdAt: number) => ({ id, name, createdAt, isImported: false, avatarEmoji: '', avatarColor: '' });

function seed(db: Map<string, string>) {
  db.set(
    'wallet:wallet-store',
    persisted({ wallets: { 'wallet-1': wallet('wallet-1', 'Main', 1), 'wallet-2': wallet('wallet-2', 'Savings', 2) }, activeWalletId: 'wallet-1' }),
  );
  db.set(
    'balance:balance-store',
    persisted({
      byChain: { ethereum: chain(ETH1) },
      lastFetchAt: 1,
      _walletCache: { 'wallet-1': { byChain: { ethereum: chain(ETH1) }, lastFetchAt: 1 }, 'wallet-2': { byChain: { ethereum: chain(ETH2) }, lastFetchAt: 1 } },
      _activeWalletId: 'wallet-1',
      _persistedMode: 'mainnet',
      _knownAddresses: { 'wallet-1:mainnet': { thorchain: THOR1 }, 'wallet-2:mainnet': { thorchain: THOR2 } },
    }),
  );
  db.set('qarn.balance-cache.wallet-1.mainnet', JSON.stringify({ byChain: { bitcoin: chain(BTC1) }, lastFetchAt: 1, savedAt: 1 }));
  db.set('qarn.balance-cache.wallet-1.testnet', JSON.stringify({ byChain: { bitcoin: chain(BTC1T) }, lastFetchAt: 1, savedAt: 1 }));
  db.set('qarn.balance-cache.wallet-2.mainnet', JSON.stringify({ byChain: { bitcoin: chain(BTC2) }, lastFetchAt: 1, savedAt: 1 }));
  db.set(
    'swap:swap-store',
    persisted({
      recentSwaps: [{ txHash: 'swap-W1' }],
      unsyncedSwaps: [],
      slippageBps: 100,
      _walletCache: { 'wallet-2': { recentSwaps: [{ txHash: 'swap-W2' }] } },
      _activeWalletId: 'wallet-1',
    }),
  );
  db.set(
    'notification:notification-store',
    persisted({
      pushToken: 'push',
      enabledChains: {},
      lastSeenTxTimestamps: { ethereum: 1 },
      discoveredTokens: [{ symbol: 'token-W1' }],
      ownershipProofs: {
        [`push|ethereum|${ETH1}`]: { networkId: 'ethereum', address: ETH1, publicKey: 'key-W1', signature: 's' },
        [`push|ethereum|${ETH2}`]: { networkId: 'ethereum', address: ETH2, publicKey: 'key-W2', signature: 's' },
      },
      activeWalletId: 'wallet-1',
      walletParts: { 'wallet-2': { lastSeenTxTimestamps: {}, discoveredTokens: [{ symbol: 'token-W2' }] } },
    }),
  );
  db.set(
    'user-tokens:user-tokens-store',
    persisted({ added: { 'wallet-1': [{ tokenId: 'added-W1' }], 'wallet-2': [{ tokenId: 'added-W2' }] }, hidden: { 'wallet-1': ['hidden-W1'] }, allowed: {} }),
  );
  db.set(
    'rejected-tokens:rejected-tokens-store',
    persisted({ byWallet: { 'wallet-1': ['rejected-W1'], 'wallet-2': ['rejected-W2'] }, activeWalletId: 'wallet-1' }),
  );
  const visit = (tag: string) => ({ url: `https://site-${tag}.example/`, title: '', at: 1 });
  db.set(
    'browser:browser-store',
    persisted({
      history: [visit('W1')],
      bookmarks: [],
      _walletCache: { 'wallet-1': { history: [visit('W1')], bookmarks: [] }, 'wallet-2': { history: [visit('W2')], bookmarks: [] } },
      _activeWalletId: 'wallet-1',
    }),
  );
  db.set(
    'dapp-permissions:dapp-permissions',
    persisted({
      grants: [
        { origin: 'https://app-W1.example', walletId: 'wallet-1', grantedAt: 1 },
        { origin: 'https://app-W2.example', walletId: 'wallet-2', grantedAt: 1 },
      ],
    }),
  );
  db.set(
    'dapp:dapp-store',
    persisted({
      sessions: [
        { topic: 'topic-W1', walletId: 'wallet-1', peerName: 'One', peerUrl: 'https://one.example' },
        { topic: 'topic-W2', walletId: 'wallet-2', peerName: 'Two', peerUrl: 'https://two.example' },
      ],
    }),
  );
  const permit = (walletId: string, tag: string) => ({
    kind: 'send',
    walletId,
    network: 'ethereum',
    signatures: 1,
    summary: [tag],
    grantedAt: 1,
    expiresAt: 2,
  });
  db.set('permission-log:qarn-permission-log', persisted({ entries: [permit('wallet-1', 'permit-W1'), permit('wallet-2', 'permit-W2')] }));
  db.set(`thorname:known:${THOR1}`, '["name-w1"]');
  db.set(`thorname:known:${THOR2}`, '["name-w2"]');
  db.set('utxo-own-addresses:bitcoin:wallet-1', JSON.stringify([BTC1]));
  db.set('utxo-own-addresses:bitcoin:wallet-2', JSON.stringify([BTC2]));
}

const historyOf = (owner: string, mode: 'mainnet' | 'testnet', networkId: string): TxRecord[] => [
  {
    id: `${mode}:${networkId}:${owner}:0xaa`,
    kind: 'tx',
    owner,
    mode,
    txHash: '0xaa',
    networkId,
    from: owner,
    to: 'x',
    amount: '1',
    symbol: 'X',
    status: 'confirmed',
    timestamp: 1,
    fee: '',
    blockNumber: 1,
    explorerUrl: '',
    direction: 'sent',
  } as TxRecord,
  { id: `synced:${mode}:${networkId}:${owner}`, kind: 'synced', owner, mode, networkId, at: 1 },
];

let host: FakeHost;
let history: Map<string, TxRecord>;

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  host.handlers.set('wallet_seed_delete', () => null);
  host.handlers.set('wallet_index_sync', (a) => a.walletIds);
  seed(host.db);
  history = new Map(
    [
      historyOf(ETH1.toLowerCase(), 'mainnet', 'ethereum'),
      historyOf(BTC1T, 'testnet', 'bitcoin'),
      historyOf(ETH2.toLowerCase(), 'mainnet', 'ethereum'),
      historyOf(BTC2, 'mainnet', 'bitcoin'),
    ]
      .flat()
      .map((r) => [r.id, r]),
  );
  setTxPersistence({
    loadAll: async () => [...history.values()],
    putAll: async (records) => void records.forEach((r) => history.set(r.id, r)),
    removeAll: async (ids) => void ids.forEach((id) => history.delete(id)),
  });
  TransactionHistoryService.resetInstance();
  resetWalletConnectForTests();
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

describe('removing a wallet', { timeout: 20_000 }, () => {
  it("deletes what every store kept of it, also in stores not loaded yet, and keeps the other wallet's", async () => {
    // As start-up does, but for the swap store: the UTXO records and the stores are loaded, the wallet-scoped ones follow switches.
    await initUtxoStorage(getContainer().storage);
    for (const [name, store] of persistedStores()) if (name !== 'swap') await store.persist.rehydrate();
    await useWalletStore.persist.rehydrate();
    await useBalanceStore.persist.rehydrate();
    for (const [name, store] of [
      ['balance', useBalanceStore],
      ['swap', useSwapStore],
      ['notification', useNotificationStore],
      ['rejected-tokens', useRejectedTokensStore],
    ] as const)
      registerWalletScopedStore({ name, setActiveWallet: (id) => store.getState().setActiveWallet(id) });
    const disconnected: string[] = [];
    const client: WcClient = {
      pair: async () => undefined,
      approveSession: async () => ({ topic: 't' }),
      rejectSession: async () => undefined,
      respondSessionRequest: async () => undefined,
      disconnectSession: async ({ topic }) => void disconnected.push(topic),
      getActiveSessions: () => ({ 'topic-W1': { topic: 'topic-W1' }, 'topic-W2': { topic: 'topic-W2' } }),
      on: () => undefined,
    };
    await initWC('project', async () => client);
    expect(useSwapStore.persist.hasHydrated()).toBe(false);
    expect(useDappPermissionStore.persist.hasHydrated()).toBe(false);
    const keptBefore = [...host.db.values()].join('\n').match(/[A-Za-z]+-W2|W2-[a-z]+/g) ?? [];
    expect(keptBefore.length).toBeGreaterThan(10);

    await removeWallet('wallet-1');

    const removed = ['wallet-1', 'W1', ETH1, BTC1, BTC1T, THOR1];
    for (const [key, value] of host.db) for (const trace of removed) expect(`${key} ${value}`, key).not.toContain(trace);
    const kept = [...host.db.entries()].flat().join('\n');
    for (const trace of keptBefore) expect(kept).toContain(trace);
    expect(disconnected).toEqual(['topic-W1']);
    expect([...new Set([...history.values()].map((r) => r.owner))].sort()).toEqual([ETH2.toLowerCase(), BTC2].sort());
    // The stores loaded only for the removal show the wallet now active.
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-2');
    expect(useSwapStore.getState().recentSwaps).toEqual([{ txHash: 'swap-W2' }]);
    expect(useDappPermissionStore.getState().isGranted('wallet-2', 'https://app-W2.example')).toBe(true);
  });
});
