import { Link, useLocation } from 'react-router';
import { getNetworkById, networkName } from '../../chains/registry';
import { tokenRegistry } from '../../chains/tokens';
import { SettingsCard, SettingsFrame } from './SettingsFrame';

/*
 * Opened from a send or a swap whose network fee is paid in a coin the wallet
 * does not hold enough of: it names the coin and the ways to get it.
 */

export interface GasNeededState {
  networkId: string;
  /** What was being done: the page offers the way back to it. */
  from: 'send' | 'swap';
  /** The token being sent, for the way back to its form. */
  tokenId?: string;
  /** The fee the network asked for, in the coin's units, when it is known. */
  fee?: string;
}

function readState(raw: unknown): GasNeededState | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const s = raw as Partial<GasNeededState>;
  if (typeof s.networkId !== 'string' || !getNetworkById(s.networkId)) return null;
  return {
    networkId: s.networkId,
    from: s.from === 'swap' ? 'swap' : 'send',
    ...(typeof s.tokenId === 'string' ? { tokenId: s.tokenId } : {}),
    ...(typeof s.fee === 'string' ? { fee: s.fee } : {}),
  };
}

const linkClass = 'rounded-xl border border-border px-4 py-3 text-[15px] font-semibold text-text hover:bg-surface-elevated';

export function GasNeededPage() {
  const state = readState(useLocation().state);
  if (!state) {
    return (
      <SettingsFrame title="Network fee needed" testId="gas-needed-page" back="/">
        <SettingsCard
          title="Every network charges a fee in its own coin"
          description="Sending a token or swapping on a network needs a little of that network's coin for the fee. Receive or buy some, then try again."
        />
      </SettingsFrame>
    );
  }
  const network = getNetworkById(state.networkId)!;
  const coin = network.nativeCurrency.symbol;
  const native = tokenRegistry.getNativeToken(state.networkId);
  const back = state.from === 'swap' ? '/swap' : state.tokenId ? `/wallet/send/${state.tokenId}` : '/wallet/send';
  return (
    <SettingsFrame title="Network fee needed" testId="gas-needed-page" back={back}>
      <SettingsCard
        title={`This ${state.from === 'swap' ? 'swap' : 'send'} needs ${coin} for its fee`}
        description={`The network fee on ${networkName(state.networkId)} is paid in ${coin}${
          state.fee ? ` (about ${state.fee} ${coin})` : ''
        }, and this wallet does not hold enough of it there. Get some ${coin} on ${networkName(state.networkId)}, then come back and try again.`}
      >
        <div className="flex flex-col gap-2" data-testid="gas-needed-ways">
          {native ? (
            <Link to={`/wallet/receive/${native.id}`} className={linkClass}>
              Receive {coin} from another wallet or an exchange
            </Link>
          ) : null}
          <Link to="/wallet/buy" className={linkClass}>
            Buy {coin}
          </Link>
          <Link to="/swap" className={linkClass}>
            Swap another coin for {coin}
          </Link>
          <Link to={back} className={linkClass}>
            Back to the {state.from === 'swap' ? 'swap' : 'send'}
          </Link>
        </div>
      </SettingsCard>
    </SettingsFrame>
  );
}
