import { Link } from 'react-router';
import { useOptionalWalletSession } from '../core/session/WalletSession';
import { useWalletStore } from '../core/stores/walletStore';
import { abbreviateAddress } from './addresses';

/** The header of the main column: the session's wallet, its name and Ethereum address, and how many wallets there are. */
export function WalletHeader() {
  const wallet = useOptionalWalletSession()?.wallet ?? null;
  const count = useWalletStore((s) => Object.keys(s.wallets).length);
  if (!wallet) return null;
  return (
    <header className="flex h-16 items-center justify-between border-b border-border px-8" data-testid="wallet-header">
      <div className="flex items-center gap-3">
        <div className="flex h-9 w-9 items-center justify-center rounded-full bg-primary-light text-[15px] font-semibold text-primary">
          {Array.from(wallet.name)[0]?.toUpperCase() ?? 'W'}
        </div>
        <div>
          <p className="text-[15px] leading-[20px] font-semibold text-text" data-testid="wallet-name">
            {wallet.name}
          </p>
          <p className="font-mono text-[12px] leading-[16px] text-text-tertiary" title={wallet.address} data-testid="wallet-header-address">
            {abbreviateAddress(wallet.address)}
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
