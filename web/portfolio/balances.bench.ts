import { bench, describe } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { ADAPTER_FAMILIES, clearAdapterCache, registerAdapterFamily } from '../chains/chainAdapterFactory';
import type { ChainAdapter } from '../chains/chainAdapter';
import { getEnabledNetworks } from '../chains/registry';
import { resetBalanceModuleForTests, useBalanceStore } from '../chains/balanceStore';
import { useWalletStore } from '../core/stores/walletStore';

/*
 * From the unlock to every enabled network's balance in the store the
 * dashboard draws from: 22 networks whose providers answer after 50 ms. The
 * target is 1.5 s; fetched one after another it would be 22 x 50 ms = 1.1 s
 * plus the signer's answers, fetched together about 50 ms.
 */

const PROVIDER_MS = 50;
const NETWORKS = getEnabledNetworks().map((n) => n.id);

async function setUp() {
  const host = installFakeHost();
  host.handlers.set('signer_get_public_key', () => ({ pubkey_hex: '02'.padEnd(66, '1'), address: '' }));
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  for (const f of ADAPTER_FAMILIES) {
    registerAdapterFamily(
      f,
      (networkId) =>
        ({
          networkId,
          deriveAddress: () => `${networkId}-address`,
          getBalances: () =>
            new Promise((resolve) =>
              setTimeout(() => resolve({ ok: true, value: [{ tokenId: `x-${networkId}`, symbol: 'X', balance: '1', balanceRaw: '1' }] }), PROVIDER_MS),
            ),
        }) as unknown as ChainAdapter,
    );
  }
  useWalletStore.setState({
    wallets: { 'wallet-1': { id: 'wallet-1', name: 'Main', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } },
    activeWalletId: 'wallet-1',
  });
}

describe(`unlock to ${NETWORKS.length} balances on screen (providers answer after ${PROVIDER_MS} ms)`, () => {
  bench(
    'every enabled network fetched',
    async () => {
      clearAdapterCache();
      resetBalanceModuleForTests();
      useBalanceStore.setState({
        byChain: {},
        lastFetchAt: 0,
        _walletCache: {},
        _knownAddresses: {},
        _activeWalletId: 'wallet-1',
        _isFetching: false,
        _queuedFetch: null,
        pendingChains: [],
        chainErrors: {},
      });
      const landed = new Promise<void>((resolve) => {
        const stop = useBalanceStore.subscribe((s) => {
          if (NETWORKS.every((id) => s.byChain[id])) {
            stop();
            resolve();
          }
        });
      });
      void useBalanceStore.getState().fetchChains(NETWORKS, true);
      await landed;
    },
    { setup: setUp, iterations: 10, warmupIterations: 2, time: 0 },
  );
});
