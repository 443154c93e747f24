import type { TokenRecord } from '../../chains/tokens';
import { assertNever } from '../../core/errors/assertNever';
import { relayBases, relayUnavailableReason } from '../../relay/relayClient';
import { stonFiReferral } from '../providers/stonfi';
import { quoteCandidates } from './swapRouting';
import type { SwapProviderId } from '../types';

/*
 * Whether a pair can be quoted at all, as this copy of the wallet is set up.
 * STON.fi quotes only with the referral pair its checks need (through the
 * relay when there is one, directly otherwise); every other provider quotes
 * through the relay. A pair that no usable provider serves is not asked for,
 * and the page says why in one sentence.
 */

export type SwapReach =
  /** Some usable provider can quote the pair (or, without a full pair, some swap can be quoted). */
  | { kind: 'ready' }
  /** The relay can be used, but no provider that serves this pair can (STON.fi without its referral pair). */
  | { kind: 'pair_unavailable' }
  /** No relay is set up and no provider quotes without one: no swap can be made. */
  | { kind: 'none' }
  /** No relay is set up; only STON.fi pairs (on TON) can be quoted. */
  | { kind: 'ton_only' }
  /** A relay is set up but cannot be used yet (no credential); `tonWorks` when STON.fi quotes without it. */
  | { kind: 'relay_waiting'; tonWorks: boolean };

export const SWAPS_UNAVAILABLE_TEXT = 'This wallet cannot make swaps: it is not connected to any swap service.';

export const SWAPS_TON_ONLY_TEXT = 'This wallet makes swaps between tokens on TON only, so this pair cannot be quoted.';

export const SWAPS_PAIR_UNAVAILABLE_TEXT = 'This wallet cannot swap this pair: no swap service it uses serves it.';

export const SWAPS_RELAY_WAITING_TEXT = "Swaps go through Qarn's relay service, which this wallet cannot use right now, so they cannot be quoted.";

export const SWAPS_RELAY_WAITING_TON_TEXT =
  "Swaps on TON work as usual. Other swaps (on Ethereum and the other EVM networks, on Solana and TRON, and between networks) go through Qarn's relay service, which this wallet cannot use right now, so they cannot be quoted.";

/** Whether the pair (or, without a full pair, any swap) can be quoted now. */
export function swapReach(from: TokenRecord | null, to: TokenRecord | null): SwapReach {
  const relayOk = relayUnavailableReason() === null;
  const stonFiOk = stonFiReferral() !== null;
  const usable = (p: SwapProviderId) => (p === 'stonfi' ? stonFiOk : relayOk);
  if (from && to) {
    const candidates = quoteCandidates(from, to);
    if (candidates.some(usable)) return { kind: 'ready' };
    // A pair no provider serves at all is the refresher's own "not supported".
    if (relayOk) return candidates.length === 0 ? { kind: 'ready' } : { kind: 'pair_unavailable' };
  } else if (relayOk) return { kind: 'ready' };
  if (relayBases().length > 0) return { kind: 'relay_waiting', tonWorks: stonFiOk };
  return stonFiOk ? { kind: 'ton_only' } : { kind: 'none' };
}

/** The page's one sentence for a pair that cannot be quoted; null when it can. */
export function swapReachText(reach: SwapReach): string | null {
  switch (reach.kind) {
    case 'ready':
      return null;
    case 'pair_unavailable':
      return SWAPS_PAIR_UNAVAILABLE_TEXT;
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
