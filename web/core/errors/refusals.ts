/*
 * Plain-words texts for the native refusals the onboarding and settings pages
 * meet: PIN checks, native confirmations and their guards.
 */

function seconds(ms: unknown): number {
  return typeof ms === 'number' && Number.isFinite(ms) ? Math.max(1, Math.ceil(ms / 1000)) : 1;
}

export function kindOf(e: unknown): string {
  return typeof e === 'object' && e !== null && typeof (e as { kind?: unknown }).kind === 'string' ? (e as { kind: string }).kind : '';
}

/** The pause after too many wrong PINs, with the seconds left (at least 1). */
export function lockoutText(msLeft: unknown): string {
  return `Too many wrong PINs. Try again in ${seconds(msLeft)} s.`;
}

/** The text of a refused PIN, or null when the failure is not about the PIN. */
export function pinRefusalText(e: unknown): string | null {
  const rec = (typeof e === 'object' && e !== null ? e : {}) as { attempts_left?: unknown; retry_in_ms?: unknown };
  switch (kindOf(e)) {
    case 'wrong_pin': {
      const left = typeof rec.attempts_left === 'number' ? rec.attempts_left : null;
      if (left === null) return 'Wrong PIN. Try again.';
      return `Wrong PIN. ${left} ${left === 1 ? 'attempt' : 'attempts'} left before a pause.`;
    }
    case 'locked_out':
      return lockoutText(rec.retry_in_ms);
    case 'invalid_pin':
      return 'A PIN has exactly 6 digits.';
    case 'not_found':
      return 'No PIN is set on this computer.';
    default:
      return null;
  }
}

/** The text of a refused native confirmation, or null when the failure is something else. */
export function confirmRefusalText(e: unknown, nothing: string): string | null {
  const rec = (typeof e === 'object' && e !== null ? e : {}) as { retry_in_ms?: unknown };
  switch (kindOf(e)) {
    case 'declined':
      return `${nothing}: you cancelled the confirmation.`;
    case 'answered_too_fast':
    case 'too_fast':
      return `${nothing}: the confirmation was answered too fast. Read it, then confirm again.`;
    case 'dialog_open':
      return `${nothing}: another confirmation is open. Finish it first.`;
    case 'dialog_timed_out':
      return `${nothing}: the confirmation timed out.`;
    case 'cooling_down':
      return `${nothing}. Wait ${seconds(rec.retry_in_ms)} s before trying again.`;
    default:
      return null;
  }
}
