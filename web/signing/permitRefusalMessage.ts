/*
 * Refusals of a signing permit, as the native permit request answers them
 * (plus the page's own "no active wallet" and "failed"), and their user texts.
 */

export type PermitRefusal =
  | { kind: 'declined' }
  | { kind: 'busy' }
  | { kind: 'rate_limited'; retry_in_ms: number }
  | { kind: 'cooling_down'; retry_in_ms: number }
  | { kind: 'too_many_signatures'; cap: number }
  | { kind: 'vault_locked' }
  | { kind: 'wallet_changed' }
  | { kind: 'too_fast' }
  | { kind: 'dialog_timed_out' }
  | { kind: 'dialog_open' }
  | { kind: 'invalid_request'; reason: string }
  | { kind: 'no_active_wallet' }
  | { kind: 'failed'; message: string };

const KNOWN = new Set([
  'declined',
  'busy',
  'rate_limited',
  'cooling_down',
  'too_many_signatures',
  'vault_locked',
  'wallet_changed',
  'too_fast',
  'dialog_timed_out',
  'dialog_open',
  'invalid_request',
  'no_active_wallet',
]);

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0;
}

/** Reads a thrown value as a permit refusal; anything unknown becomes "failed" with its text. */
export function toPermitRefusal(e: unknown): PermitRefusal {
  if (typeof e === 'object' && e !== null && typeof (e as { kind?: unknown }).kind === 'string') {
    const r = e as Record<string, unknown>;
    const kind = r.kind as string;
    if (KNOWN.has(kind)) {
      if (kind === 'rate_limited' || kind === 'cooling_down') return { kind, retry_in_ms: count(r.retry_in_ms) };
      if (kind === 'too_many_signatures') return { kind, cap: count(r.cap) };
      if (kind === 'invalid_request') return { kind, reason: typeof r.reason === 'string' ? r.reason : '' };
      return { kind } as PermitRefusal;
    }
  }
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : (JSON.stringify(e) ?? String(e));
  return { kind: 'failed', message };
}

function seconds(ms: number): number {
  return Math.max(1, Math.ceil(ms / 1000));
}

/** The user text of a permit refusal. */
export function permitRefusalMessage(refusal: PermitRefusal): string {
  switch (refusal.kind) {
    case 'declined':
      return 'Cancelled. Nothing was signed.';
    case 'busy':
      return 'Another signature is in progress on this network. Wait for it to finish.';
    case 'rate_limited':
      return `Too many signatures in a row. Try again in ${seconds(refusal.retry_in_ms)} s.`;
    case 'cooling_down':
      return `Signing is paused for ${seconds(refusal.retry_in_ms)} s after a cancelled or too-fast confirmation.`;
    case 'too_many_signatures':
      return 'This transaction uses too many coins to sign at once. Send a smaller amount.';
    case 'vault_locked':
      return 'The wallet is locked. Unlock it, then try again.';
    case 'wallet_changed':
      return 'This wallet changed while you were confirming. Start again.';
    case 'too_fast':
      return 'The confirmation was answered too quickly, so nothing was signed. Read it, then confirm again.';
    case 'dialog_timed_out':
      return 'The confirmation timed out, so nothing was signed. Start again when you are ready.';
    case 'dialog_open':
      return 'Another confirmation is open. Finish it first, then try again.';
    case 'no_active_wallet':
    case 'invalid_request':
    case 'failed':
      return 'Could not confirm the signature.';
    default: {
      const never: never = refusal;
      return never;
    }
  }
}
