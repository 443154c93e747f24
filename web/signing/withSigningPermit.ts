import { callCommand } from '../core/platform/commands';
import { errorTextForm } from '../core/platform/hostBridge';
import { closeScope, countPermitDialog, openScope, rearmScope } from '../core/session/signingStore';
import { useWalletStore } from '../core/stores/walletStore';
import { err, ok, type Result } from '../core/errors/result';
import { requestWalletLock } from '../core/stores/activeWallet';
import { usePermissionLogStore } from '../core/stores/permissionLog';
import { toPermitRefusal, type PermitRefusal } from './permitRefusalMessage';
import { notePermitRequest, passedSpacing } from './signingPace';
import { passTamperCheck } from '../core/session/tamperWarning';

/** How long a scope holds while the person reads the permit's confirmation. */
export const PENDING_SCOPE_MS = 150_000;
/** How long a scope outlives its permit, for the last broadcast steps. */
export const SCOPE_GRACE_MS = 30_000;

export interface SigningPermitAsk {
  kind: string;
  network: string;
  signatures: number;
  summary: string[];
}

export interface SigningPermitOptions {
  now?: () => number;
}

/**
 * Runs `step` under a native signing permit for the active wallet, after the
 * debugger probe has been consulted (its warning answered "stop" is a
 * declined permit). A signing
 * scope keeps the session open and the signer on this wallet from the ask to
 * the end; the permit is released and the scope closed in every case, even
 * when the step throws (that failure passes through).
 */
export async function withSigningPermit<T>(
  request: SigningPermitAsk,
  step: (permit: { permitId: string; walletId: string }) => Promise<T>,
  options: SigningPermitOptions = {},
): Promise<Result<T, PermitRefusal>> {
  const now = options.now ?? Date.now;
  const walletId = useWalletStore.getState().activeWalletId;
  if (!walletId) return err({ kind: 'no_active_wallet' });
  // A debugger attached to the process is said before the permit is asked; stopping there signs nothing.
  if (!(await passTamperCheck('permit'))) return err({ kind: 'declined' });
  if (useWalletStore.getState().activeWalletId !== walletId) return err({ kind: 'wallet_changed' });
  const scope = openScope(walletId, now() + PENDING_SCOPE_MS);
  let permitId: string | null = null;
  try {
    countPermitDialog(1);
    // The native spacing counts the request as it arrives; the page's copy does the same and takes it back on a refusal that came before that check.
    const pace = notePermitRequest();
    let grant;
    try {
      grant = await callCommand('signing_permit_request', {
        request: { kind: request.kind, wallet_id: walletId, network: request.network, signatures: request.signatures, summary: request.summary },
      });
    } catch (e) {
      const refusal = toPermitRefusal(e);
      if (!passedSpacing(refusal)) pace.undo();
      if (refusal.kind === 'vault_locked') void requestWalletLock();
      return err(refusal);
    } finally {
      countPermitDialog(-1);
    }
    permitId = grant.permit_id;
    const grantedAt = now();
    rearmScope(scope, grantedAt + grant.expires_in_ms + SCOPE_GRACE_MS);
    usePermissionLogStore.getState().record({
      kind: request.kind,
      walletId,
      network: request.network,
      signatures: request.signatures,
      summary: request.summary,
      grantedAt,
      expiresAt: grantedAt + grant.expires_in_ms,
    });
    return ok(await step({ permitId, walletId }));
  } finally {
    if (permitId !== null) {
      try {
        await callCommand('signing_permit_release', { permitId });
      } catch (e) {
        console.warn('[signing] permit release failed:', errorTextForm(e));
      }
    }
    closeScope(scope);
  }
}
