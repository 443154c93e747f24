import { create } from 'zustand';
import { callCommand } from '../platform/commands';
import { errorTextForm } from '../platform/hostBridge';

/*
 * Before a recovery phrase is shown and before a signing permit is asked, the
 * page asks the core whether a debugger traces the process. When one does, the
 * person reads a warning and chooses: go on, or stop with nothing shown or
 * signed. A probe that does not answer is logged and the step goes on, as it
 * would on a system without the probe.
 */

export type SensitiveStep = 'reveal' | 'permit';

export const DEBUGGER_WARNING_TITLE = 'Another program is watching Qarn';

export const DEBUGGER_WARNING_TEXT: Record<SensitiveStep, string> = {
  reveal:
    'A debugger or a similar tool is attached to Qarn Wallet. It can read everything Qarn shows, your recovery phrase too. Go on only if you started that tool yourself.',
  permit: 'A debugger or a similar tool is attached to Qarn Wallet. It can read and change what Qarn signs. Go on only if you started that tool yourself.',
};

export interface PendingTamperWarning {
  step: SensitiveStep;
  answer(goOn: boolean): void;
}

export const useTamperWarningStore = create<{ pending: PendingTamperWarning | null }>(() => ({ pending: null }));

/** The core's answer to whether a debugger traces the process; false when the probe cannot answer. */
export async function debuggerPresent(): Promise<boolean> {
  try {
    return await callCommand('security_debugger_present', {});
  } catch (e) {
    console.warn('[security] the debugger probe did not answer:', errorTextForm(e));
    return false;
  }
}

/**
 * Consults the debugger probe before `step`. Answers true at once when no
 * debugger is attached; otherwise shows the warning and answers whether the
 * person chose to go on. A newer warning answers an older one "no".
 */
export async function passTamperCheck(step: SensitiveStep): Promise<boolean> {
  if (!(await debuggerPresent())) return true;
  console.warn(`[security] a debugger is attached before a ${step === 'reveal' ? 'phrase reveal' : 'signing permit'}`);
  return new Promise<boolean>((resolve) => {
    useTamperWarningStore.getState().pending?.answer(false);
    const pending: PendingTamperWarning = {
      step,
      answer(goOn) {
        if (useTamperWarningStore.getState().pending === pending) useTamperWarningStore.setState({ pending: null });
        resolve(goOn);
      },
    };
    useTamperWarningStore.setState({ pending });
  });
}
