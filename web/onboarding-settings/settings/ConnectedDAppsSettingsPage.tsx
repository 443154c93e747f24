import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Button } from '../../core/ui/Button';
import { useWalletStore } from '../../core/stores/walletStore';
import { useDAppStore, visibleSessions, type WcSession } from '../../dapp/dappStore';
import { isWCAbsent, isWCReady, WC_ABSENT_TEXT, wcService, whenWCReady, type PairError } from '../../dapp/walletConnect';
import { visibleLine } from '../../safety/visibleText';
import { Notice, SettingsCard, SettingsFrame } from './SettingsFrame';

/*
 * The WalletConnect sessions of the active wallet, each with a way to end
 * it. A disconnect that fails keeps the session listed with the reason.
 */

export const WC_NOT_RUNNING = 'WalletConnect is not running in this session, so connected dApps cannot be shown or disconnected.';

export function disconnectErrorText(e: PairError): string {
  if (e.kind === 'not_initialised') return WC_NOT_RUNNING;
  return `Could not disconnect: ${'message' in e && e.message ? e.message : e.kind}`;
}

function SessionRow({ s }: { s: WcSession }) {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const disconnect = async () => {
    setBusy(true);
    setProblem(null);
    const r = await wcService.disconnectSession(s.topic);
    // A disconnected row leaves the list with its session; only a failure is left to show.
    if (!r.ok) {
      setProblem(disconnectErrorText(r.error));
      setBusy(false);
    }
  };
  return (
    <li className="py-3" data-testid="wc-session" data-topic={s.topic}>
      <div className="flex items-center justify-between gap-3">
        <div className="min-w-0">
          {/* Both come from the peer's own metadata. */}
          <p className="truncate text-[15px] font-semibold text-text">{visibleLine(s.peerName)}</p>
          <p className="truncate text-[13px] text-text-secondary">{visibleLine(s.peerUrl)}</p>
        </div>
        <Button size="sm" variant="outline" disabled={busy} onPress={() => void disconnect()}>
          {busy ? 'Disconnecting…' : 'Disconnect'}
        </Button>
      </div>
      <Notice text={problem} />
    </li>
  );
}

export function ConnectedDAppsSettingsPage() {
  const sessions = useDAppStore((s) => s.sessions);
  const walletId = useWalletStore((s) => s.activeWalletId);
  const mine = useMemo(() => visibleSessions(sessions, walletId), [sessions, walletId]);
  const [ready, setReady] = useState(isWCReady);
  const [absent, setAbsent] = useState(isWCAbsent);
  // WalletConnect may still be starting when the page opens.
  useEffect(() => {
    let alive = true;
    void whenWCReady().then(() => {
      if (!alive) return;
      setReady(isWCReady());
      setAbsent(isWCAbsent());
    });
    return () => {
      alive = false;
    };
  }, []);
  return (
    <SettingsFrame title="Connected dApps" testId="connected-dapps-settings-page">
      <SettingsCard
        title="WalletConnect sessions"
        description="dApps connected to this wallet through WalletConnect. Disconnecting ends the session for the dApp too."
      >
        {!ready ? (
          <p className="text-[14px] text-text-secondary" data-testid="wc-not-running">
            {absent ? WC_ABSENT_TEXT : WC_NOT_RUNNING}
          </p>
        ) : mine.length === 0 ? (
          <p className="text-[14px] text-text-secondary">
            No dApp is connected to this wallet.{' '}
            <Link to="/wallet/dapp-connect" className="text-primary-text hover:underline">
              Connect a dApp
            </Link>
          </p>
        ) : (
          <ul className="flex flex-col divide-y divide-border">
            {mine.map((s) => (
              <SessionRow key={s.topic} s={s} />
            ))}
          </ul>
        )}
      </SettingsCard>
    </SettingsFrame>
  );
}
