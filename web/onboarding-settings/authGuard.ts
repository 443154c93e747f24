import { useEffect } from 'react';
import { create } from 'zustand';
import { callCommand } from '../core/platform/commands';
import { errorTextForm } from '../core/platform/hostBridge';
import { getContainer } from '../core/platform/container';
import { lock as lockSessionRecord, touchSession, unlock as unlockSessionRecord } from '../core/session/sessionRecord';
import { SIGNING_IN_PROGRESS_MESSAGE, useSigningStore } from '../core/session/signingStore';
import { fetchBalancesAfterUnlock, prefetchForUnlock, readBalancesWhilePinChecked } from '../portfolio/unlockWarmup';
import { dropEarlyReads } from '../chains/balanceStore';
import { startActiveWalletLoad } from '../core/stores/activeWallet';
import { utxoStorage } from '../core/stores/utxoStorage';
import { usePermissionLogStore } from '../core/stores/permissionLog';
import { useUserTokensStore } from '../core/stores/userTokens';
import { walletEraseRefusal } from './walletSwitch';
import { fanOutWalletSwitch } from '../core/stores/walletScope';
import { REQUEST_LOCK_EVENT } from '../core/session/WalletSession';
import { confirmBiometric, isBiometricApproved } from '../core/ui/hooks';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore } from '../core/stores/walletStore';
import { confirmRefusalText, kindOf, pinRefusalText } from '../core/errors/refusals';

/*
 * The lock gate: whether the vault exists, whether the session is locked,
 * and the PIN calls that open it.
 */

interface GuardState {
  checking: boolean;
  pinExists: boolean;
  locked: boolean;
  started: boolean;
  /** The text of the last refused PIN (attempts left), null after a success or while a pause runs. */
  unlockRefusal: string | null;
  /** When the pause after too many wrong PINs ends (milliseconds), or null. */
  lockedUntil: number | null;
}

const INITIAL_GUARD: GuardState = { checking: true, pinExists: false, locked: true, started: false, unlockRefusal: null, lockedUntil: null };
const useGuardStore = create<GuardState>(() => ({ ...INITIAL_GUARD }));

/** When the running PIN pause ends, or null when none runs. */
export function useLockedUntil(): number | null {
  return useGuardStore((s) => s.lockedUntil);
}

function pauseEnd(e: unknown): number | null {
  if (kindOf(e) !== 'locked_out') return null;
  const ms = (e as { retry_in_ms?: unknown }).retry_in_ms;
  return Date.now() + (typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 1000);
}

/** The lock screen's text for the last refused PIN. */
export function useUnlockRefusal(): string | null {
  return useGuardStore((s) => s.unlockRefusal);
}

async function start(): Promise<void> {
  if (useGuardStore.getState().started) return;
  useGuardStore.setState({ started: true });
  try {
    const status = await callCommand('vault_status', {});
    if (!status.exists || status.unlocked) {
      // No PIN yet, or a vault already open in this process: no lock screen.
      await unlockSessionRecord();
      useGuardStore.setState({ checking: false, pinExists: status.exists, locked: false });
    } else {
      const until = status.locked_until_ms ?? 0;
      useGuardStore.setState({ checking: false, pinExists: true, locked: true, lockedUntil: until > Date.now() ? until : null });
      // The PIN takes the person a few seconds: the networks' adapters load meanwhile.
      void prefetchForUnlock();
    }
  } catch (e) {
    console.warn('[auth] could not read the vault status:', errorTextForm(e));
    useGuardStore.setState({ checking: false, pinExists: true, locked: true });
  }
}

/** Locks the session, the native vault (unless biometrics are on) and shows the lock screen. */
export async function lockNow(): Promise<void> {
  if (!useGuardStore.getState().pinExists) return;
  dropEarlyReads();
  useGuardStore.setState({ locked: true });
  await lockSessionRecord();
  if (!useSettingsStore.getState().biometricsEnabled) {
    try {
      await callCommand('vault_lock', {});
    } catch (e) {
      console.warn('[auth] vault lock failed:', errorTextForm(e));
    }
  }
}

export async function unlockWithPin(pin: string): Promise<boolean> {
  // A new attempt: the last one's text no longer applies.
  useGuardStore.setState({ unlockRefusal: null, lockedUntil: null });
  // The page waits idle while the vault derives the PIN's key: the balances are read meanwhile.
  readBalancesWhilePinChecked();
  try {
    await callCommand('vault_unlock', { pin });
  } catch (e) {
    dropEarlyReads();
    console.warn('[auth] unlock refused:', kindOf(e) || 'error');
    const until = pauseEnd(e);
    // A pause is shown by the lock screen's countdown, not a fixed text.
    useGuardStore.setState({
      unlockRefusal: until !== null ? null : (pinRefusalText(e) ?? 'Could not check the PIN. Try again.'),
      lockedUntil: until,
    });
    return false;
  }
  // The wallet the frame shows is read first (its key ahead of the networks' keys),
  // and the balances are asked for before anything else, so that they arrive with
  // the frame; both run beside the session's writes.
  startActiveWalletLoad();
  fetchBalancesAfterUnlock();
  // The session is unlocked in memory at once; the frame renders while its record is written.
  const recorded = Promise.all([unlockSessionRecord(), touchSession()]);
  useGuardStore.setState({ locked: false, unlockRefusal: null, lockedUntil: null });
  await recorded;
  return true;
}

/** A biometric unlock passes only on an actual biometric success, never on an absent facility. */
export async function unlockWithBiometric(): Promise<boolean> {
  const r = await confirmBiometric('Unlock wallet');
  if (r.status !== 'approved' || r.reason !== 'authenticated' || !isBiometricApproved(r)) return false;
  try {
    const status = await callCommand('vault_status', {});
    if (!status.unlocked) return false;
  } catch {
    return false;
  }
  await unlockSessionRecord();
  await touchSession();
  useGuardStore.setState({ locked: false });
  return true;
}

export async function completePinSetup(pin: string): Promise<void> {
  const walletIds = Object.keys(useWalletStore.getState().wallets);
  await callCommand('vault_create', { pin, walletIds });
  await unlockSessionRecord();
  useGuardStore.setState({ pinExists: true, locked: false });
}

export function useAuthGuard() {
  const onboardingComplete = useSettingsStore((s) => s.onboardingComplete);
  const biometricsEnabled = useSettingsStore((s) => s.biometricsEnabled);
  const g = useGuardStore();
  useEffect(() => {
    void start();
    const onLock = () => void lockNow();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void lockNow();
    };
    window.addEventListener(REQUEST_LOCK_EVENT, onLock);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener(REQUEST_LOCK_EVENT, onLock);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);
  return {
    checking: g.checking,
    // A vault that exists is always behind the lock screen, even when onboarding was
    // never marked complete (an import that failed after the vault was made, or a
    // settings store that could not be read): otherwise no page could unlock it.
    isLocked: !g.checking && g.pinExists && g.locked,
    needsPinSetup: onboardingComplete && !g.checking && !g.pinExists,
    vaultExists: g.pinExists,
    biometricsEnabled,
    unlockWithPin,
    unlockWithBiometric,
    completePinSetup,
  };
}

export function resetAuthGuardForTests(): void {
  useGuardStore.setState({ ...INITIAL_GUARD });
}

/** Thrown when the native confirmation of an erase was not given; its message is for the user. */
export class WipeNotConfirmedError extends Error {
  override readonly name = 'WipeNotConfirmedError';
}

/** Erases every wallet's native secrets after the native confirmation, then the local database and the wallet list. */
export async function wipeAllLocalSecrets(): Promise<void> {
  const refusal = walletEraseRefusal() ?? (useSigningStore.getState().permitDialogs > 0 ? SIGNING_IN_PROGRESS_MESSAGE : null);
  if (refusal) throw new Error(refusal);
  const walletIds = Object.keys(useWalletStore.getState().wallets);
  try {
    await callCommand('vault_destroy', { walletIds });
  } catch (e) {
    const text = kindOf(e) === 'busy' ? 'Nothing was deleted: another erase is running.' : confirmRefusalText(e, 'Nothing was deleted');
    if (text) throw new WipeNotConfirmedError(text);
    throw e;
  }
  utxoStorage.clear();
  const cleared = await getContainer().storage.clear();
  if (!cleared.ok) throw new Error(`Failed to clear local storage: ${JSON.stringify(cleared.error)}`);
  useWalletStore.setState({ wallets: {}, activeWalletId: null });
  usePermissionLogStore.getState().clear();
  useUserTokensStore.setState({ added: {}, hidden: {} });
  fanOutWalletSwitch(null);
}
