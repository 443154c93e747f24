import { Construction } from 'lucide-react';

/**
 * A route whose page belongs to a part of Qarn that is not in this build.
 * It says so plainly instead of pretending.
 */
export function NotInThisBuild({ title, what }: { title: string; what: string }) {
  return (
    <section className="mx-auto flex max-w-[640px] flex-col gap-6 px-8 py-10" data-testid="page-not-in-build">
      <h1 className="text-[28px] leading-[34px] font-bold text-text">{title}</h1>
      <div className="flex items-start gap-4 rounded-2xl border border-border bg-surface p-6">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-surface-elevated">
          <Construction size={20} className="text-text-secondary" />
        </div>
        <div>
          <p className="text-[16px] leading-[21px] font-semibold text-text">Not available yet</p>
          <p className="mt-1 text-[15px] leading-[20px] text-text-secondary">{what}</p>
        </div>
      </div>
    </section>
  );
}

const page = (title: string, what: string) => {
  const P = () => <NotInThisBuild title={title} what={what} />;
  P.displayName = title.replace(/\W/g, '');
  return P;
};

export const DashboardPage = page('Dashboard', 'Balances and prices of your wallet appear here once the portfolio view is part of this build.');
export const ActivityPage = page('Activity', 'Your transaction history appears here once history is part of this build.');
export const SwapPage = page('Swap', 'Swapping tokens is not part of this build yet.');
export const BrowserPage = page('Browser', 'The dApp browser is not part of this build yet.');
export const NftsPage = page('NFTs', 'NFTs are not part of this build yet.');
export const SendSelectTokenPage = page('Send', 'Sending is not part of this build yet.');
export const SendConfirmPage = page('Confirm send', 'Sending is not part of this build yet.');
export const SendSuccessPage = page('Sent', 'Sending is not part of this build yet.');
export const SendFormRoute = page('Send', 'Sending is not part of this build yet.');
export const SwapSuccessPage = page('Swap', 'Swapping tokens is not part of this build yet.');
export const SwapHistoryPage = page('Swap history', 'Swap history is not part of this build yet.');
export const ReceiveSelectTokenPage = page('Receive', 'Receiving is not part of this build yet.');
export const ReceiveTokenDetailPage = page('Receive', 'Receiving is not part of this build yet.');
export const TokenDetailPage = page('Token', 'Token details are not part of this build yet.');
export const AddTokenPage = page('Add token', 'Adding tokens is not part of this build yet.');
export const BuyPage = page('Buy', 'Buying is not part of this build yet.');
export const SellPage = page('Sell', 'Selling is not part of this build yet.');
export const DappConnectPage = page('Connect a dApp', 'Connecting dApps is not part of this build yet.');
export const TransactionDetailPage = page('Transaction', 'Transaction details are not part of this build yet.');
export const BatchTransferPage = page('Batch transfer', 'Batch transfers are not part of this build yet.');
