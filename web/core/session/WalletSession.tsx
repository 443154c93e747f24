import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createAutoLockScheduler, DEFAULT_AUTO_LOCK_MS, type AutoLockScheduler } from './autoLock';
import { signingHoldMs, useSigningStore } from './signingStore';
import { useWalletStore } from '../stores/walletStore';
import { loadActiveWallet, type SessionWallet } from '../stores/activeWallet';

export const REQUEST_LOCK_EVENT = 'qarn:request-lock';
export const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'touchstart', 'scroll', 'wheel'] as const;

export interface WalletSessionValue {
  wallet: SessionWallet | null;
  unlock(wallet: SessionWallet): void;
  lock(): void;
  touch(): void;
}

const SessionContext = createContext<WalletSessionValue | null>(null);

function requestLock(): void {
  window.dispatchEvent(new Event(REQUEST_LOCK_EVENT));
}

/**
 * Holds the session's wallet and asks for the lock after the idle limit or
 * when the window is hidden; an open signing scope holds the idle lock off.
 */
export function WalletSessionProvider({
  children,
  autoLockMs = DEFAULT_AUTO_LOCK_MS,
  activityTarget,
}: {
  children: ReactNode;
  autoLockMs?: number;
  activityTarget?: EventTarget;
}) {
  const [wallet, setWallet] = useState<SessionWallet | null>(null);
  const scheduler = useRef<AutoLockScheduler | null>(null);

  useEffect(() => {
    const s = createAutoLockScheduler({ timeoutMs: autoLockMs, holdMs: () => signingHoldMs(), onExpire: requestLock });
    scheduler.current = s;
    const unsub = useSigningStore.subscribe(() => s.recheck());
    return () => {
      unsub();
      s.cancel();
      if (scheduler.current === s) scheduler.current = null;
    };
  }, [autoLockMs]);

  const hasWallet = wallet !== null;

  useEffect(() => {
    if (!hasWallet) {
      scheduler.current?.cancel();
      return;
    }
    const target = activityTarget ?? window;
    const onActivity = () => scheduler.current?.reset();
    for (const ev of ACTIVITY_EVENTS) target.addEventListener(ev, onActivity, { passive: true });
    scheduler.current?.reset();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') requestLock();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      for (const ev of ACTIVITY_EVENTS) target.removeEventListener(ev, onActivity);
      document.removeEventListener('visibilitychange', onVisibility);
      scheduler.current?.cancel();
    };
  }, [hasWallet, activityTarget, autoLockMs]);

  const unlock = useCallback((w: SessionWallet) => {
    setWallet(w);
    scheduler.current?.reset();
  }, []);
  const lock = useCallback(() => {
    scheduler.current?.cancel();
    setWallet(null);
  }, []);
  const touch = useCallback(() => {
    setWallet((w) => {
      if (w) scheduler.current?.reset();
      return w;
    });
  }, []);

  const value = useMemo(() => ({ wallet, unlock, lock, touch }), [wallet, unlock, lock, touch]);
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useWalletSession(): WalletSessionValue {
  const v = useContext(SessionContext);
  if (!v) throw new Error('useWalletSession must be used within WalletSessionProvider');
  return v;
}

export function useOptionalWalletSession(): WalletSessionValue | null {
  return useContext(SessionContext);
}

/** Keeps the session's wallet equal to the active wallet while unlocked. */
export function useSessionFollowsActiveWallet(unlocked: boolean): void {
  const session = useWalletSession();
  const activeId = useWalletStore((s) => s.activeWalletId);
  const storedName = useWalletStore((s) => (session.wallet ? s.wallets[session.wallet.id]?.name : undefined));
  const { wallet, unlock } = session;

  useEffect(() => {
    if (wallet && wallet.id === activeId && storedName && storedName !== wallet.name) unlock({ ...wallet, name: storedName });
  }, [wallet, activeId, storedName, unlock]);

  useEffect(() => {
    if (!unlocked || !wallet || !activeId || wallet.id === activeId) return;
    let cancelled = false;
    loadActiveWallet().then(
      (w) => {
        if (!cancelled && w && w.id === useWalletStore.getState().activeWalletId) unlock(w);
      },
      (e: unknown) => {
        if (!cancelled) console.warn('[session] could not follow the active wallet:', e instanceof Error ? e.name : typeof e);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [unlocked, wallet, activeId, unlock]);
}
