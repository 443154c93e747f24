import '../core/polyfills';
import '../core/styles.css';
import { deepLinkPlugin } from '../core/platform/plugins';
import { waitForHostIpc } from '../core/platform/hostBridge';
import { installLogForwarder, installUnhandledRejectionLogger, pluginLogSink } from './startup/logForwarder';
import { bootstrapDesktop, installTestHooks } from './startup/bootstrap';
import { warmTextStyles } from '../core/ui/textWarmup';
import { describeDeepLink, initDeepLinkService } from './startup/deepLinks';
import { renderFatal } from './startup/renderFatal';
import { renderKeyringWait } from './startup/keyringWait';
import { createBackgroundStart } from './startup/backgroundStart';
import { rehydrateAllStores } from '../core/stores/persistedStores';
import { useBalanceStore } from '../chains/balanceStore';
import { useWalletStore } from '../core/stores/walletStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import { syncWalletIndex } from '../onboarding-settings/walletIndex';

/** The page's start-up; its order is load-bearing: container, database, stores, render. */
async function main(): Promise<void> {
  // The interface is fetched from the start: its modules are compiled while
  // start-up waits for the native side's answers, so it is in when the stores are.
  const ui = import('./ui');
  ui.catch(() => {});
  // What start-up does not wait for begins once the first screen is up.
  const background = createBackgroundStart();
  await waitForHostIpc();
  installLogForwarder(pluginLogSink);
  installUnhandledRejectionLogger();
  const root = document.getElementById('root');
  await bootstrapDesktop({
    background: background.run,
    keyringWait: root ? { show: () => renderKeyringWait(root) } : undefined,
  });

  void initDeepLinkService({
    plugin: deepLinkPlugin,
    handlers: {
      wc: (url) => import('./startup/pairWhenReady').then((m) => m.pairWhenReady(url)),
      // A warning, so that the native log records the ignored link (in its described form only).
      _unknown: (url) => console.warn('[deep-link] ignored', describeDeepLink(url)),
    },
  }).catch((e: unknown) => console.warn('[deep-link] service did not start:', e instanceof Error ? e.message : e));

  await rehydrateAllStores();
  void syncWalletIndex();

  const activeWalletId = useWalletStore.getState().activeWalletId;
  const balances = useBalanceStore.getState();
  if (balances._activeWalletId === null && activeWalletId !== null && Object.keys(balances.byChain).length > 0) {
    useBalanceStore.setState({ _activeWalletId: activeWalletId });
  }
  useBalanceStore.getState().setActiveWallet(activeWalletId);
  await useBalanceStore.getState().primeBalanceCacheFromStorage(activeWalletId);

  const b = useBalanceStore.getState();
  console.info('[main] balance-store ready', {
    activeWalletId: b._activeWalletId,
    byChainCount: Object.keys(b.byChain).length,
    lastFetchAt: b.lastFetchAt === 0 ? 'never' : new Date(b.lastFetchAt).toISOString(),
  });
  console.info('[main] rehydration done — onboardingComplete:', useSettingsStore.getState().onboardingComplete, 'activeWalletId:', activeWalletId);

  background.run(
    () =>
      void import('../portfolio/registration')
        .then((m) => {
          void m.registerActiveWalletAddresses();
          m.watchActiveWalletForRegistration();
        })
        .catch((e: unknown) => console.warn('[main] address registration did not start:', e instanceof Error ? e.message : e)),
  );

  if (!root) throw new Error('Root element #root not found');
  (await ui).renderApp(root, () => {
    background.open();
    warmTextStyles();
    void installTestHooks().catch((e: unknown) => console.warn('[main] test hooks did not load:', e instanceof Error ? e.message : e));
  });
}

main().catch((e: unknown) => {
  console.error('[bootstrap] fatal:', e);
  const root = document.getElementById('root');
  if (root) renderFatal(root, e instanceof Error ? e.message : String(e));
});
