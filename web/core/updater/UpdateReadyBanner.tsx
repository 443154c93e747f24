import { RefreshCw } from 'lucide-react';
import { useUpdaterStore } from './updaterStore';

/** Across the top of the main column once an update is downloaded or installed. */
export function UpdateReadyBanner() {
  const state = useUpdaterStore((s) => s.state);
  const dismissed = useUpdaterStore((s) => s.restartPromptDismissed);
  if (dismissed || (state.status !== 'ready' && state.status !== 'downloaded')) return null;
  const ready = state.status === 'ready';
  const text = ready
    ? `Qarn Wallet ${state.update.version} is ready to install. Restart to update.`
    : `Qarn Wallet ${state.update.version} is downloaded. Install it to update (you will be asked for your password).`;
  const act = () => {
    const store = useUpdaterStore.getState();
    void (ready ? store.restart() : store.install());
  };
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="update-ready-banner"
      className="flex items-center gap-3 border-b border-primary/30 bg-primary/10 px-6 py-2 text-[13px] leading-[18px] text-text"
    >
      <RefreshCw size={16} className="shrink-0 text-primary-text" />
      <span className="flex-1">{text}</span>
      <button
        type="button"
        onClick={() => useUpdaterStore.getState().dismissRestartPrompt()}
        className="rounded-lg px-3 py-1 font-medium text-text-secondary hover:bg-surface-elevated"
      >
        Later
      </button>
      <button type="button" onClick={act} className="rounded-lg bg-primary px-3 py-1 font-medium text-white">
        {ready ? 'Restart Now' : 'Install Now'}
      </button>
    </div>
  );
}
