import { createBase58check } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { hexToBytes } from '@noble/hashes/utils.js';
import type { HistoryEntry } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { formatRawAmount } from '../../core/amount/amounts';
import { requestJson, withFailover } from '../providers';
import { getExplorerTxUrl } from '../registry';
import type { TokenRecord } from '../tokens';
import { tronEndpoints, type TronApiOptions } from './api';
import { TRON_NETWORK, TRX_DECIMALS, TRX_SYMBOL, TRX_TOKEN_ID } from './constants';

/*
 * An address's past TRX and TRC-20 transfers from TronGrid's account index
 * (/v1/accounts/{address}/transactions and .../transactions/trc20). Every
 * answer is checked against its schema; an answer that does not fit is an
 * error, never a partial history. Only TransferContract calls (TRX) and
 * Transfer events of the registry's tokens are kept.
 */

const b58c = createBase58check(sha256);

const Amount = z.union([z.number().int().nonnegative().refine(Number.isSafeInteger), z.string().regex(/^\d+$/)]);

const TxListSchema = z
  .object({
    success: z.literal(true).optional(),
    data: z.array(
      z
        .object({
          txID: z.string().regex(/^[0-9a-fA-F]{64}$/),
          blockNumber: z.number().int().nonnegative().optional(),
          block_timestamp: z.number().int().nonnegative(),
          ret: z.array(z.object({ contractRet: z.string().optional(), fee: Amount.optional() }).passthrough()).optional(),
          raw_data: z
            .object({
              contract: z.array(
                z
                  .object({
                    type: z.string(),
                    parameter: z.object({ value: z.record(z.string(), z.unknown()) }).passthrough(),
                  })
                  .passthrough(),
              ),
            })
            .passthrough(),
        })
        .passthrough(),
    ),
  })
  .passthrough();

const TransferValueSchema = z
  .object({
    owner_address: z.string(),
    to_address: z.string(),
    amount: Amount,
  })
  .passthrough();

const Trc20ListSchema = z
  .object({
    success: z.literal(true).optional(),
    data: z.array(
      z
        .object({
          transaction_id: z.string().regex(/^[0-9a-fA-F]{64}$/),
          block_timestamp: z.number().int().nonnegative(),
          from: z.string(),
          to: z.string(),
          type: z.string().optional(),
          value: z.string().regex(/^\d+$/),
          token_info: z.object({ address: z.string() }).passthrough(),
        })
        .passthrough(),
    ),
  })
  .passthrough();

function invalid(what: string): WalletError {
  return new WalletError(`TRON ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, TRON_NETWORK);
}

/** A "T…" address from the index's hex form (41 + 20 bytes), or the text itself when it already is one. */
function base58(addr: string): string | null {
  if (/^T[1-9A-HJ-NP-Za-km-z]{33}$/.test(addr)) return addr;
  if (/^41[0-9a-fA-F]{40}$/.test(addr)) return b58c.encode(hexToBytes(addr.toLowerCase()));
  return null;
}

async function indexGet<T>(path: string, schema: z.ZodType<T>, what: string, opts?: TronApiOptions): Promise<T> {
  const r = await withFailover(tronEndpoints(opts), (ep) => requestJson(ep, { method: 'GET', path }, opts), { networkId: TRON_NETWORK, what });
  const parsed = schema.safeParse(r);
  if (!parsed.success) throw invalid(what);
  return parsed.data;
}

function directionOf(from: string, to: string, me: string): HistoryEntry['direction'] {
  return from === me ? (to === me ? 'self' : 'sent') : 'received';
}

export async function fetchTrxHistory(address: string, limit: number, opts?: TronApiOptions): Promise<HistoryEntry[]> {
  const r = await indexGet(`/v1/accounts/${address}/transactions?limit=${limit}&only_confirmed=true`, TxListSchema, 'transactions', opts);
  const out: HistoryEntry[] = [];
  for (const tx of r.data) {
    const c = tx.raw_data.contract[0];
    if (!c || c.type !== 'TransferContract') continue;
    const v = TransferValueSchema.safeParse(c.parameter.value);
    if (!v.success) throw invalid('transactions');
    const from = base58(v.data.owner_address);
    const to = base58(v.data.to_address);
    if (!from || !to) throw invalid('transactions');
    if (from !== address && to !== address) continue;
    const amount = BigInt(v.data.amount);
    if (amount === 0n) continue;
    const result = tx.ret?.[0]?.contractRet;
    const fee = tx.ret?.[0]?.fee !== undefined ? BigInt(tx.ret[0].fee) : 0n;
    const hash = tx.txID.toLowerCase();
    out.push({
      txHash: hash,
      networkId: TRON_NETWORK,
      from,
      to,
      amount: formatRawAmount(amount, TRX_DECIMALS),
      amountRaw: amount.toString(),
      symbol: TRX_SYMBOL,
      tokenId: TRX_TOKEN_ID,
      timestamp: Math.floor(tx.block_timestamp / 1000),
      status: result === undefined || result === 'SUCCESS' ? 'confirmed' : 'failed',
      fee: formatRawAmount(fee, TRX_DECIMALS),
      blockNumber: tx.blockNumber ?? 0,
      explorerUrl: getExplorerTxUrl(TRON_NETWORK, hash),
      direction: directionOf(from, to, address),
    });
  }
  return out;
}

export async function fetchTrc20History(address: string, token: TokenRecord, limit: number, opts?: TronApiOptions): Promise<HistoryEntry[]> {
  const contract = token.contractAddress ?? '';
  const r = await indexGet(
    `/v1/accounts/${address}/transactions/trc20?limit=${limit}&only_confirmed=true&contract_address=${contract}`,
    Trc20ListSchema,
    'transactions/trc20',
    opts,
  );
  const out: HistoryEntry[] = [];
  for (const t of r.data) {
    // The index is asked for one contract; an entry of another token is not trusted as this one.
    if (base58(t.token_info.address) !== contract || (t.type !== undefined && t.type !== 'Transfer')) continue;
    const from = base58(t.from);
    const to = base58(t.to);
    if (!from || !to) throw invalid('transactions/trc20');
    if (from !== address && to !== address) continue;
    const amount = BigInt(t.value);
    // Anyone may call transferFrom for nothing between any two addresses: a zero transfer moves nothing and only
    // plants a look-alike address in the history.
    if (amount === 0n) continue;
    const hash = t.transaction_id.toLowerCase();
    out.push({
      txHash: hash,
      networkId: TRON_NETWORK,
      from,
      to,
      amount: formatRawAmount(amount, token.decimals),
      amountRaw: amount.toString(),
      symbol: token.symbol,
      tokenId: token.id,
      contractAddress: contract,
      timestamp: Math.floor(t.block_timestamp / 1000),
      status: 'confirmed',
      fee: '0',
      blockNumber: 0,
      explorerUrl: getExplorerTxUrl(TRON_NETWORK, hash),
      direction: directionOf(from, to, address),
    });
  }
  return out;
}
