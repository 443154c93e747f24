import { useId } from 'react';
import { THEME_OPTIONS } from '../../core/ui/tables';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { NetworkChooser } from '../pages/NetworksPage';
import { SettingsCard, SettingsFrame } from './SettingsFrame';

export { PermissionsSettingsPage } from './PermissionsSettingsPage';
export { ContactsSettingsPage } from './ContactsSettingsPage';
export { ConnectedDAppsSettingsPage } from './ConnectedDAppsSettingsPage';

/** A switch inside its own label and bound to it by id, so that a click on the name and a screen reader both reach it. */
function Toggle({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange(): void; testId?: string }) {
  const id = useId();
  return (
    <label htmlFor={id} className="flex items-center justify-between gap-4 text-[15px] text-text">
      <span>{label}</span>
      <input id={id} type="checkbox" role="switch" data-testid={testId} checked={checked} onChange={onChange} />
    </label>
  );
}

export function AppearanceSettingsPage() {
  const theme = useSettingsStore((s) => s.theme);
  const setTheme = useSettingsStore((s) => s.setTheme);
  const hideBalances = useSettingsStore((s) => s.hideBalances);
  const toggleHide = useSettingsStore((s) => s.toggleHideBalances);
  const hideZero = useSettingsStore((s) => s.hideZeroBalances);
  const toggleZero = useSettingsStore((s) => s.toggleHideZeroBalances);
  return (
    <SettingsFrame title="Appearance" testId="appearance-settings-page">
      <SettingsCard title="Theme">
        <div role="radiogroup" aria-label="Theme" className="grid grid-cols-3 gap-2">
          {THEME_OPTIONS.map(({ value, label, icon: Icon }) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={theme === value}
              onClick={() => setTheme(value)}
              className={`flex flex-col items-center gap-2 rounded-xl border px-3 py-4 text-[14px] ${
                theme === value ? 'border-primary text-text' : 'border-border text-text-secondary hover:text-text'
              }`}
            >
              <Icon size={20} />
              {label}
            </button>
          ))}
        </div>
      </SettingsCard>
      <SettingsCard title="Balances">
        <div className="flex flex-col gap-3">
          <Toggle label="Hide balances" checked={hideBalances} onChange={toggleHide} />
          <Toggle label="Hide tokens with a zero balance" checked={hideZero} onChange={toggleZero} />
        </div>
      </SettingsCard>
    </SettingsFrame>
  );
}

export function NetworksSettingsPage() {
  const isTestnet = useSettingsStore((s) => s.isTestnet);
  const toggleTestnet = useSettingsStore((s) => s.toggleTestnet);
  return (
    <SettingsFrame title="Networks" testId="networks-settings-page">
      <SettingsCard title="Networks shown">
        <NetworkChooser />
      </SettingsCard>
      <SettingsCard title="Test networks" description="Shows test networks instead of the main ones. Test coins have no value.">
        <Toggle label="Use test networks" checked={isTestnet} onChange={toggleTestnet} testId="testnet-toggle" />
      </SettingsCard>
    </SettingsFrame>
  );
}

export const POS_CURRENCY_CHOICES = ['USD', 'EUR', 'GBP', 'CHF', 'JPY', 'CAD', 'AUD', 'BRL', 'MXN', 'TRY', 'INR', 'NGN'] as const;

export const POS_CURRENCIES_PURPOSE =
  'The currencies a customer may choose to pay in at a point of sale; Qarn keeps this choice with your settings, and the desktop wallet has no point-of-sale screen yet.';

export function POSCurrenciesSettingsPage() {
  const chosen = useSettingsStore((s) => s.posCurrencies);
  const add = useSettingsStore((s) => s.addPosCurrency);
  const remove = useSettingsStore((s) => s.removePosCurrency);
  return (
    <SettingsFrame title="Point-of-sale currencies" testId="pos-settings-page">
      <SettingsCard title="Currencies offered" description={POS_CURRENCIES_PURPOSE}>
        <div className="grid grid-cols-4 gap-2">
          {POS_CURRENCY_CHOICES.map((c) => (
            <Toggle key={c} label={c} checked={chosen.includes(c)} onChange={() => (chosen.includes(c) ? remove(c) : add(c))} />
          ))}
        </div>
      </SettingsCard>
    </SettingsFrame>
  );
}

export { GasNeededPage } from './GasNeededPage';
