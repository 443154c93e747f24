import type { HistoryEntry } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { base58 } from '@scure/base';
import { formatRawAmount } from '../../core/amount/amounts';
import { jsonRpcCall, withFailover } from '../providers';
import { getExplorerTxUrl } from '../registry';
import { tokenRegistry } from '../tokens';
import { addressOwner, normalizeSuiCoinType, suiEndpoints, type SuiApiOptions } from './api';
import { SUI_COIN_TYPE, SUI_DECIMALS, SUI_NETWORK, SUI_SYMBOL, SUI_TOKEN_ID } from './constants';

/*
 * An address's past SUI and registry-token transfers from the fullnode's
 * transaction query (suix_queryTransactionBlocks), asked twice: with the
 * FromAddress filter for what it sent and ToAddress for what it received,
 * each with the balance changes. Every answer is checked against its
 * schema; an answer that does not fit is an error, never a partial history.
 * A transaction is read from its balance changes: what the address sent is
 * the amount other addresses gained of the coin it lost, at most its loss (a
 * token before SUI, whose loss also pays the gas); what it received is its
 * own gain.
 */

const digits = z.string().regex(/^\d+$/);
const address = z.string().regex(/^0x[0-9a-fA-F]{64}$/);
const digest = z.string().refine((d) => {
  try {
    return base58.decode(d).length === 32;
  } catch {
    return false;
  }
});

const BlockSchema = z
  .object({
    digest,
    timestampMs: digits.nullable().optional(),
    checkpoint: digits.nullable().optional(),
    transaction: z.object({ data: z.object({ sender: address }).passthrough() }).passthrough(),
    effects: z
      .object({
        status: z.object({ status: z.enum(['success', 'failure']) }).passthrough(),
        gasUsed: z.object({ computationCost: digits, storageCost: digits, storageRebate: digits }).passthrough(),
      })
      .passthrough(),
    balanceChanges: z
      .array(z.object({ owner: z.unknown(), coinType: z.string(), amount: z.string().regex(/^-?\d+$/) }).passthrough())
      .nullable()
      .optional(),
  })
  .passthrough();

const PageSchema = z.object({ data: z.array(BlockSchema), nextCursor: z.string().nullable().optional(), hasNextPage: z.boolean() }).passthrough();

type Block = z.infer<typeof BlockSchema>;

interface Coin {
  coinType: string;
  symbol: string;
  decimals: number;
  tokenId: string;
  contractAddress?: string;
}

/** SUI first, then the registry's Sui tokens, by normalized coin type. */
function knownCoins(): Coin[] {
  const sui: Coin = { coinType: normalizeSuiCoinType(SUI_COIN_TYPE)!, symbol: SUI_SYMBOL, decimals: SUI_DECIMALS, tokenId: SUI_TOKEN_ID };
  const tokens = tokenRegistry
    .getAll()
    .filter((t) => t.networkId === SUI_NETWORK && !t.isNative)
    .flatMap((t): Coin[] => {
      const coinType = normalizeSuiCoinType(t.contractAddress);
      return coinType ? [{ coinType, symbol: t.symbol, decimals: t.decimals, tokenId: t.id, contractAddress: t.contractAddress ?? coinType }] : [];
    });
  return [sui, ...tokens];
}

function invalid(): WalletError {
  return new WalletError('Sui transactions: unexpected answer', WalletErrorCode.INVALID_RPC_RESPONSE, SUI_NETWORK);
}

/** The net balance change per address owner and coin type; changes of objects, shared or unknown coin types are left out. */
function netChanges(b: Block): Map<string, Map<string, bigint>> {
  const net = new Map<string, Map<string, bigint>>();
  for (const c of b.balanceChanges ?? []) {
    const address = addressOwner(c.owner);
    if (address === undefined) continue;
    if (!/^0x[0-9a-fA-F]{64}$/.test(address)) throw invalid();
    const type = normalizeSuiCoinType(c.coinType);
    if (!type) continue;
    const owner = address.toLowerCase();
    const m = net.get(owner) ?? new Map<string, bigint>();
    m.set(type, (m.get(type) ?? 0n) + BigInt(c.amount));
    net.set(owner, m);
  }
  return net;
}

function historyEntry(b: Block, me: string, coins: readonly Coin[], now: () => number): HistoryEntry | null {
  const sender = b.transaction.data.sender.toLowerCase();
  const net = netChanges(b);
  const mine = net.get(me);
  // Tokens before SUI: a token send also changes the sender's SUI by the gas.
  const order = [...coins.slice(1), coins[0]!];
  let found: { coin: Coin; from: string; to: string; amount: bigint } | null = null;
  if (sender === me) {
    for (const coin of order) {
      const lost = -(mine?.get(coin.coinType) ?? 0n);
      if (lost <= 0n) continue;
      const gainers = [...net.entries()].filter(([owner, m]) => owner !== me && (m.get(coin.coinType) ?? 0n) > 0n);
      if (gainers.length === 0) continue;
      // What the wallet sent is what the others gained of the coin (every recipient of a split send), never more than
      // it lost: a gain paid out of a shared pool in the same transaction did not come from this wallet.
      const gained = gainers.reduce((s, [, m]) => s + m.get(coin.coinType)!, 0n);
      found = { coin, from: me, to: gainers[0]![0], amount: gained < lost ? gained : lost };
      break;
    }
  } else {
    for (const coin of order) {
      const gain = mine?.get(coin.coinType) ?? 0n;
      if (gain <= 0n) continue;
      found = { coin, from: sender, to: me, amount: gain };
      break;
    }
  }
  if (!found) return null;
  const gas = b.effects.gasUsed;
  const fee = BigInt(gas.computationCost) + BigInt(gas.storageCost) - BigInt(gas.storageRebate);
  const { coin } = found;
  const settled = b.checkpoint != null;
  return {
    txHash: b.digest,
    networkId: SUI_NETWORK,
    from: found.from,
    to: found.to,
    amount: formatRawAmount(found.amount, coin.decimals),
    amountRaw: found.amount.toString(),
    symbol: coin.symbol,
    tokenId: coin.tokenId,
    ...(coin.contractAddress ? { contractAddress: coin.contractAddress } : {}),
    timestamp: b.timestampMs != null ? Math.floor(Number(b.timestampMs) / 1000) : Math.floor(now() / 1000),
    status: b.effects.status.status === 'failure' ? 'failed' : settled ? 'confirmed' : 'pending',
    fee: formatRawAmount(fee > 0n ? fee : 0n, SUI_DECIMALS),
    blockNumber: settled ? Number(b.checkpoint) : 0,
    explorerUrl: getExplorerTxUrl(SUI_NETWORK, b.digest),
    direction: sender === me ? 'sent' : 'received',
  };
}

export async function fetchSuiHistory(owner: string, limit: number, opts?: SuiApiOptions, now: () => number = Date.now): Promise<HistoryEntry[]> {
  const me = owner.toLowerCase();
  const query = async (filter: Record<string, string>) => {
    const params = [{ filter, options: { showInput: true, showEffects: true, showBalanceChanges: true } }, null, limit, true];
    const a = await withFailover(suiEndpoints(opts), (ep) => jsonRpcCall(ep, 'suix_queryTransactionBlocks', params, opts), {
      networkId: SUI_NETWORK,
      what: 'suix_queryTransactionBlocks',
    });
    const r = PageSchema.safeParse(a);
    if (!r.success) throw invalid();
    return r.data.data;
  };
  const [sent, received] = await Promise.all([query({ FromAddress: me }), query({ ToAddress: me })]);
  const coins = knownCoins();
  const seen = new Set<string>();
  const out: HistoryEntry[] = [];
  for (const b of [...sent, ...received]) {
    if (seen.has(b.digest)) continue;
    seen.add(b.digest);
    const e = historyEntry(b, me, coins, now);
    if (e) out.push(e);
  }
  return out.sort((a, b) => b.timestamp - a.timestamp || b.blockNumber - a.blockNumber).slice(0, limit);
}
