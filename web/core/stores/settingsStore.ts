import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage } from './storageBridge';
import { changeNetworkMode, isTestnetMode } from './networkMode';
import { isSessionValid } from '../session/sessionRecord';
import { getContainer } from '../platform/container';

export type ThemePreference = 'light' | 'dark' | 'system';

export interface SettingsPersisted {
  theme: ThemePreference;
  fiatCurrency: string;
  language: string;
  isTestnet: boolean;
  biometricsEnabled: boolean;
  hideBalances: boolean;
  hideZeroBalances: boolean;
  selectedTokenIds: string[];
  swapSlippageBps: number;
  selectedNetworkIds: string[];
  notificationsEnabled: boolean;
  onboardingComplete: boolean;
  posCurrencies: string[];
}

export interface SettingsState extends SettingsPersisted {
  setTheme(theme: ThemePreference): void;
  setFiatCurrency(code: string): void;
  setLanguage(code: string): void;
  setSwapSlippageBps(bps: number): void;
  setSelectedTokens(ids: string[]): void;
  setSelectedNetworks(ids: string[]): void;
  setOnboardingComplete(done: boolean): void;
  setNotificationsEnabled(on: boolean): void;
  setHideBalances(hide: boolean): void;
  toggleHideBalances(): void;
  toggleHideZeroBalances(): void;
  toggleTestnet(): void;
  addToken(id: string): void;
  addPosCurrency(code: string): void;
  removePosCurrency(code: string): void;
  /** Answers whether the new value was stored. */
  setBiometrics(enabled: boolean): Promise<boolean>;
}

export const SETTINGS_VERSION = 2;
export const MAX_SLIPPAGE_BPS = 5000;

export const DEFAULT_SETTINGS: SettingsPersisted = {
  theme: 'dark',
  fiatCurrency: 'USD',
  language: 'en',
  isTestnet: false,
  biometricsEnabled: false,
  hideBalances: false,
  hideZeroBalances: false,
  selectedTokenIds: [],
  swapSlippageBps: 100,
  selectedNetworkIds: [],
  notificationsEnabled: true,
  onboardingComplete: false,
  posCurrencies: [],
};

export function clampSlippage(bps: number): number {
  if (!Number.isFinite(bps)) return DEFAULT_SETTINGS.swapSlippageBps;
  return Math.min(MAX_SLIPPAGE_BPS, Math.max(0, Math.round(bps)));
}

/**
 * A stored settings value as this build uses it. Settings stored before version 2
 * gain an empty list of point-of-sale currencies. A biometric flag left on by an
 * older store is turned off: no biometric facility exists on this platform, and
 * an obeyed flag would skip the vault lock behind the lock screen and offer an
 * unlock that cannot work. Turning it on again goes through `setBiometrics`,
 * which asks for the facility.
 */
export function migrateSettings(persisted: unknown, version: number): SettingsPersisted {
  const s = (typeof persisted === 'object' && persisted !== null ? persisted : {}) as Partial<SettingsPersisted>;
  const posCurrencies = version < SETTINGS_VERSION && !Array.isArray(s.posCurrencies) ? [] : s.posCurrencies;
  return { ...DEFAULT_SETTINGS, ...s, posCurrencies: posCurrencies ?? [], biometricsEnabled: false };
}

const PERSISTED_KEYS = Object.keys(DEFAULT_SETTINGS) as Array<keyof SettingsPersisted>;

async function biometricFacilityAvailable(): Promise<boolean> {
  try {
    return await getContainer().biometric.isAvailable();
  } catch {
    return false;
  }
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => ({
      ...DEFAULT_SETTINGS,
      setTheme: (theme) => set({ theme }),
      setFiatCurrency: (fiatCurrency) => set({ fiatCurrency }),
      setLanguage: (language) => set({ language }),
      setSwapSlippageBps: (bps) => set({ swapSlippageBps: clampSlippage(bps) }),
      setSelectedTokens: (ids) => set({ selectedTokenIds: [...ids] }),
      setSelectedNetworks: (ids) => set({ selectedNetworkIds: [...ids] }),
      setOnboardingComplete: (onboardingComplete) => set({ onboardingComplete }),
      setNotificationsEnabled: (notificationsEnabled) => set({ notificationsEnabled }),
      setHideBalances: (hideBalances) => set({ hideBalances }),
      toggleHideBalances: () => set((s) => ({ hideBalances: !s.hideBalances })),
      toggleHideZeroBalances: () => set((s) => ({ hideZeroBalances: !s.hideZeroBalances })),
      toggleTestnet: () => {
        const next = !get().isTestnet;
        changeNetworkMode(next, 'switched');
        set({ isTestnet: next });
      },
      addToken: (id) => set((s) => (s.selectedTokenIds.includes(id) ? s : { selectedTokenIds: [...s.selectedTokenIds, id] })),
      addPosCurrency: (code) => set((s) => (s.posCurrencies.includes(code) ? s : { posCurrencies: [...s.posCurrencies, code] })),
      removePosCurrency: (code) => set((s) => ({ posCurrencies: s.posCurrencies.filter((c) => c !== code) })),
      // Turning biometrics on would leave the vault unlocked behind the lock
      // screen, so it needs a valid session and a biometric facility; turning
      // it off is the safe direction and always allowed.
      setBiometrics: async (enabled) => {
        if (!enabled) {
          set({ biometricsEnabled: false });
          return true;
        }
        if (!isSessionValid() || !(await biometricFacilityAvailable())) return false;
        set({ biometricsEnabled: true });
        return true;
      },
    }),
    {
      name: 'settings-store',
      version: SETTINGS_VERSION,
      storage: bridgeStorage<SettingsPersisted>('settings'),
      skipHydration: true,
      partialize: (s) => Object.fromEntries(PERSISTED_KEYS.map((k) => [k, s[k]])) as unknown as SettingsPersisted,
      migrate: (persisted, version) => migrateSettings(persisted, version),
      // Every load passes the same rules, also a value already at the current version.
      merge: (persisted, current) => ({ ...current, ...migrateSettings(persisted, SETTINGS_VERSION) }),
    },
  ),
);

/**
 * Keeps the network mode equal to the settings' flag, now and on every later
 * change. A change that reaches the store without `toggleTestnet` (the settings
 * loaded at start-up, after the adapters were warmed up in mainnet mode) also
 * drops the adapters made in the old mode. Answers the unsubscribe function.
 */
export function followNetworkMode(): () => void {
  const apply = (flag: boolean) => {
    if (flag === isTestnetMode()) return;
    changeNetworkMode(flag, 'followed');
  };
  apply(useSettingsStore.getState().isTestnet);
  return useSettingsStore.subscribe((s) => apply(s.isTestnet));
}
