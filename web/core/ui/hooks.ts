import { useCallback, useState } from 'react';
import { getContainer } from '../platform/container';
import type { BiometricError } from '../platform/adapters/biometric';

export type BiometricConfirmResult =
  | { status: 'approved'; reason: 'authenticated' | 'not_in_context' | 'no_hardware' }
  | { status: 'unavailable' }
  | { status: 'denied'; error: BiometricError };

/**
 * True for approved and for unavailable: a biometric confirmation is an extra
 * step on top of the PIN or a native confirmation, never the only gate.
 */
export function isBiometricApproved(r: BiometricConfirmResult): boolean {
  return r.status === 'approved' || r.status === 'unavailable';
}

export async function confirmBiometric(reason: string, onPrompting: (on: boolean) => void = () => {}): Promise<BiometricConfirmResult> {
  let available = false;
  try {
    available = await getContainer().biometric.isAvailable();
  } catch {
    available = false;
  }
  if (!available) return { status: 'unavailable' };
  onPrompting(true);
  try {
    const r = await getContainer().biometric.authenticate(reason);
    if (r.ok) return { status: 'approved', reason: 'authenticated' };
    if (r.error.kind === 'not_available_in_context') return { status: 'approved', reason: 'not_in_context' };
    if (r.error.kind === 'hardware_unavailable') return { status: 'approved', reason: 'no_hardware' };
    return { status: 'denied', error: r.error };
  } finally {
    onPrompting(false);
  }
}

export function useBiometricConfirm(): { prompting: boolean; confirm(reason: string): Promise<BiometricConfirmResult> } {
  const [prompting, setPrompting] = useState(false);
  const confirm = useCallback((reason: string) => confirmBiometric(reason, setPrompting), []);
  return { prompting, confirm };
}
