import { findNetwork } from '../chains/registry';
import type { TokenRecord } from '../chains/tokens';
import { errorText } from '../core/shared/text';
import { z } from '../core/zod';
import { isProxyAvailable, proxyFetch } from '../relay/relayClient';
import { hasRelay } from '../relay/connectivityNotices';
import type { SwapQuote, SwapRecordInput } from './types';
import { formatUnits } from '../core/amount/amounts';

/*
 * The relay's swap history (service "swaps"): ids, the record sent after a
 * broadcast and the records listed back. Calls never throw; every failure is
 * one of four error records. Also here: what a sent swap brought in, read
 * from the sell network itself when the bought token arrives in the same
 * transaction.
 */

export const SWAP_HISTORY_STATUSES = ['pending', 'complete', 'failed', 'expired'] as const;
export const SWAP_RECORD_BUDGET_MS = 15_000;
export const ERC20_TRANSFER_TOPIC = '0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef';

export function newSwapId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return `swp_${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

const status = z.enum(SWAP_HISTORY_STATUSES);
export const SwapHistoryRecordSchema = z
  .object({
    swapId: z.string().regex(/^swp_[0-9a-f]{24}$/),
    status,
    provider: z.string(),
    fromNetwork: z.string(),
    toNetwork: z.string(),
    fromTokenId: z.string(),
    toTokenId: z.string(),
    fromSymbol: z.string(),
    toSymbol: z.string(),
    fromAmount: z.string(),
    toAmount: z.string(),
    minimumReceived: z.string(),
    fromAddress: z.string(),
    toAddress: z.string(),
    txHash: z.string(),
    destTxHash: z.string().nullable(),
    app: z.string(),
    appVersion: z.string(),
    details: z.string(),
    error: z.string().nullable(),
    clientStatus: status.nullable(),
    createdAt: z.number(),
    updatedAt: z.number(),
    finalizedAt: z.number().nullable(),
  })
  .passthrough();
export type SwapHistoryRecord = z.infer<typeof SwapHistoryRecordSchema>;
const CreateAnswer = z.object({ swap: SwapHistoryRecordSchema });
const ListAnswer = z.object({ swaps: z.array(SwapHistoryRecordSchema), exhausted: z.boolean() });

export type SwapHistoryError =
  | { kind: 'proxy_unavailable' }
  | { kind: 'network'; message: string }
  | { kind: 'http'; status: number; message: string }
  | { kind: 'invalid_response'; message: string };
export type HistoryResult<T> = { ok: true; value: T } | { ok: false; error: SwapHistoryError };

export interface ExecutedResult {
  txHash: string;
  broadcast: 'accepted' | 'unconfirmed';
  fromAmount: string;
  toAmount: string;
  timestamp: number;
  swapId?: string;
}

function providerReference(quote: SwapQuote): Record<string, unknown> {
  const d = quote.providerData;
  if (d.type === 'nearintents') {
    const q = (d.quote ?? {}) as { quote?: { depositAddress?: unknown; depositMemo?: unknown } };
    const out: Record<string, unknown> = {};
    if (typeof q.quote?.depositAddress === 'string') out.depositAddress = q.quote.depositAddress;
    if (typeof q.quote?.depositMemo === 'string') out.depositMemo = q.quote.depositMemo;
    return out;
  }
  // STON.fi's reference (assets and router) comes with its execution, which this build does not run.
  return {};
}

export function buildSwapRecordInput(o: {
  swapId: string;
  quote: SwapQuote;
  result: ExecutedResult;
  fromAddress: string;
  toAddress: string;
  meta: { app: string; appVersion: string };
  extraDetails?: Record<string, unknown>;
}): SwapRecordInput {
  const { quote: q, result: r } = o;
  return {
    swapId: o.swapId,
    provider: q.provider,
    fromNetwork: q.fromToken.networkId,
    toNetwork: q.toToken.networkId,
    fromTokenId: q.fromToken.id,
    toTokenId: q.toToken.id,
    fromSymbol: q.fromToken.symbol,
    toSymbol: q.toToken.symbol,
    fromAmount: r.fromAmount,
    toAmount: r.toAmount,
    minimumReceived: q.minimumReceived,
    fromAddress: o.fromAddress,
    toAddress: o.toAddress,
    txHash: r.txHash,
    app: o.meta.app,
    appVersion: o.meta.appVersion,
    details: {
      ...(o.extraDetails ?? {}),
      route: q.route,
      exchangeRate: q.exchangeRate,
      networkFee: q.networkFee,
      platformFee: q.platformFee,
      priceImpact: q.priceImpact,
      estimatedTimeSeconds: q.estimatedTimeSeconds,
      quoteExpiry: q.expiry,
      executedAt: r.timestamp,
      broadcast: r.broadcast,
      ...providerReference(q),
    },
  };
}

function issuesText(e: z.ZodError): string {
  return e.issues.map((i) => i.message).join('; ');
}

async function historyCall<T>(method: 'GET' | 'POST', path: string, body: unknown, schema: z.ZodType<T>, signal?: AbortSignal): Promise<HistoryResult<T>> {
  if (!isProxyAvailable()) return { ok: false, error: { kind: 'proxy_unavailable' } };
  let r: Response;
  let text: string;
  try {
    r = await proxyFetch('swaps', path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? null : JSON.stringify(body),
      ...(signal ? { signal } : {}),
    });
    text = await r.text();
  } catch (e) {
    return { ok: false, error: { kind: 'network', message: errorText(e) } };
  }
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return { ok: false, error: { kind: 'invalid_response', message: `HTTP ${r.status} with a non-JSON body` } };
  }
  if (!r.ok) {
    const said = typeof json === 'object' && json !== null ? (json as { error?: unknown }).error : undefined;
    return { ok: false, error: { kind: 'http', status: r.status, message: typeof said === 'string' ? said : `HTTP ${r.status}` } };
  }
  const parsed = schema.safeParse(json);
  if (!parsed.success) return { ok: false, error: { kind: 'invalid_response', message: issuesText(parsed.error) } };
  return { ok: true, value: parsed.data };
}

export async function createSwapRecord(input: SwapRecordInput, signal?: AbortSignal): Promise<HistoryResult<SwapHistoryRecord>> {
  const r = await historyCall('POST', '', input, CreateAnswer, signal);
  return r.ok ? { ok: true, value: r.value.swap } : r;
}

export function listSwapRecords(
  o: { limit?: number; before?: number | string } = {},
): Promise<HistoryResult<{ swaps: SwapHistoryRecord[]; exhausted: boolean }>> {
  const q = new URLSearchParams();
  if (o.limit !== undefined) q.set('limit', String(o.limit));
  if (o.before !== undefined) q.set('before', String(o.before));
  const query = q.toString();
  return historyCall('GET', query === '' ? '' : `?${query}`, undefined, ListAnswer);
}

export function describeSwapHistoryError(e: SwapHistoryError): string {
  switch (e.kind) {
    case 'proxy_unavailable':
      return hasRelay()
        ? "Swap history is kept by Qarn's relay service, which this wallet cannot use right now."
        : 'This wallet keeps no swap history: it is not connected to a swap history service.';
    case 'http':
      return e.status === 403 ? 'This installation is not enrolled for swap history yet' : e.message;
    case 'network':
      return `Could not reach the swap history service: ${e.message}`;
    case 'invalid_response':
      return `Unexpected swap history response: ${e.message}`;
  }
}

// ---- received amounts

export type SwapReceived = { kind: 'pending' } | { kind: 'failed' } | { kind: 'landed' } | { kind: 'unreadable' } | { kind: 'received'; amount: string };

export interface ReceivedLookups {
  evmReceipt(networkId: string, txHash: string): Promise<unknown>;
  solanaTransaction(signature: string): Promise<unknown>;
}

function familyOf(networkId: string): 'evm' | 'solana' | 'other' {
  if (networkId === 'solana') return 'solana';
  return findNetwork(networkId)?.type === 'evm' ? 'evm' : 'other';
}

export function swapReceivedReadable(from: TokenRecord, to: TokenRecord): boolean {
  if (from.networkId !== to.networkId) return false;
  const family = familyOf(from.networkId);
  if (family === 'evm') return !to.isNative && !!to.contractAddress;
  if (family === 'solana') return to.isNative || !!to.contractAddress;
  return false;
}

const ReceiptSchema = z.object({
  status: z.union([z.string(), z.number()]),
  logs: z.array(z.object({ address: z.string(), topics: z.array(z.string()), data: z.string() })),
});

function evmReceived(receipt: unknown, to: TokenRecord, wallet: string, readable: boolean): SwapReceived {
  if (receipt === null || receipt === undefined) return { kind: 'pending' };
  const parsed = ReceiptSchema.safeParse(receipt);
  if (!parsed.success) return { kind: 'unreadable' };
  const s = parsed.data.status;
  if (s === '0x0' || s === 0) return { kind: 'failed' };
  if (s !== '0x1' && s !== 1) return { kind: 'unreadable' };
  if (!readable) return { kind: 'landed' };
  const contract = (to.contractAddress ?? '').toLowerCase();
  const walletTopic = `0x${'0'.repeat(24)}${wallet.toLowerCase().replace(/^0x/, '')}`;
  let sum = 0n;
  for (const log of parsed.data.logs) {
    if (log.address.toLowerCase() !== contract) continue;
    if (log.topics[0]?.toLowerCase() !== ERC20_TRANSFER_TOPIC || log.topics[2]?.toLowerCase() !== walletTopic) continue;
    if (!/^0x[0-9a-fA-F]{1,64}$/.test(log.data)) return { kind: 'landed' };
    sum += BigInt(log.data);
  }
  return sum > 0n ? { kind: 'received', amount: formatUnits(sum.toString(), to.decimals) } : { kind: 'landed' };
}

interface SolanaTx {
  meta?: {
    err?: unknown;
    fee?: number;
    preBalances?: number[];
    postBalances?: number[];
    preTokenBalances?: { accountIndex: number; mint: string; owner?: string; uiTokenAmount?: { amount?: string } }[];
    postTokenBalances?: { accountIndex: number; mint: string; owner?: string; uiTokenAmount?: { amount?: string } }[];
  } | null;
  transaction?: { message?: { accountKeys?: (string | { pubkey: string })[] } };
}

function solanaReceived(tx: unknown, to: TokenRecord, wallet: string, readable: boolean): SwapReceived {
  if (tx === null || tx === undefined || typeof tx !== 'object') return { kind: 'pending' };
  const t = tx as SolanaTx;
  const meta = t.meta;
  if (meta === null || meta === undefined) return { kind: 'pending' };
  if (meta.err !== null && meta.err !== undefined) return { kind: 'failed' };
  if (!readable) return { kind: 'landed' };
  try {
    let change: bigint;
    if (to.isNative) {
      const keys = (t.transaction?.message?.accountKeys ?? []).map((k) => (typeof k === 'string' ? k : k.pubkey));
      const i = keys.indexOf(wallet);
      const pre = meta.preBalances?.[i];
      const post = meta.postBalances?.[i];
      if (i < 0 || typeof pre !== 'number' || typeof post !== 'number') return { kind: 'landed' };
      change = BigInt(post) - BigInt(pre) + (i === 0 ? BigInt(meta.fee ?? 0) : 0n);
    } else {
      const posts = (meta.postTokenBalances ?? []).filter((b) => b.mint === to.contractAddress && b.owner === wallet);
      if (posts.length === 0) return { kind: 'landed' };
      change = 0n;
      for (const p of posts) {
        const postAmount = p.uiTokenAmount?.amount;
        const pre = (meta.preTokenBalances ?? []).find((b) => b.accountIndex === p.accountIndex)?.uiTokenAmount?.amount ?? '0';
        if (typeof postAmount !== 'string' || !/^\d+$/.test(postAmount) || !/^\d+$/.test(pre)) return { kind: 'landed' };
        change += BigInt(postAmount) - BigInt(pre);
      }
    }
    return change > 0n ? { kind: 'received', amount: formatUnits(change.toString(), to.decimals) } : { kind: 'landed' };
  } catch {
    return { kind: 'landed' };
  }
}

/** Whether a sent swap landed and, where readable, how much of the bought token arrived. */
export async function readSwapReceived(
  o: { fromToken: TokenRecord; toToken: TokenRecord; txHash: string; wallet: string },
  lookups: ReceivedLookups,
): Promise<SwapReceived> {
  const family = familyOf(o.fromToken.networkId);
  const readable = swapReceivedReadable(o.fromToken, o.toToken);
  if (family === 'evm') return evmReceived(await lookups.evmReceipt(o.fromToken.networkId, o.txHash), o.toToken, o.wallet, readable);
  if (family === 'solana') return solanaReceived(await lookups.solanaTransaction(o.txHash), o.toToken, o.wallet, readable);
  return { kind: 'unreadable' };
}

/**
 * Sends the records kept for later, oldest first, and marks each one the relay
 * stored; answers how many were sent. A failure leaves the rest for next time.
 */
export async function sendUnsyncedSwapRecords(
  store: { unsyncedSwaps: readonly SwapRecordInput[]; markSwapSynced(swapId: string): void },
  create: (input: SwapRecordInput) => Promise<HistoryResult<SwapHistoryRecord>> = (i) => createSwapRecord(i),
): Promise<number> {
  let sent = 0;
  for (const input of [...store.unsyncedSwaps]) {
    const r = await create(input);
    if (!r.ok) break;
    store.markSwapSynced(input.swapId);
    sent++;
  }
  return sent;
}
