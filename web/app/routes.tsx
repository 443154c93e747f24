import { Navigate, Route, Routes } from 'react-router';
import { Layout } from './Layout';
import * as O from '../onboarding-settings';
import { lazyPage } from './lazyPage';

const ThorNameSettingsPage = lazyPage(() => import('../swap/pages/ThorNameSettingsPage'));
const SwapPage = lazyPage(() => import('../swap/pages/SwapPage'));
const SwapSuccessPage = lazyPage(() => import('../swap/pages/SwapSuccessPage'));
const SwapHistoryPage = lazyPage(() => import('../swap/pages/SwapHistoryPage'));
const DashboardPage = lazyPage(() => import('../portfolio/pages/DashboardPage'));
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
