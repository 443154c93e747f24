import { callCommand } from '../core/platform/commands';
import { errorTextForm } from '../core/platform/hostBridge';

/** Revokes every signing permit left from an earlier page life; a failure is only logged. */
export async function resetSigningPermits(): Promise<void> {
  try {
    await callCommand('signing_permit_reset', {});
  } catch (e) {
    console.warn('[signing] permit reset at boot failed:', errorTextForm(e));
  }
}
