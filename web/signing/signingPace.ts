import type { PermitRefusal } from './permitRefusalMessage';

/*
 * The page's copy of the native core's spacing of permit dialogs: at least
 * 3 s between two permit requests, 10 s once five have come in a row without
 * a pause of more than a minute. The native side refuses a request that comes
 * too soon with rate_limited; flows that ask on a page's behalf (dApp
 * requests) read the time left here first and wait it out before the PIN, so
 * that the person is never refused after confirming.
 */

export const SHORT_GAP_MS = 3_000;
export const LONG_GAP_MS = 10_000;
export const LONG_GAP_AFTER = 5;
export const RUN_PAUSE_MS = 60_000;

interface PaceState {
  last: number | null;
  count: number;
}

const state: PaceState = { last: null, count: 0 };
/** The earliest instant the native side named in its last rate_limited answer. */
let notBefore = 0;

let clock: () => number = () => performance.now();

/** Replaces the monotonic clock (tests); answers the previous one. */
export function setPaceClock(now: () => number): () => number {
  const was = clock;
  clock = now;
  return was;
}

/** Forgets every request (tests, and a page start). */
export function resetSigningPace(): void {
  state.last = null;
  state.count = 0;
  notBefore = 0;
}

/** Takes in a rate_limited answer: no request is sent before its time has passed (the native side may know of requests the page does not, as after a reload). */
export function noteRateLimited(retryInMs: number, now: number = clock()): void {
  notBefore = Math.max(notBefore, now + retryInMs);
}

/** The gap in force for the next request at `now`, with the run length as the native core counts it. */
function gapAt(now: number): { elapsed: number; gap: number; count: number } | null {
  if (state.last === null) return null;
  const elapsed = Math.max(0, now - state.last);
  const count = elapsed > RUN_PAUSE_MS ? 0 : state.count;
  return { elapsed, gap: count < LONG_GAP_AFTER ? SHORT_GAP_MS : LONG_GAP_MS, count };
}

/** Milliseconds until a permit request would pass the native spacing; 0 when it would pass now. */
export function paceWaitMs(now: number = clock()): number {
  const g = gapAt(now);
  const spacing = g && g.elapsed < g.gap ? Math.ceil(g.gap - g.elapsed) : 0;
  return Math.max(spacing, Math.ceil(notBefore - now), 0);
}

/** Notes a permit request that reached the native spacing check and passed it, at `now`. */
export function recordPermitRequest(now: number = clock()): void {
  const g = gapAt(now);
  state.count = (g ? g.count : 0) + 1;
  state.last = now;
}

/** Notes a permit request as it is sent; `undo` takes it back when the answer shows it never passed the check. */
export function notePermitRequest(now: number = clock()): { undo(): void } {
  const before = { ...state };
  recordPermitRequest(now);
  return {
    undo() {
      if (state.last !== now) return;
      state.last = before.last;
      state.count = before.count;
    },
  };
}

/**
 * True when the native side counted the request that got this answer: it
 * passed the spacing check (step 8 of the permit request), so only refusals
 * decided before it leave the spacing as it was.
 */
export function passedSpacing(refusal: PermitRefusal | null): boolean {
  if (refusal === null) return true;
  switch (refusal.kind) {
    case 'declined':
    case 'too_fast':
    case 'dialog_timed_out':
    case 'wallet_changed':
    case 'vault_locked':
    case 'failed':
      return true;
    case 'invalid_request':
    case 'too_many_signatures':
    case 'cooling_down':
    case 'dialog_open':
    case 'busy':
    case 'rate_limited':
    case 'no_active_wallet':
      return false;
    default: {
      const never: never = refusal;
      return never;
    }
  }
}

const sleepFor = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Waits until a permit request would pass the spacing; `onWait` hears the
 * time left before each wait (never when nothing needs waiting).
 */
export async function waitForSigningPace(onWait?: (ms: number) => void, sleep: (ms: number) => Promise<void> = sleepFor): Promise<void> {
  for (let ms = paceWaitMs(); ms > 0; ms = paceWaitMs()) {
    onWait?.(ms);
    await sleep(Math.min(ms, 1000));
  }
}
