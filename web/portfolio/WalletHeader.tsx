import { useOptionalWalletSession } from '../core/session/WalletSession';

function short(address: string): string {
  return address.length > 14 ? `${address.slice(0, 6)}…${address.slice(-4)}` : address;
}

/** The header of the main column: the session's wallet. */
export function WalletHeader() {
  const wallet = useOptionalWalletSession()?.wallet ?? null;
  if (!wallet) return null;
  return (
    <header className="flex h-16 items-center justify-between border-b border-border px-8">
      <div className="flex items-center gap-3">
        <div className="flex h-9 w-9 items-center justify-center rounded-full bg-primary-light text-[15px] font-semibold text-primary">
          {Array.from(wallet.name)[0]?.toUpperCase() ?? 'W'}
        </div>
        <div>
          <p className="text-[15px] leading-[20px] font-semibold text-text" data-testid="wallet-name">
            {wallet.name}
          </p>
          <p className="font-mono text-[12px] leading-[16px] text-text-tertiary">{short(wallet.address)}</p>
        </div>
      </div>
    </header>
  );
}
