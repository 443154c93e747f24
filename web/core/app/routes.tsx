import { Navigate, Route, Routes } from 'react-router';
import { Layout } from './Layout';
import * as P from './placeholders';

const AUTH_ROUTES: ReadonlyArray<[string, () => React.JSX.Element]> = [
  ['/auth/welcome', P.WelcomePage],
  ['/auth/create', P.CreatePage],
  ['/auth/import', P.ImportPage],
  ['/auth/backup', P.BackupPage],
  ['/auth/confirm', P.ConfirmPage],
  ['/auth/networks', P.NetworksPage],
  ['/auth/security', P.SecurityPage],
];

const LAYOUT_ROUTES: ReadonlyArray<[string, () => React.JSX.Element]> = [
  ['/activity', P.ActivityPage],
  ['/swap', P.SwapPage],
  ['/browser', P.BrowserPage],
  ['/nfts', P.NftsPage],
  ['/settings', P.SettingsPage],
  ['/settings/wallets', P.WalletsSettingsPage],
  ['/settings/permissions', P.PermissionsSettingsPage],
  ['/settings/networks', P.NetworksSettingsPage],
  ['/settings/contacts', P.ContactsSettingsPage],
  ['/settings/pos-currencies', P.POSCurrenciesSettingsPage],
  ['/settings/thorname', P.ThorNameSettingsPage],
  ['/settings/appearance', P.AppearanceSettingsPage],
  ['/settings/security', P.SecuritySettingsPage],
  ['/settings/connected-dapps', P.ConnectedDAppsSettingsPage],
  ['/settings/software-update', P.SoftwareUpdateSettingsPage],
  ['/wallet/send', P.SendSelectTokenPage],
  ['/wallet/send/confirm', P.SendConfirmPage],
  ['/wallet/send/success', P.SendSuccessPage],
  ['/wallet/send/:tokenId', P.SendFormRoute],
  ['/wallet/swap/success', P.SwapSuccessPage],
  ['/wallet/swap/history', P.SwapHistoryPage],
  ['/wallet/receive', P.ReceiveSelectTokenPage],
  ['/wallet/receive/:tokenId', P.ReceiveTokenDetailPage],
  ['/wallet/token/:tokenId', P.TokenDetailPage],
  ['/wallet/add-token', P.AddTokenPage],
  ['/wallet/buy', P.BuyPage],
  ['/wallet/sell', P.SellPage],
  ['/wallet/dapp-connect', P.DappConnectPage],
  ['/wallet/transaction/:txHash', P.TransactionDetailPage],
  ['/wallet/batch-transfer', P.BatchTransferPage],
  ['/wallet/batch-transfer/:networkId', P.BatchTransferPage],
  ['/wallet/gas-needed', P.GasNeededPage],
];

/** The routes while a wallet is open. */
export function MainRoutes() {
  return (
    <Routes>
      <Route element={<Layout />}>
        <Route index element={<P.DashboardPage />} />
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
      <Route path="/auth/recover" element={<P.RecoverPage />} />
      <Route path="*" element={<Navigate to="/auth/welcome" replace />} />
    </Routes>
  );
}
