/*
 * The route pages of onboarding and settings, each rendered without props by
 * the route table.
 */
export { WelcomePage } from './pages/WelcomePage';
export { CreatePage } from './pages/CreatePage';
export { ConfirmPage } from './pages/ConfirmPage';
export { ImportPage, RecoverPage } from './pages/ImportPage';
export { BackupPage } from './pages/BackupPage';
export { NetworksPage } from './pages/NetworksPage';
export { SecurityPage } from './pages/SecurityPage';
export { SettingsPage } from './settings/SettingsPage';
export { WalletsSettingsPage } from './settings/WalletsSettingsPage';
export { SecuritySettingsPage } from './settings/SecuritySettingsPage';
export {
  AppearanceSettingsPage,
  ConnectedDAppsSettingsPage,
  ContactsSettingsPage,
  GasNeededPage,
  NetworksSettingsPage,
  PermissionsSettingsPage,
  POSCurrenciesSettingsPage,
} from './settings/PreferencesSettingsPages';
export { SoftwareUpdateSettingsPage } from './settings/SoftwareUpdateSettingsPage';
