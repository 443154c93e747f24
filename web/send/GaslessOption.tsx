import { useEffect, useState } from 'react';
import { Button } from '../core/ui/Button';
import { isEvmNetwork } from '../chains/registry';
import { isProxyAvailable } from '../relay/relayClient';
import { relayNotice } from '../relay/connectivityNotices';
import { refreshSponsorTokens, sponsorTokenFor } from './tokenHasPermit';
import { sponsorOffReason } from './sponsorPolicy';
import type { SponsoredQuote } from './sponsoredSend';

/*
 * Whether the sponsor could pay this send's network fee. On the EVM networks
 * only tokens on the sponsor's list qualify (by permit, or by an approval of
 * its contract); on Solana every coin and
 * token does, the sponsor paying as the fee payer; on TRON every token, the
 * sponsor lending the energy. Either needs a sponsor
 * pinned in the build for the network; without a relay or a pin the answer is
 * a plain no. The sponsor's
 * fee is asked first and shown as its own line; only then does "Confirm
 * gas-less send" lead to the PIN.
 */
export function GaslessOption({
  networkId,
  contractAddress,
  symbol,
  amount,
  disabled,
  quote,
  onQuote,
  onSend,
}: {
  networkId: string;
  contractAddress: string | null;
  symbol: string;
  amount: string;
  disabled: boolean;
  quote: SponsoredQuote | null;
  onQuote(): void;
  onSend(): void;
}) {
  const solana = networkId === 'solana';
  const tron = networkId === 'tron' && contractAddress !== null;
  const eligible = solana || tron || (isEvmNetwork(networkId) && contractAddress !== null);
  const [listed, setListed] = useState(() => solana || tron || (eligible && sponsorTokenFor(networkId, contractAddress) !== null));
  const relay = isProxyAvailable();
  const off = eligible ? sponsorOffReason(networkId) : null;
  useEffect(() => {
    if (!eligible || !relay || off || solana || tron) return;
    let alive = true;
    void refreshSponsorTokens().then(() => alive && setListed(sponsorTokenFor(networkId, contractAddress) !== null));
    return () => {
      alive = false;
    };
  }, [eligible, relay, off, solana, tron, networkId, contractAddress]);
  if (!eligible) return null;
  if (off) {
    return (
      <p className="text-[13px] text-text-secondary" data-testid="gasless-refused">
        {off}
      </p>
    );
  }
  if (!relay) {
    return (
      <p className="text-[13px] text-text-secondary" data-testid="gasless-refused">
        {relayNotice('gasless') ?? ''}
      </p>
    );
  }
  if (!listed) return null;
  return (
    <div className="flex flex-col gap-2 rounded-2xl border border-border bg-surface p-4" data-testid="gasless-available">
      <p className="text-[13px] text-text-secondary">
        {solana
          ? `The sponsor can pay this send's network fee: it pays as the transaction's fee payer, you sign only the transfer, and the sponsor's fee is taken in ${symbol}.`
          : tron
            ? `The sponsor can pay this send's network fee: it lends the energy and bandwidth, and its fee, if any, is a second transfer of ${symbol} you sign.`
            : sponsorTokenFor(networkId, contractAddress)?.approval
              ? `The sponsor can pay this send's network fee: it sends the fee of an approval of its contract for the amount and its fee, which you sign with a transfer order, and the sponsor's fee is taken in ${symbol}.`
              : `The sponsor can pay this send's network fee: you sign a permit instead of a transaction, and the sponsor's fee is taken in ${symbol}.`}
      </p>
      {quote ? (
        <>
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-[14px]" data-testid="gasless-quote">
            <dt className="text-text-secondary">Send</dt>
            <dd className="text-right text-text">
              {amount} {symbol}
            </dd>
            <dt className="text-text-secondary">Sponsor fee</dt>
            <dd className="text-right text-text" data-testid="gasless-fee">
              {quote.feeText}
            </dd>
            <dt className="text-text-secondary">Total</dt>
            <dd className="text-right text-text" data-testid="gasless-total">
              {quote.totalText}
            </dd>
          </dl>
          {quote.chain === 'tron' ? (
            <p className="text-[13px] text-text-secondary" data-testid="gasless-burn">
              {quote.burnText}.
            </p>
          ) : null}
          <Button variant="outline" title="Confirm gas-less send" disabled={disabled} onPress={onSend} />
        </>
      ) : (
        <Button variant="outline" title="Send gas-less instead" disabled={disabled} onPress={onQuote} />
      )}
    </div>
  );
}
