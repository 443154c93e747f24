import type { TokenRecord } from '../../chains/tokens';
import type { QuoteRefresherTimers } from '../quoting/quoteRefresher';
import { SWAP_UNCONFIRMED_NOTE } from '../swapBroadcast';
import type { HistoryResult, SwapHistoryRecord, SwapReceived } from '../swapHistory';
import type { SwapRecordInput } from '../types';

/*
 * The receipt of a sent swap: a watch that keeps reading the chain for three
 * minutes until it knows what arrived, and the texts the receipt shows.
 */

export const SWAP_RECEIVED_DEADLINE_MS = 180_000;
export const SWAP_RECEIVED_INTERVAL_MS = 4_000;
export const SWAP_RECEIVED_BACKOFF_MAX_MS = 15_000;
export const SWAP_HISTORY_PAGE_SIZE = 50;

export interface WatchDeps {
  readReceived(o: { txHash: string; fromToken: TokenRecord; toToken: TokenRecord }): Promise<SwapReceived>;
  tokenById(id: string): TokenRecord | undefined;
  timers: Pick<QuoteRefresherTimers, 'after' | 'now'>;
}

/** Starts reading at once; answers the function that stops the watch. */
export function watchSwapReceived(
  deps: WatchDeps,
  o: { txHash: string; fromTokenId: string; toTokenId: string; onRead: (r: SwapReceived) => void },
): () => void {
  const fromToken = deps.tokenById(o.fromTokenId);
  const toToken = deps.tokenById(o.toTokenId);
  if (o.txHash === '' || !fromToken || !toToken) {
    o.onRead({ kind: 'unreadable' });
    return () => {};
  }
  const deadline = deps.timers.now() + SWAP_RECEIVED_DEADLINE_MS;
  let stopped = false;
  let failures = 0;
  let cancel: () => void = () => {};
  const poll = async () => {
    let r: SwapReceived;
    try {
      r = await deps.readReceived({ txHash: o.txHash, fromToken, toToken });
      failures = 0;
    } catch {
      failures++;
      r = { kind: 'pending' };
      if (stopped) return;
      if (deps.timers.now() >= deadline) return o.onRead({ kind: 'unreadable' });
      cancel = deps.timers.after(Math.min(SWAP_RECEIVED_INTERVAL_MS * 2 ** failures, SWAP_RECEIVED_BACKOFF_MAX_MS), () => void poll());
      return;
    }
    if (stopped) return;
    if (r.kind === 'pending' && deps.timers.now() >= deadline) return o.onRead({ kind: 'unreadable' });
    o.onRead(r);
    if (r.kind === 'pending') cancel = deps.timers.after(SWAP_RECEIVED_INTERVAL_MS, () => void poll());
  };
  void poll();
  return () => {
    stopped = true;
    cancel();
  };
}

export interface SuccessViewInput {
  received: SwapReceived;
  unconfirmed: boolean;
  fromSymbol: string;
  toSymbol: string;
  toAmount: string;
  minimumReceived: string;
  twoStepHub: { hubSymbol: string; hubAmount: string } | null;
}

export interface SuccessView {
  tone: 'failed' | 'unconfirmed' | 'complete';
  title: string;
  note: string | null;
  toAmount: string;
  amountNote: string;
}

export function swapSuccessView(v: SuccessViewInput): SuccessView {
  const k = v.received.kind;
  const tone = k === 'failed' ? 'failed' : v.unconfirmed && k !== 'received' && k !== 'landed' ? 'unconfirmed' : 'complete';
  const title = tone === 'failed' ? 'Swap failed' : tone === 'unconfirmed' ? 'Swap sent — not confirmed yet' : 'Swap Complete!';
  let note: string | null = null;
  if (tone === 'failed') {
    note = v.twoStepHub
      ? `Step 2 failed on-chain: your ${v.twoStepHub.hubAmount} ${v.twoStepHub.hubSymbol} stays in the wallet and only the network fee was spent.`
      : `The transaction was mined but failed, so nothing was swapped: your ${v.fromSymbol} stays in the wallet and only the network fee was spent.`;
  } else if (tone === 'unconfirmed') {
    note = SWAP_UNCONFIRMED_NOTE;
  }
  const toAmount = v.received.kind === 'received' ? `${v.received.amount} ${v.toSymbol}` : `≈ ${v.toAmount} ${v.toSymbol}`;
  const atLeast = v.minimumReceived !== '' ? ` at least ${v.minimumReceived} ${v.toSymbol}` : '';
  const amountNote =
    k === 'received' ? 'Received' : k === 'pending' ? `Confirming…${atLeast}` : k === 'failed' ? '' : `Estimated${atLeast === '' ? '' : ` —${atLeast}`}`;
  return { tone, title, note, toAmount, amountNote };
}

export interface ReceiptState {
  fromSymbol: string;
  toSymbol: string;
  fromAmount: string;
  toAmount: string;
  txHash: string;
  provider: string;
  fromNetworkId: string;
  swapId: string;
  unconfirmed: boolean;
  fromTokenId: string;
  toTokenId: string;
  minimumReceived: string;
  twoStep: { hubSymbol: string; hubAmount: string; firstTxHash: string; firstLabel: string; thorchain: boolean } | null;
}

function text(o: Record<string, unknown>, k: string): string {
  return typeof o[k] === 'string' ? (o[k] as string) : '';
}

export function isTwoStepSummary(v: unknown): v is NonNullable<ReceiptState['twoStep']> {
  if (typeof v !== 'object' || v === null) return false;
  const o = v as Record<string, unknown>;
  return ['hubSymbol', 'hubAmount', 'firstTxHash', 'firstLabel'].every((k) => typeof o[k] === 'string') && typeof o.thorchain === 'boolean';
}

/** The navigation state of the receipt, every missing text read as empty. */
export function readReceiptState(state: unknown): ReceiptState {
  const o = typeof state === 'object' && state !== null ? (state as Record<string, unknown>) : {};
  return {
    fromSymbol: text(o, 'fromSymbol'),
    toSymbol: text(o, 'toSymbol'),
    fromAmount: text(o, 'fromAmount'),
    toAmount: text(o, 'toAmount'),
    txHash: text(o, 'txHash'),
    provider: text(o, 'provider'),
    fromNetworkId: text(o, 'fromNetworkId'),
    swapId: text(o, 'swapId'),
    unconfirmed: o.unconfirmed === true,
    fromTokenId: text(o, 'fromTokenId'),
    toTokenId: text(o, 'toTokenId'),
    minimumReceived: text(o, 'minimumReceived'),
    twoStep: isTwoStepSummary(o.twoStep) ? o.twoStep : null,
  };
}

export function shortHash(hash: string): string {
  return hash.length <= 20 ? hash : `${hash.slice(0, 12)}...${hash.slice(-8)}`;
}

/** Sends the queued history records and answers how many stay queued. */
export async function flushUnsyncedSwaps(
  store: { getState(): { unsyncedSwaps: readonly SwapRecordInput[]; markSwapSynced(id: string): void } },
  send: (
    s: { unsyncedSwaps: readonly SwapRecordInput[]; markSwapSynced(id: string): void },
    create?: (i: SwapRecordInput) => Promise<HistoryResult<SwapHistoryRecord>>,
  ) => Promise<number>,
  create?: (i: SwapRecordInput) => Promise<HistoryResult<SwapHistoryRecord>>,
): Promise<number> {
  try {
    await send(store.getState(), create);
  } catch {
    // What was not accepted stays queued for the next visit.
  }
  return store.getState().unsyncedSwaps.length;
}

export function unsyncedNotice(count: number): string | null {
  if (count <= 0) return null;
  return `${count} swap record${count === 1 ? '' : 's'} could not be sent to the server yet. It will be retried the next time this screen loads.`;
}

export const HISTORY_STATUS_VIEW: Readonly<Record<string, { label: string; tone: 'warning' | 'success' | 'error' | 'neutral' }>> = {
  pending: { label: 'Pending', tone: 'warning' },
  complete: { label: 'Completed', tone: 'success' },
  failed: { label: 'Failed', tone: 'error' },
  expired: { label: 'Expired', tone: 'neutral' },
};
