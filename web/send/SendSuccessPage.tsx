import { Link, useLocation } from 'react-router';
import { CheckCircle2, Clock } from 'lucide-react';
import { openUrl } from '../core/platform/plugins';
import { networkName } from '../chains/registry';
import { SEND_UNCONFIRMED_NOTE, SEND_UNCONFIRMED_TITLE } from './sendFlow';
import { useSendStore, type SendResult } from './sendStore';
import { Card, Rows, SendFrame } from './SendFrame';

function isResult(v: unknown): v is SendResult {
  const r = v as Partial<SendResult> | null;
  return typeof r === 'object' && r !== null && typeof r.txHash === 'string' && typeof r.networkId === 'string' && typeof r.unconfirmed === 'boolean';
}

/** The outcome of a send that left the wallet, with its transaction on the explorer. */
export function SendSuccessPage() {
  const location = useLocation();
  const last = useSendStore((s) => s.last);
  const result = isResult(location.state) ? location.state : last;
  if (!result) {
    return (
      <SendFrame title="Send" testId="send-success-page" back="/">
        <p className="text-[15px] text-text-secondary">No send to show.</p>
      </SendFrame>
    );
  }
  const title = result.unconfirmed ? SEND_UNCONFIRMED_TITLE : 'Sent';
  return (
    <SendFrame title={title} testId="send-success-page" back={null}>
      <div className="flex items-start gap-3" data-testid="send-success" data-unconfirmed={String(result.unconfirmed)}>
        {result.unconfirmed ? <Clock size={28} className="shrink-0 text-warning" /> : <CheckCircle2 size={28} className="shrink-0 text-primary-text" />}
        <p className="text-[15px] text-text" data-testid="send-success-note">
          {result.unconfirmed
            ? SEND_UNCONFIRMED_NOTE
            : result.payments
              ? `${result.payments} payments of ${result.amount} ${result.symbol} in all were handed to ${networkName(result.networkId)}.`
              : `${result.amount} ${result.symbol} is on its way on ${networkName(result.networkId)}.`}
        </p>
      </div>
      <Card>
        <Rows
          rows={[
            ['Amount', `${result.amount} ${result.symbol}`],
            ...(result.payments ? [] : ([['To', result.to]] as [string, string][])),
            ['Transaction', result.txHash, 'send-success-hash'],
          ]}
        />
      </Card>
      {result.explorerUrl ? (
        <a
          href={result.explorerUrl}
          data-testid="explorer-link"
          target="_blank"
          rel="noreferrer noopener"
          onClick={(e) => {
            e.preventDefault();
            void openUrl(result.explorerUrl).catch(() => {});
          }}
          className="text-[15px] font-medium text-primary-text hover:underline"
        >
          View on the explorer
        </a>
      ) : null}
      <Link to="/" className="text-[15px] font-medium text-text-secondary hover:underline">
        Back to the dashboard
      </Link>
    </SendFrame>
  );
}

export default SendSuccessPage;
