import { useEffect, useState } from 'react';
import { Button } from '../signing/Button';
import { isEvmNetwork } from '../chains/registry';
import { isProxyAvailable } from '../relay/relayClient';
import { refreshSponsorTokens, tokenHasPermit } from './tokenHasPermit';

export const GASLESS_NEEDS_RELAY =
  "Gas-less sends go through the Qarn relay's sponsor, and this build reaches no relay. This send pays its own network fee.";

/*
 * Whether the sponsor could pay this send's network fee. Only tokens on the
 * sponsor's permit list qualify; without a relay the answer is a plain no.
 */
export function GaslessOption({
  networkId,
  contractAddress,
  symbol,
  disabled,
  onSend,
}: {
  networkId: string;
  contractAddress: string | null;
  symbol: string;
  disabled: boolean;
  onSend(): void;
}) {
  const eligible = isEvmNetwork(networkId) && contractAddress !== null;
  const [listed, setListed] = useState(() => eligible && tokenHasPermit(networkId, contractAddress));
  const relay = isProxyAvailable();
  useEffect(() => {
    if (!eligible || !relay) return;
    let alive = true;
    void refreshSponsorTokens().then(() => alive && setListed(tokenHasPermit(networkId, contractAddress)));
    return () => {
      alive = false;
    };
  }, [eligible, relay, networkId, contractAddress]);
  if (!eligible) return null;
  if (!relay) {
    return (
      <p className="text-[13px] text-text-secondary" data-testid="gasless-refused">
        {GASLESS_NEEDS_RELAY}
      </p>
    );
  }
  if (!listed) return null;
  return (
    <div className="flex flex-col gap-2 rounded-2xl border border-border bg-surface p-4" data-testid="gasless-available">
      <p className="text-[13px] text-text-secondary">
        The sponsor can pay this send's network fee: you sign a permit instead of a transaction, and the sponsor's fee is taken in {symbol}.
      </p>
      <Button variant="outline" title="Send gas-less instead" disabled={disabled} onPress={onSend} />
    </div>
  );
}
