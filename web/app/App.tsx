import { useEffect, useState } from 'react';
import { useNoFileDrag } from './desktopFeel';
import { useAuthGuard } from '../onboarding-settings/authGuard';
import { takeActiveWalletLoad } from '../core/stores/activeWallet';
import { WalletConnectModals } from '../dapp/WalletConnectModals';
import { useSessionFollowsActiveWallet, useWalletSession } from '../core/session/WalletSession';
import { LockScreen, PinSetupScreen, resetWalletAfterForgottenPin } from './session/screens';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore } from '../core/stores/walletStore';
import { describeThrown } from '../core/shared/text';
import { sanitizeTechnical } from '../core/technical/sanitize';
import { Button } from '../core/ui/Button';
import { MainRoutes, OnboardingRoutes } from './routes';
import { useAutoUpdateCheck } from '../core/updater/useAutoUpdateCheck';
import { useHistoryAutoRefresh, useTokenBlocklistSync, useTransactionNotifier } from './services/backgroundServices';
import { useHistoryRefill } from './services/historyRefill';
import { StorageNotice } from '../portfolio/StorageNotice';
import { usePushRegistrationSync } from '../portfolio/registration';

function FullScreenNote({ text, testId }: { text: string; testId: string }) {
  return (
    <div data-testid={testId} className="flex h-full items-center justify-center bg-bg">
      <p className="text-[15px] leading-[20px] text-text-secondary">{text}</p>
    </div>
  );
}

function RestoreError({ error, onError }: { error: string; onError(text: string): void }) {
  const [busy, setBusy] = useState(false);
  return (
    <div className="flex h-full items-center justify-center bg-bg px-6">
      <div className="w-full max-w-[520px] rounded-[20px] border border-border bg-surface p-8">
        <h1 className="text-[22px] leading-[28px] font-bold text-text">Could not open your wallet</h1>
        <p className="mt-3 text-[15px] leading-[20px] text-text-secondary">
          The wallet is registered on this device but its keys could not be loaded. Please report the code below together with the app log file (see the release
          notes for its location).
        </p>
        <pre
          data-testid="restore-error"
          className="mt-4 max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-xl bg-bg-secondary p-3 font-mono text-[12px] leading-[16px] text-text"
        >
          {error}
        </pre>
        <div className="mt-6 flex flex-col gap-3">
          <Button size="lg" onPress={() => window.location.reload()}>
            Retry
          </Button>
          <Button
            variant="outline"
            size="lg"
            disabled={busy}
            onPress={() => {
              setBusy(true);
              resetWalletAfterForgottenPin().catch((e: unknown) => {
                onError(describeThrown(e, 'Could not delete the local wallets.', 'restore.reset'));
                setBusy(false);
              });
            }}
          >
            Delete local wallets and restore from backup phrase
          </Button>
        </div>
      </div>
    </div>
  );
}

/** The screen, under the storage notice: a storage failure is told on every screen, the lock screen included. */
export function App() {
  useNoFileDrag();
  return (
    <div className="flex h-full flex-col">
      <StorageNotice />
      <div className="min-h-0 flex-1">
        <AppScreen />
      </div>
    </div>
  );
}

/** Decides between loading, PIN set-up, the lock screen, a failed restore, onboarding and the wallet. */
function AppScreen() {
  const guard = useAuthGuard();
  const onboardingComplete = useSettingsStore((s) => s.onboardingComplete);
  // Wallets in the list count as onboarded even when the flag was lost with an
  // unreadable settings store: after the unlock they open, not the first-run pages.
  const hasWallets = useWalletStore((s) => Object.keys(s.wallets).length > 0);
  const onboarded = onboardingComplete || (hasWallets && guard.vaultExists);
  const session = useWalletSession();
  const unlocked = !guard.checking && !guard.isLocked && !guard.needsPinSetup;
  const [restoring, setRestoring] = useState(false);
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const { wallet, unlock, lock } = session;

  useSessionFollowsActiveWallet(unlocked);
  useAutoUpdateCheck();
  useTokenBlocklistSync();
  useTransactionNotifier(wallet?.id ?? null);
  useHistoryRefill(wallet?.id ?? null);
  useHistoryAutoRefresh();
  usePushRegistrationSync(wallet?.id ?? null);

  useEffect(() => {
    if (guard.isLocked && wallet) lock();
  }, [guard.isLocked, wallet, lock]);

  useEffect(() => {
    if (wallet || !onboarded) {
      setRestoring(false);
      return;
    }
    if (!unlocked) {
      setRestoring(true);
      return;
    }
    let cancelled = false;
    setRestoring(true);
    takeActiveWalletLoad().then(
      (w) => {
        if (cancelled) return;
        if (w) unlock(w);
        setRestoring(false);
      },
      (e: unknown) => {
        if (cancelled) return;
        console.warn('[App] wallet restore failed:', e instanceof Error ? e.message : e);
        setRestoreError(sanitizeTechnical(e instanceof Error ? e.message : String(e)));
        setRestoring(false);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [wallet, onboarded, unlocked, unlock]);

  // While the vault state is unknown nothing is shown, so that a locked vault never
  // flashes the first-run pages before its lock screen.
  if (guard.checking) return <FullScreenNote testId="app-loading" text="Loading..." />;
  if (onboardingComplete && guard.needsPinSetup) return <PinSetupScreen onComplete={guard.completePinSetup} />;
  if (guard.isLocked) {
    return (
      <LockScreen
        biometricsEnabled={guard.biometricsEnabled}
        onUnlockPin={guard.unlockWithPin}
        onUnlockBiometric={guard.unlockWithBiometric}
        onForgotPin={resetWalletAfterForgottenPin}
      />
    );
  }
  if (restoring) return <FullScreenNote testId="wallet-loading" text="Loading wallet..." />;
  if (!wallet && restoreError !== null) return <RestoreError error={restoreError} onError={setRestoreError} />;
  if (wallet) {
    return (
      <>
        <WalletConnectModals />
        <MainRoutes />
      </>
    );
  }
  return <OnboardingRoutes />;
}
