import { ChevronRight, Coins, Globe, KeyRound, Link2, Palette, RefreshCw, Shield, Users, Wallet, AtSign } from 'lucide-react';
import { Link } from 'react-router';
import type { LucideIcon } from 'lucide-react';
import { APP_VERSION } from '../../core/shared/text';
import { SettingsFrame } from './SettingsFrame';
import { SettingsExportCard } from './SettingsExportCard';

export const SETTINGS_ENTRIES: ReadonlyArray<{ path: string; label: string; hint: string; icon: LucideIcon }> = [
  { path: '/settings/wallets', label: 'Wallets', hint: 'Add, rename, switch and remove wallets', icon: Wallet },
  { path: '/settings/security', label: 'Security', hint: 'PIN, lock, recovery phrase, erase', icon: Shield },
  { path: '/settings/networks', label: 'Networks', hint: 'Networks shown and test networks', icon: Globe },
  { path: '/settings/appearance', label: 'Appearance', hint: 'Theme and balances', icon: Palette },
  { path: '/settings/permissions', label: 'Permissions', hint: 'What sites and apps were allowed', icon: KeyRound },
  { path: '/settings/connected-dapps', label: 'Connected dApps', hint: 'WalletConnect sessions', icon: Link2 },
  { path: '/settings/contacts', label: 'Contacts', hint: 'Saved addresses', icon: Users },
  { path: '/settings/pos-currencies', label: 'Point-of-sale currencies', hint: 'Currencies offered when you take a payment', icon: Coins },
  { path: '/settings/thorname', label: 'THORChain Name', hint: 'A readable name for your addresses', icon: AtSign },
  { path: '/settings/software-update', label: 'Software update', hint: `Version ${APP_VERSION}`, icon: RefreshCw },
];

export function SettingsPage() {
  return (
    <SettingsFrame title="Settings" testId="settings-page" back={null}>
      <nav aria-label="Settings" className="overflow-hidden rounded-2xl border border-border bg-surface">
        <ul>
          {SETTINGS_ENTRIES.map(({ path, label, hint, icon: Icon }) => (
            <li key={path} className="border-b border-border last:border-b-0">
              <Link
                to={path}
                className="flex items-center gap-4 px-5 py-4 hover:bg-surface-elevated focus-visible:bg-surface-elevated focus-visible:-outline-offset-2"
              >
                <Icon size={20} className="text-text-secondary" />
                <span className="flex-1">
                  <span className="block text-[15px] font-semibold text-text">{label}</span>
                  <span className="block text-[13px] text-text-secondary">{hint}</span>
                </span>
                <ChevronRight size={18} className="text-text-secondary" />
              </Link>
            </li>
          ))}
        </ul>
      </nav>
      <SettingsExportCard />
    </SettingsFrame>
  );
}
