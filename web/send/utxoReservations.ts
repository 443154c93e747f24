import { hexToBytes } from '@noble/hashes/utils.js';
import type { ChainAdapter } from '../chains/chainAdapter';
import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import type { BroadcastSuccess } from '../chains/chainAdapter';
import { formatRawAmount } from '../core/amount/amounts';
import type { PendingBroadcast, ReleasedReservation, UtxoManager } from '../chains/utxo/utxoManager';

/*
 * What the send page says about coins that earlier sends of this wallet
 * hold on a Bitcoin-family network: which send holds them and how much, with
 * the same signed bytes ready to broadcast again; and which reservations
 * were released because no provider had seen their transaction for a day.
 */

export interface HeldNotice {
  kind: 'held';
  txHash: string;
  text: string;
  /** The signed bytes, when this wallet kept them, so they can be sent again unchanged. */
  signedHex: string | null;
}

export interface ReleasedNotice {
  kind: 'released';
  txHash: string;
  text: string;
}

function shortHash(h: string): string {
  return h.length > 16 ? `${h.slice(0, 8)}…${h.slice(-8)}` : h;
}

function age(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60_000));
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  return `${hours} h ago`;
}

export function heldNotice(r: PendingBroadcast, { now, symbol, decimals }: { now: number; symbol: string; decimals: number }): HeldNotice {
  const value = r.spent.reduce((t, c) => t + BigInt(Math.round(c.value)), 0n);
  const coins = r.spent.length === 1 ? '1 coin' : `${r.spent.length} coins`;
  return {
    kind: 'held',
    txHash: r.txHash,
    text:
      `An earlier send (transaction ${shortHash(r.txHash)}, ${age(now - r.recordedAt)}) holds ${coins} worth ${formatRawAmount(value, decimals)} ${symbol} ` +
      'until the network confirms it, so this send cannot use them. If no provider has it, broadcast the same transaction again; ' +
      'if none sees it for a day, the coins are released.',
    signedHex: r.signedHex ?? null,
  };
}

export function releasedNotice(r: ReleasedReservation, { symbol, decimals }: { symbol: string; decimals: number }): ReleasedNotice {
  return {
    kind: 'released',
    txHash: r.txHash,
    text:
      `No provider saw the earlier send ${shortHash(r.txHash)} for a day, so the ${formatRawAmount(BigInt(Math.round(r.value)), decimals)} ${symbol} ` +
      'it held can be spent again. Should it still confirm, the network lets only one spend of those coins through.',
  };
}

/** The notices for an address: the sends still holding coins, then the releases not yet dismissed. */
export function reservationNotices(
  manager: Pick<UtxoManager, 'pendingFor' | 'releasedFor'>,
  address: string,
  o: { now: number; symbol: string; decimals: number },
): Array<HeldNotice | ReleasedNotice> {
  return [...manager.pendingFor(address).map((r) => heldNotice(r, o)), ...manager.releasedFor(address).map((r) => releasedNotice(r, o))];
}

/** Broadcasts the kept bytes of an earlier send again, unchanged (never signed anew). */
export function rebroadcastHeld(
  adapter: Pick<ChainAdapter, 'broadcastTransaction'>,
  networkId: string,
  notice: HeldNotice,
): Promise<Result<BroadcastSuccess, WalletError>> | null {
  if (notice.signedHex === null) return null;
  return adapter.broadcastTransaction({ networkId, serialized: hexToBytes(notice.signedHex), txHash: notice.txHash }, { priorDeliveryPossible: true });
}
