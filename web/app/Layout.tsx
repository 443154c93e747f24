import { ArrowLeftRight, Globe, History, Image, LayoutDashboard, Settings, type LucideIcon } from 'lucide-react';
import { Link, matchPath, Outlet, useLocation } from 'react-router';
import { OnlineStatusBanner } from '../relay/OnlineStatusBanner';
import { WalletHeader } from '../portfolio/WalletHeader';
import { PRODUCT_MARK, stablecoinLogo } from '../core/ui/logos';
import { UpdateReadyBanner } from '../core/updater/UpdateReadyBanner';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useBackKeys } from './desktopFeel';

export interface Tab {
  path: string;
  label: string;
  icon: LucideIcon;
  end: boolean;
}

export const TABS: readonly Tab[] = [
  { path: '/', label: 'Dashboard', icon: LayoutDashboard, end: true },
  { path: '/activity', label: 'Activity', icon: History, end: false },
  { path: '/swap', label: 'Swap', icon: ArrowLeftRight, end: false },
  { path: '/browser', label: 'Browser', icon: Globe, end: false },
  { path: '/nfts', label: 'NFTs', icon: Image, end: false },
  { path: '/settings', label: 'Settings', icon: Settings, end: false },
];

export const SIDEBAR_COINS = ['USDT', 'USDC', 'DAI'] as const;
export const SIDEBAR_TAGLINE = 'Send, receive and swap dollars on 22 networks from one place.';

/** The tab a "/wallet/..." page belongs to: the navigation state's section when it is a tab, else the dashboard. */
export function sectionFor(state: unknown): string {
  const section = typeof state === 'object' && state !== null ? (state as { section?: unknown }).section : undefined;
  return typeof section === 'string' && TABS.some((t) => t.path === section) ? section : '/';
}

export function Layout() {
  const location = useLocation();
  const walletSection = location.pathname.startsWith('/wallet/') ? sectionFor(location.state) : null;
  const testnet = useSettingsStore((s) => s.isTestnet);
  useBackKeys('main-area');
  return (
    <div className="flex h-full">
      <aside className="flex w-[15rem] shrink-0 flex-col border-r border-border bg-surface">
        <div className="flex items-center gap-3 px-5 pb-6 pt-6">
          {PRODUCT_MARK ? <img src={PRODUCT_MARK} alt="" className="h-9 w-9" /> : null}
          <div>
            <p className="text-[17px] leading-[22px] font-bold text-text">Qarn</p>
            <p className="text-[12px] leading-[16px] text-text-tertiary">Your crypto wallet</p>
          </div>
        </div>
        {testnet ? (
          <Link
            to="/settings/networks"
            data-testid="testnet-badge"
            className="mx-5 -mt-2 mb-4 rounded-lg border border-warning/40 bg-warning/10 px-3 py-1.5 text-[12px] leading-[16px] font-semibold text-warning"
          >
            Test networks · coins have no value
          </Link>
        ) : null}
        <nav className="flex flex-col gap-1 px-3" aria-label="Main">
          {TABS.map((tab) => {
            const on = matchPath({ path: tab.path, end: tab.end }, location.pathname) !== null || walletSection === tab.path;
            return (
              <Link
                key={tab.path}
                to={tab.path}
                aria-current={on ? 'page' : undefined}
                className={`flex items-center gap-3 rounded-xl px-3 py-2.5 text-[15px] leading-[20px] font-medium transition-colors ${
                  on ? 'bg-primary text-white' : 'text-text-secondary hover:bg-surface-elevated hover:text-text'
                }`}
              >
                <tab.icon size={18} />
                {tab.label}
              </Link>
            );
          })}
        </nav>
        <div className="mt-auto p-3">
          <Link
            to="/wallet/receive"
            aria-label="Receive stablecoins"
            className="block rounded-2xl border border-border bg-bg-secondary p-4 transition-colors hover:border-primary/60"
          >
            <div className="flex -space-x-2">
              {SIDEBAR_COINS.map((c) => {
                const src = stablecoinLogo(c);
                return src ? <img key={c} src={src} alt={c} className="h-7 w-7 rounded-full ring-2 ring-bg-secondary" /> : null;
              })}
            </div>
            <p className="mt-3 text-[14px] leading-[19px] font-semibold text-text">Stablecoins first.</p>
            <p className="text-[14px] leading-[19px] font-semibold text-primary-text">Freedom always.</p>
            <p className="mt-2 text-[12px] leading-[16px] text-text-tertiary">{SIDEBAR_TAGLINE}</p>
          </Link>
        </div>
      </aside>
      <div className="flex min-w-0 flex-1 flex-col">
        <UpdateReadyBanner />
        <WalletHeader />
        <main className="min-h-0 flex-1 overflow-y-auto" data-testid="main-area">
          <Outlet />
        </main>
        {/* Under the page, not above it: the notice coming and going as hosts fail moves nothing on the page. */}
        <OnlineStatusBanner />
      </div>
    </div>
  );
}
