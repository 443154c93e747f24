import { Navigate, Route, Routes } from 'react-router';
import { Layout } from './Layout';
import type { ComponentType } from 'react';
import { WelcomePage } from '../onboarding-settings/pages/WelcomePage';
import { lazyPage } from './lazyPage';
import { setDashboardLoader } from '../portfolio/unlockWarmup';

/*
 * Only the first screen of a new profile (the welcome page) comes with the
 * interface's own chunk; every other page loads the first time it is opened,
 * so that the lock and welcome screens do not wait for the code of pages
 * nobody has asked for yet.
 */
const named = (load: () => Promise<ComponentType>) => lazyPage(() => load().then((Page) => ({ default: Page })));
const O = {
  WelcomePage,
  CreatePage: named(() => import('../onboarding-settings/pages/CreatePage').then((m) => m.CreatePage)),
  ImportPage: named(() => import('../onboarding-settings/pages/ImportPage').then((m) => m.ImportPage)),
  RecoverPage: named(() => import('../onboarding-settings/pages/ImportPage').then((m) => m.RecoverPage)),
  BackupPage: named(() => import('../onboarding-settings/pages/BackupPage').then((m) => m.BackupPage)),
  ConfirmPage: named(() => import('../onboarding-settings/pages/ConfirmPage').then((m) => m.ConfirmPage)),
  NetworksPage: named(() => import('../onboarding-settings/pages/NetworksPage').then((m) => m.NetworksPage)),
  SecurityPage: named(() => import('../onboarding-settings/pages/SecurityPage').then((m) => m.SecurityPage)),
  SettingsPage: named(() => import('../onboarding-settings/settings/SettingsPage').then((m) => m.SettingsPage)),
  WalletsSettingsPage: named(() => import('../onboarding-settings/settings/WalletsSettingsPage').then((m) => m.WalletsSettingsPage)),
  SecuritySettingsPage: named(() => import('../onboarding-settings/settings/SecuritySettingsPage').then((m) => m.SecuritySettingsPage)),
  SoftwareUpdateSettingsPage: named(() => import('../onboarding-settings/settings/SoftwareUpdateSettingsPage').then((m) => m.SoftwareUpdateSettingsPage)),
  AppearanceSettingsPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.AppearanceSettingsPage)),
  ConnectedDAppsSettingsPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.ConnectedDAppsSettingsPage)),
  ContactsSettingsPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.ContactsSettingsPage)),
  GasNeededPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.GasNeededPage)),
  NetworksSettingsPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.NetworksSettingsPage)),
  PermissionsSettingsPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.PermissionsSettingsPage)),
  POSCurrenciesSettingsPage: named(() => import('../onboarding-settings/settings/PreferencesSettingsPages').then((m) => m.POSCurrenciesSettingsPage)),
};

const ThorNameSettingsPage = lazyPage(() => import('../swap/pages/ThorNameSettingsPage'));
const SwapPage = lazyPage(() => import('../swap/pages/SwapPage'));
const SwapSuccessPage = lazyPage(() => import('../swap/pages/SwapSuccessPage'));
const SwapHistoryPage = lazyPage(() => import('../swap/pages/SwapHistoryPage'));
const DashboardPage = lazyPage(() => import('../portfolio/pages/DashboardPage'));
setDashboardLoader(DashboardPage.preload);
const TokenDetailPage = lazyPage(() => import('../portfolio/pages/TokenDetailPage'));
const ReceiveSelectTokenPage = lazyPage(() => import('../portfolio/pages/ReceiveSelectTokenPage'));
const ReceiveTokenDetailPage = lazyPage(() => import('../portfolio/pages/ReceiveTokenDetailPage'));
const BrowserPage = lazyPage(() => import('../dapp/BrowserPage'));
const DappConnectPage = lazyPage(() => import('../dapp/DappConnectPage'));
const ActivityPage = lazyPage(() => import('../portfolio/ActivityPage'));
const TransactionDetailPage = lazyPage(() => import('../portfolio/TransactionDetailPage'));
const NftsPage = lazyPage(() => import('../portfolio/NftsPage'));
const AddTokenPage = lazyPage(() => import('../portfolio/AddTokenPage'));
const BuyPage = lazyPage(() => import('../portfolio/BuyPage'));
const SellPage = lazyPage(() => import('../portfolio/SellPage'));
const SendSelectTokenPage = lazyPage(() => import('../send/SendSelectTokenPage'));
const SendConfirmPage = lazyPage(() => import('../send/SendConfirmPage'));
const SendSuccessPage = lazyPage(() => import('../send/SendSuccessPage'));
const SendFormRoute = lazyPage(() => import('../send/SendFormRoute'));
const BatchTransferPage = lazyPage(() => import('../send/BatchTransferPage'));

const AUTH_ROUTES: ReadonlyArray<[string, () => React.JSX.Element]> = [
  ['/auth/welcome', O.WelcomePage],
  ['/auth/create', O.CreatePage],
  ['/auth/import', O.ImportPage],
  ['/auth/backup', O.BackupPage],
  ['/auth/confirm', O.ConfirmPage],
  ['/auth/networks', O.NetworksPage],
  ['/auth/security', O.SecurityPage],
];

const LAYOUT_ROUTES: ReadonlyArray<[string, () => React.JSX.Element]> = [
  ['/activity', ActivityPage],
  ['/swap', SwapPage],
  ['/browser', BrowserPage],
  ['/nfts', NftsPage],
  ['/settings', O.SettingsPage],
  ['/settings/wallets', O.WalletsSettingsPage],
  ['/settings/permissions', O.PermissionsSettingsPage],
  ['/settings/networks', O.NetworksSettingsPage],
  ['/settings/contacts', O.ContactsSettingsPage],
  ['/settings/pos-currencies', O.POSCurrenciesSettingsPage],
  ['/settings/thorname', ThorNameSettingsPage],
  ['/settings/appearance', O.AppearanceSettingsPage],
  ['/settings/security', O.SecuritySettingsPage],
  ['/settings/connected-dapps', O.ConnectedDAppsSettingsPage],
  ['/settings/software-update', O.SoftwareUpdateSettingsPage],
  ['/wallet/send', SendSelectTokenPage],
  ['/wallet/send/confirm', SendConfirmPage],
  ['/wallet/send/success', SendSuccessPage],
  ['/wallet/send/:tokenId', SendFormRoute],
  ['/wallet/swap/success', SwapSuccessPage],
  ['/wallet/swap/history', SwapHistoryPage],
  ['/wallet/receive', ReceiveSelectTokenPage],
  ['/wallet/receive/:tokenId', ReceiveTokenDetailPage],
  ['/wallet/token/:tokenId', TokenDetailPage],
  ['/wallet/add-token', AddTokenPage],
  ['/wallet/buy', BuyPage],
  ['/wallet/sell', SellPage],
  ['/wallet/dapp-connect', DappConnectPage],
  ['/wallet/transaction/:txHash', TransactionDetailPage],
  ['/wallet/batch-transfer', BatchTransferPage],
  ['/wallet/batch-transfer/:networkId', BatchTransferPage],
  ['/wallet/gas-needed', O.GasNeededPage],
];

/** The routes while a wallet is open. */
export function MainRoutes() {
  return (
    <Routes>
      <Route element={<Layout />}>
        <Route index element={<DashboardPage />} />
        {LAYOUT_ROUTES.map(([path, Page]) => (
          <Route key={path} path={path} element={<Page />} />
        ))}
        <Route path="/settings/remote-config" element={<Navigate to="/settings" replace />} />
      </Route>
      {AUTH_ROUTES.map(([path, Page]) => (
        <Route key={path} path={path} element={<Page />} />
      ))}
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

/** The routes while no wallet is open. */
export function OnboardingRoutes() {
  return (
    <Routes>
      {AUTH_ROUTES.map(([path, Page]) => (
        <Route key={path} path={path} element={<Page />} />
      ))}
      <Route path="/auth/recover" element={<O.RecoverPage />} />
      <Route path="*" element={<Navigate to="/auth/welcome" replace />} />
    </Routes>
  );
}
