import { Err, Ok, type Result } from '../../errors/result';
import { callCommand } from '../commands';
import { errorTextForm } from '../hostBridge';

export type BiometricError =
  | { kind: 'not_enrolled' }
  | { kind: 'hardware_unavailable' }
  | { kind: 'not_available_in_context'; reason: string }
  | { kind: 'user_cancelled' }
  | { kind: 'lockout'; retryAfterMs: number }
  | { kind: 'authentication_failed' };

export const KNOWN_KINDS = ['fingerprint', 'face', 'iris', 'windows_hello', 'touchid', 'faceid', 'pam', 'none'] as const;
export type BiometricKind = (typeof KNOWN_KINDS)[number];

export interface BiometricAdapter {
  isAvailable(): Promise<boolean>;
  enrolledKinds(): Promise<BiometricKind[]>;
  authenticate(reason: string): Promise<Result<void, BiometricError>>;
}

export function mapBiometricError(e: unknown): BiometricError {
  const rec = typeof e === 'object' && e !== null ? (e as Record<string, unknown>) : null;
  const kind = typeof rec?.kind === 'string' ? rec.kind : null;
  if (kind !== null) {
    switch (kind) {
      case 'not_enrolled':
      case 'hardware_unavailable':
      case 'user_cancelled':
        return { kind };
      case 'not_available_in_context':
        return {
          kind,
          reason: typeof rec?.reason === 'string' && rec.reason !== '' ? rec.reason : 'not available in context',
        };
      case 'lockout': {
        const ms = rec?.retry_after_ms;
        return { kind, retryAfterMs: typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? ms : 0 };
      }
      default:
        return { kind: 'authentication_failed' };
    }
  }
  const lower = errorTextForm(e).toLowerCase();
  if (lower.includes('not enrolled')) return { kind: 'not_enrolled' };
  if (lower.includes('hardware unavailable')) return { kind: 'hardware_unavailable' };
  if (lower.includes('user cancelled') || lower.includes('user canceled')) return { kind: 'user_cancelled' };
  if (lower.includes('lockout')) return { kind: 'lockout', retryAfterMs: 0 };
  return { kind: 'authentication_failed' };
}

/** The biometric_* commands; this platform has no biometric facility, so they answer false and empty. */
export class PlatformBiometricAdapter implements BiometricAdapter {
  async isAvailable(): Promise<boolean> {
    try {
      return (await callCommand('biometric_is_available', {})) === true;
    } catch {
      return false;
    }
  }

  async enrolledKinds(): Promise<BiometricKind[]> {
    try {
      const kinds = await callCommand('biometric_enrolled_kinds', {});
      return kinds.filter((k): k is BiometricKind => typeof k === 'string' && (KNOWN_KINDS as readonly string[]).includes(k));
    } catch {
      return [];
    }
  }

  async authenticate(reason: string): Promise<Result<void, BiometricError>> {
    try {
      await callCommand('biometric_authenticate', { reason });
      return Ok(undefined);
    } catch (e) {
      return Err(mapBiometricError(e));
    }
  }
}
