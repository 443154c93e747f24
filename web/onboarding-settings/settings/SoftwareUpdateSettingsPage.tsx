import { Button } from '../../core/ui/Button';
import { APP_VERSION } from '../../core/shared/text';
import { describeState, isUpdaterAvailable, useUpdaterStore, type UpdateState } from '../../core/updater/updaterStore';
import { visibleText } from '../../safety/visibleText';
import { SettingsCard, SettingsFrame } from './SettingsFrame';

function clock(at: number): string {
  return new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

/** What the last check did, in a line of its own, so that each press of "Check now" shows its result; null before any. */
export function lastCheckText(state: UpdateState): string | null {
  switch (state.status) {
    case 'up-to-date':
      return `Checked at ${clock(state.checkedAt)}: nothing new to install.`;
    case 'available':
      return `Checked at ${clock(state.checkedAt)}: a new version can be installed.`;
    case 'error':
      return state.error.kind === 'unsupported'
        ? 'New versions come from where you got Qarn Wallet.'
        : `Checked at ${clock(state.checkedAt)}: the check did not finish. Try again later.`;
    default:
      return null;
  }
}

/** The updater's one state, the running version and the ways forward from that state. */
export function SoftwareUpdateSettingsPage() {
  const state = useUpdaterStore((s) => s.state);
  const busy = state.status === 'checking' || state.status === 'downloading';
  // A copy that cannot update itself offers no check: its answer would not change.
  const cannotUpdate = state.status === 'error' && state.error.kind === 'unsupported';
  const store = useUpdaterStore.getState;
  return (
    <SettingsFrame title="Software update" testId="software-update-settings-page">
      <SettingsCard title="Qarn Wallet" description={`Version ${APP_VERSION}`}>
        <p role="status" aria-live="polite" data-testid="update-state" className="text-[15px] leading-[20px] text-text">
          {describeState(state)}
        </p>
        {lastCheckText(state) ? (
          <p data-testid="update-last-check" className="mt-1 text-[13px] leading-[18px] text-text-secondary">
            {lastCheckText(state)}
          </p>
        ) : null}
        {state.status === 'downloading' && state.totalBytes ? (
          <progress className="mt-3 h-2 w-full" max={state.totalBytes} value={state.downloadedBytes} aria-label="Download progress" />
        ) : null}
        {state.status === 'available' && state.update.notes ? (
          <p className="mt-3 whitespace-pre-wrap text-[14px] leading-[20px] text-text-secondary">{visibleText(state.update.notes).text}</p>
        ) : null}
        <div className="mt-4 flex flex-wrap gap-3">
          {state.status === 'available' ? (
            <Button onPress={() => void store().install()}>Install Now</Button>
          ) : state.status === 'downloaded' ? (
            <Button onPress={() => void store().install()}>Install Now</Button>
          ) : state.status === 'ready' ? (
            <Button onPress={() => void store().restart()}>Restart Now</Button>
          ) : null}
          {state.status !== 'downloaded' && state.status !== 'ready' && !cannotUpdate ? (
            <Button
              variant={state.status === 'available' ? 'outline' : 'primary'}
              disabled={busy || !isUpdaterAvailable()}
              onPress={() => void store().check()}
            >
              Check now
            </Button>
          ) : null}
        </div>
      </SettingsCard>
    </SettingsFrame>
  );
}
