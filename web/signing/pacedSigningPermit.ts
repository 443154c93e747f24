import { noteRateLimited, waitForSigningPace } from './signingPace';
import { withSigningPermit, type SigningPermitAsk } from './withSigningPermit';
import type { PermitRefusal } from './permitRefusalMessage';
import type { Result } from '../core/errors/result';

/*
 * Permit flows that run on a page's behalf (dApp and WalletConnect requests),
 * after the person has approved and typed the PIN. They run one at a time, so
 * that a second request never meets the first one's dialog, and each waits out
 * the native spacing before it asks; a rate_limited answer (the native side
 * counted a request the page did not see) is waited out and asked again, as it
 * comes before any dialog.
 */

/** How many rate_limited answers a flow waits out before it gives up. */
export const RATE_LIMIT_RETRIES = 3;

let queue: Promise<unknown> = Promise.resolve();

export interface PacedPermitOptions {
  sleep?: (ms: number) => Promise<void>;
}

export function withPacedSigningPermit<T>(
  request: SigningPermitAsk,
  step: (permit: { permitId: string; walletId: string }) => Promise<T>,
  options: PacedPermitOptions = {},
): Promise<Result<T, PermitRefusal>> {
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const run = async (): Promise<Result<T, PermitRefusal>> => {
    for (let attempt = 0; ; attempt++) {
      await waitForSigningPace(undefined, sleep);
      const r = await withSigningPermit(request, step);
      if (r.ok || r.error.kind !== 'rate_limited' || attempt >= RATE_LIMIT_RETRIES) return r;
      noteRateLimited(r.error.retry_in_ms);
    }
  };
  const next = queue.then(run, run);
  queue = next.catch(() => {});
  return next;
}
