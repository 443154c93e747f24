export const DEFAULT_AUTO_LOCK_MS = 300_000;
export const HOLD_RECHECK_MAX_MS = 30_000;

export interface AutoLockScheduler {
  reset(): void;
  recheck(): void;
  cancel(): void;
}

/**
 * Fires onExpire after timeoutMs without a reset, unless holdMs names a
 * signing scope still ahead: then it waits (at most 30 s at a time) and asks
 * again. recheck() expires at once when it is holding, so a closed scope
 * lets the lock happen immediately.
 */
export function createAutoLockScheduler({
  timeoutMs,
  holdMs,
  onExpire,
}: {
  timeoutMs: number;
  holdMs: () => number | null;
  onExpire: () => void;
}): AutoLockScheduler {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let holding = false;
  let asking = false;

  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const expire = () => {
    timer = null;
    let h: unknown = null;
    asking = true;
    try {
      h = holdMs();
    } catch {
      h = null;
    } finally {
      asking = false;
    }
    if (typeof h !== 'number' || !Number.isFinite(h) || h <= 0) {
      holding = false;
      onExpire();
      return;
    }
    holding = true;
    timer = setTimeout(expire, Math.min(HOLD_RECHECK_MAX_MS, Math.max(1, h)));
  };

  return {
    reset() {
      clear();
      holding = false;
      if (timeoutMs > 0) timer = setTimeout(expire, timeoutMs);
    },
    recheck() {
      if (holding && !asking) {
        clear();
        expire();
      }
    },
    cancel() {
      clear();
      holding = false;
    },
  };
}
