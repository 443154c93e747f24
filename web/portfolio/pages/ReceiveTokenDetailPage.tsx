import { ArrowLeft, Check, Copy } from 'lucide-react';
import { QRCodeSVG } from 'qrcode.react';
import { useEffect, useState } from 'react';
import { Link, useParams } from 'react-router';
import { networkName } from '../../chains/registry';
import { tokenRegistry } from '../../chains/tokens';
import { getContainer } from '../../core/platform/container';
import { useWalletAddress } from '../useWalletAddress';
import { TokenIcon } from './TokenIcon';

/** The wallet's address for one token: as text, as a QR code, and a button that copies it. */
export function ReceiveTokenDetailPage() {
  const { tokenId = '' } = useParams();
  const token = tokenRegistry.getById(tokenId);
  const address = useWalletAddress(token?.networkId ?? null);
  const [copied, setCopied] = useState<'no' | 'yes' | 'failed'>('no');
  const value = address.status === 'ready' ? address.address : null;
  useEffect(() => setCopied('no'), [value]);

  if (!token) {
    return (
      <div className="mx-auto max-w-[560px] px-8 py-8" data-testid="receive-detail-page">
        <BackLink />
        <p className="mt-6 text-[15px] leading-[20px] text-text-secondary">This token cannot be received here.</p>
      </div>
    );
  }
  const copy = async () => {
    if (!value) return;
    try {
      const r = await getContainer().clipboard.write(value, 'address');
      setCopied(r.ok ? 'yes' : 'failed');
    } catch {
      setCopied('failed');
    }
  };
  const network = networkName(token.networkId);
  return (
    <div className="mx-auto flex max-w-[560px] flex-col gap-6 px-8 py-8" data-testid="receive-detail-page">
      <BackLink />
      <section className="flex flex-col items-center gap-5 rounded-[20px] border border-border bg-surface p-8 text-center">
        <div className="flex items-center gap-3">
          <TokenIcon symbol={token.symbol} networkId={token.networkId} isNative={token.isNative} />
          <h1 className="text-[22px] leading-[28px] font-bold text-text">
            Receive {token.symbol} on {network}
          </h1>
        </div>
        {value ? (
          <>
            <div className="rounded-2xl bg-white p-4" data-testid="receive-qr">
              <QRCodeSVG value={value} size={208} level="M" marginSize={0} title={`${network} address`} />
            </div>
            <p className="break-all font-mono text-[15px] leading-[22px] text-text qarn-selectable" data-testid="receive-address">
              {value}
            </p>
            <button
              type="button"
              onClick={() => void copy()}
              className="flex h-11 items-center gap-2 rounded-xl bg-primary px-5 text-[15px] font-semibold text-white hover:bg-primary/90"
            >
              {copied === 'yes' ? <Check size={18} /> : <Copy size={18} />}
              {copied === 'yes' ? 'Copied' : 'Copy address'}
            </button>
            {copied === 'failed' ? (
              <p role="status" className="text-[13px] text-warning">
                The address could not be copied. Select it above and copy it by hand.
              </p>
            ) : null}
          </>
        ) : address.status === 'error' ? (
          <p role="status" className="text-[15px] leading-[20px] text-warning">
            The {network} address could not be loaded. Try again in a moment.
          </p>
        ) : (
          <p className="text-[15px] leading-[20px] text-text-tertiary">Loading your address…</p>
        )}
        <p className="text-[13px] leading-[18px] text-text-secondary">
          Send only {token.symbol} on {network} to this address. Coins sent on another network may be lost.
        </p>
      </section>
    </div>
  );
}

function BackLink() {
  return (
    <Link to="/wallet/receive" data-back className="flex w-fit items-center gap-2 text-[14px] leading-[19px] text-text-secondary hover:text-text">
      <ArrowLeft size={16} /> Receive
    </Link>
  );
}

export default ReceiveTokenDetailPage;
