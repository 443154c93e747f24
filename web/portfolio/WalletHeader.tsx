import { useEffect, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { Link } from 'react-router';
import { getContainer } from '../core/platform/container';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { useWalletStore } from '../core/stores/walletStore';
import { abbreviateAddress } from './addresses';

/** The header of the main column: the session's wallet, its name and Ethereum address, and how many wallets there are. */
export function WalletHeader() {
  const wallet = useOptionalWalletSession()?.wallet ?? null;
  const count = useWalletStore((s) => Object.keys(s.wallets).length);
  const [copied, setCopied] = useState<'no' | 'yes' | 'failed'>('no');
  const address = wallet?.address ?? '';
  useEffect(() => setCopied('no'), [address]);
  if (!wallet) return null;
  const copy = async () => {
    try {
      const r = await getContainer().clipboard.write(wallet.address, 'address');
      setCopied(r.ok ? 'yes' : 'failed');
    } catch {
      setCopied('failed');
    }
  };
  return (
    <header className="flex h-16 items-center justify-between border-b border-border px-8" data-testid="wallet-header">
      <div className="flex items-center gap-3">
        <div className="flex h-9 w-9 items-center justify-center rounded-full bg-primary-light text-[15px] font-semibold text-primary-text">
          {Array.from(wallet.name)[0]?.toUpperCase() ?? 'W'}
        </div>
        <div>
          <p className="text-[15px] leading-[20px] font-semibold text-text" data-testid="wallet-name">
            {wallet.name}
          </p>
          <p
            className="flex items-center gap-1 font-mono text-[12px] leading-[16px] text-text-secondary"
            title={wallet.address}
            data-testid="wallet-header-address"
          >
            {abbreviateAddress(wallet.address)}
            <button
              type="button"
              onClick={() => void copy()}
              aria-label={copied === 'yes' ? 'Address copied' : copied === 'failed' ? 'Could not copy the address' : 'Copy address'}
              title={copied === 'yes' ? 'Copied' : copied === 'failed' ? 'Could not copy' : 'Copy address'}
              data-testid="wallet-header-copy"
              className="rounded p-0.5 text-text-secondary hover:bg-surface-elevated hover:text-text"
            >
              {copied === 'yes' ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
            </button>
          </p>
        </div>
      </div>
      {count > 1 ? (
        <Link to="/settings/wallets" className="text-[13px] leading-[18px] text-text-secondary hover:text-text">
          {count} wallets · Switch
        </Link>
      ) : null}
    </header>
  );
}
