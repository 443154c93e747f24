import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { callCommand } from '../core/platform/commands';
import { unlock as unlockSessionRecord } from '../core/session/sessionRecord';
import { useSettingsStore } from '../core/stores/settingsStore';
import { confirmBiometric } from '../core/ui/hooks';
import { Modal } from '../core/ui/Modal';
import { pinRefusalText } from '../core/errors/refusals';
import { PINEntry } from '../core/ui/PINEntry';

export type ApprovalOutcome = 'approved' | 'declined' | 'no_pin' | 'error';

/** Nothing for approved and declined; otherwise what to tell the person. */
export function approvalRefusalMessage(outcome: ApprovalOutcome): string | null {
  switch (outcome) {
    case 'approved':
    case 'declined':
      return null;
    case 'no_pin':
      return 'Approving needs your wallet PIN or biometrics, and no PIN is set. Set one in Settings → Security.';
    case 'error':
      return 'Could not check your biometrics or PIN, so nothing was sent or signed. Try again.';
  }
}

interface Pending {
  reason: string;
  finish(outcome: ApprovalOutcome): void;
}

/** How often a waiting approval asks whether it is still wanted. */
export const STILL_WANTED_POLL_MS = 250;

/**
 * A second look before money moves: a real biometric success where enabled
 * (never on an absent facility), otherwise the PIN, checked by the vault.
 * `pinDialog` must be rendered by the page that uses the hook.
 */
export function useTransactionApproval(): {
  approve(reason: string, stillWanted?: () => boolean): Promise<ApprovalOutcome>;
  cancel(): void;
  pinDialog: ReactNode;
} {
  const [pending, setPending] = useState<Pending | null>(null);
  const [error, setError] = useState<string | null>(null);
  const current = useRef<Pending | null>(null);

  const settle = useCallback((outcome: ApprovalOutcome) => {
    const p = current.current;
    current.current = null;
    setPending(null);
    setError(null);
    p?.finish(outcome);
  }, []);

  useEffect(() => () => settle('declined'), [settle]);

  const approve = useCallback(
    async (reason: string, stillWanted?: () => boolean): Promise<ApprovalOutcome> => {
      if (current.current) settle('declined');
      if (useSettingsStore.getState().biometricsEnabled) {
        const r = await confirmBiometric(reason);
        if (r.status === 'approved' && r.reason === 'authenticated') return 'approved';
        if (r.status === 'denied') return 'declined';
      }
      let exists: boolean;
      try {
        exists = (await callCommand('vault_status', {})).exists;
      } catch {
        return 'error';
      }
      if (!exists) return 'no_pin';
      if (stillWanted && !stillWanted()) return 'declined';
      return new Promise<ApprovalOutcome>((resolve) => {
        let timer: ReturnType<typeof setInterval> | null = null;
        const p: Pending = {
          reason,
          finish: (o) => {
            if (timer !== null) clearInterval(timer);
            resolve(o);
          },
        };
        current.current = p;
        setError(null);
        setPending(p);
        if (stillWanted) {
          timer = setInterval(() => {
            if (!stillWanted() && current.current === p) settle('declined');
          }, STILL_WANTED_POLL_MS);
        }
      });
    },
    [settle],
  );

  const cancel = useCallback(() => settle('declined'), [settle]);

  const onPin = useCallback(
    async (pin: string): Promise<boolean> => {
      try {
        await callCommand('vault_unlock', { pin });
      } catch (e) {
        const text = pinRefusalText(e);
        if (text === null) {
          settle('error');
          return false;
        }
        setError(text);
        return false;
      }
      await unlockSessionRecord();
      settle('approved');
      return true;
    },
    [settle],
  );

  const pinDialog = (
    <Modal open={pending !== null} onOpenChange={(open) => !open && settle('declined')} title="Approve with your PIN" description={pending?.reason}>
      {pending ? <PINEntry mode="verify" error={error} onSuccess={onPin} onCancel={() => settle('declined')} /> : null}
    </Modal>
  );

  return { approve, cancel, pinDialog };
}
