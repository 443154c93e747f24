import { QrCode } from 'lucide-react';
import { visibleLine } from '../safety/visibleText';
import { useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { getContainer } from '../core/platform/container';
import { useWalletConnect } from './useWalletConnect';
import { Button } from '../core/ui/Button';
import { isWCReady, pairErrorText, whenWCReady } from './walletConnect';

/*
 * "Connect a dApp": pairs with a dApp through WalletConnect from a pasted
 * "wc:" link or its QR code, and lists this wallet's sessions.
 */

type Status = { kind: 'idle' } | { kind: 'pairing' } | { kind: 'paired' } | { kind: 'error'; text: string };

export default function DappConnectPage() {
  const wc = useWalletConnect();
  const [uri, setUri] = useState('');
  const [status, setStatus] = useState<Status>({ kind: 'idle' });

  const connect = async (text: string) => {
    const value = text.trim();
    setStatus({ kind: 'pairing' });
    await whenWCReady();
    const r = await wc.connect(value);
    setStatus(r.ok ? { kind: 'paired' } : { kind: 'error', text: pairErrorText(r.error) });
    if (r.ok) setUri('');
  };

  const scan = async () => {
    const r = await getContainer().camera.scanQR();
    if (r.ok) {
      setUri(r.value);
      await connect(r.value);
      return;
    }
    const kind = (r.error as { kind?: unknown } | null)?.kind;
    if (kind !== 'cancelled') setStatus({ kind: 'error', text: 'The camera could not be opened.' });
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void connect(uri);
  };

  return (
    <section className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" data-testid="dapp-connect-page">
      <h1 className="text-[28px] leading-[34px] font-bold text-text">Connect a dApp</h1>
      <p className="text-[15px] leading-[20px] text-text-secondary">
        Paste the dApp's WalletConnect link (it starts with "wc:") or scan its QR code. To use a dApp inside Qarn, open it in the{' '}
        <Link to="/browser" className="text-primary-text hover:underline">
          Browser
        </Link>
        .
      </p>
      <form onSubmit={onSubmit} className="flex flex-col gap-3">
        <input
          data-testid="wc-uri"
          aria-label="WalletConnect link"
          className="h-12 rounded-xl border border-border bg-surface px-4 text-[15px] text-text outline-none"
          placeholder="wc:…"
          value={uri}
          onChange={(e) => setUri(e.target.value)}
          spellCheck={false}
          autoComplete="off"
        />
        <div className="flex gap-3">
          <Button type="submit" className="flex-1" disabled={uri.trim() === '' || status.kind === 'pairing'}>
            Connect
          </Button>
          <Button variant="secondary" className="flex-1" onPress={() => void scan()}>
            <span className="inline-flex items-center gap-2">
              <QrCode size={18} /> Scan QR code
            </span>
          </Button>
        </div>
      </form>
      {status.kind === 'pairing' ? <p className="text-[14px] text-text-secondary">Connecting…</p> : null}
      {status.kind === 'paired' ? <p className="text-[14px] text-text-secondary">Paired. Approve the dApp's connection request when it appears.</p> : null}
      {status.kind === 'error' ? (
        <p role="alert" className="text-[14px] text-error">
          {status.text}
        </p>
      ) : null}
      {!isWCReady() && status.kind === 'idle' ? <p className="text-[13px] text-text-tertiary">WalletConnect is not running in this session.</p> : null}
      <div className="flex flex-col gap-2">
        <h2 className="text-[17px] font-semibold text-text">Connected dApps</h2>
        {wc.sessions.length === 0 ? <p className="text-[14px] text-text-secondary">No dApp is connected to this wallet.</p> : null}
        {wc.sessions.map((s) => (
          <div key={s.topic} className="flex items-center justify-between gap-3 rounded-xl border border-border bg-surface px-4 py-3">
            <div className="min-w-0">
              <p className="truncate text-[15px] font-semibold text-text">{visibleLine(s.peerName)}</p>
              <p className="truncate text-[13px] text-text-secondary">{visibleLine(s.peerUrl)}</p>
            </div>
            <Button variant="outline" size="sm" onPress={() => void wc.disconnect(s.topic)}>
              Disconnect
            </Button>
          </div>
        ))}
      </div>
    </section>
  );
}
