import type { TokenRecord } from '../chains/tokens';
import { assertNever } from '../core/errors/assertNever';
import { relayBases, relayUnavailableReason } from '../relay/relayClient';
import { stonFiReferral } from './stonfi';
import { quoteCandidates } from './swapRouting';
import type { SwapProviderId } from './types';

/*
 * Whether a pair can be quoted at all, as this copy of the wallet is set up.
 * Every provider but STON.fi quotes through the relay; STON.fi quotes without
 * it, but only with the referral pair its checks need. A pair that no
 * provider can quote is not asked for, and the page says why in one sentence.
 */

export type SwapReach =
  /** Some provider can quote the pair. */
  | { kind: 'ready' }
  /** No relay is set up and no provider quotes without one: no swap can be made. */
  | { kind: 'none' }
  /** No relay is set up; only STON.fi pairs (on TON) can be quoted. */
  | { kind: 'ton_only' }
  /** A relay is set up but cannot be used yet (no credential); `tonWorks` when STON.fi quotes without it. */
  | { kind: 'relay_waiting'; tonWorks: boolean };

export const SWAPS_UNAVAILABLE_TEXT = 'This wallet cannot make swaps: it is not connected to any swap service.';

export const SWAPS_TON_ONLY_TEXT = 'This wallet makes swaps between tokens on TON only, so this pair cannot be quoted.';

export const SWAPS_RELAY_WAITING_TEXT =
  "Swaps go through Qarn's relay service, which this wallet cannot use right now, so they cannot be quoted.";

export const SWAPS_RELAY_WAITING_TON_TEXT =
  "Swaps on TON work as usual. Other swaps (on Ethereum and the other EVM networks, on Solana and TRON, and between networks) go through Qarn's relay service, which this wallet cannot use right now, so they cannot be quoted.";

/** The providers that quote without the relay. */
function relayFreeProviders(): ReadonlySet<SwapProviderId> {
  return new Set<SwapProviderId>(stonFiReferral() !== null ? ['stonfi'] : []);
}

/** Whether the pair (or, without a full pair, any swap) can be quoted now. */
export function swapReach(from: TokenRecord | null, to: TokenRecord | null): SwapReach {
  if (relayUnavailableReason() === null) return { kind: 'ready' };
  const free = relayFreeProviders();
  if (from && to && quoteCandidates(from, to).some((p) => free.has(p))) return { kind: 'ready' };
  if (relayBases().length > 0) return { kind: 'relay_waiting', tonWorks: free.size > 0 };
  return free.size > 0 ? { kind: 'ton_only' } : { kind: 'none' };
}

/** The page's one sentence for a pair that cannot be quoted; null when it can. */
export function swapReachText(reach: SwapReach): string | null {
  switch (reach.kind) {
    case 'ready':
      return null;
    case 'none':
      return SWAPS_UNAVAILABLE_TEXT;
    case 'ton_only':
      return SWAPS_TON_ONLY_TEXT;
    case 'relay_waiting':
      return reach.tonWorks ? SWAPS_RELAY_WAITING_TON_TEXT : SWAPS_RELAY_WAITING_TEXT;
    default:
      return assertNever(reach);
  }
}
