import type { HistoryEntry } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { formatRawAmount } from '../../core/amount/amounts';
import { requestJson, withFailover } from '../providers';
import { getExplorerTxUrl } from '../registry';
import { cosmosEndpoints, type CosmosApiOptions } from './api';
import { ATOM_DECIMALS, ATOM_DENOM, ATOM_SYMBOL, ATOM_TOKEN_ID, COSMOS_NETWORK, MSG_BANK_SEND_TYPE_URL } from './constants';

/*
 * An address's past ATOM transfers from the hub's transaction search
 * (/cosmos/tx/v1beta1/txs), asked twice: by transfer.recipient for what it
 * received and by message.sender for what it sent. Every answer is checked
 * against its schema; an answer that does not fit is an error, never a
 * partial history. Bank sends (MsgSend) in uatom are kept; a transaction's
 * amount is what its sends moved between the address and one counterparty.
 */

const digits = z.string().regex(/^\d+$/);
const Coin = z.object({ denom: z.string(), amount: digits }).passthrough();

const SearchSchema = z
  .object({
    tx_responses: z
      .array(
        z
          .object({
            height: digits,
            txhash: z.string().regex(/^[0-9A-Fa-f]{64}$/),
            code: z.number().int().nonnegative(),
            timestamp: z.string().refine((t) => !Number.isNaN(Date.parse(t))),
            tx: z
              .object({
                body: z.object({ messages: z.array(z.object({ '@type': z.string() }).passthrough()) }).passthrough(),
                auth_info: z
                  .object({
                    fee: z
                      .object({ amount: z.array(Coin) })
                      .passthrough()
                      .optional(),
                  })
                  .passthrough()
                  .optional(),
              })
              .passthrough(),
          })
          .passthrough(),
      )
      .nullable()
      .optional(),
  })
  .passthrough();

const MsgSendSchema = z.object({ from_address: z.string(), to_address: z.string(), amount: z.array(Coin) }).passthrough();

type SearchTx = NonNullable<z.infer<typeof SearchSchema>['tx_responses']>[number];

function invalid(): WalletError {
  return new WalletError('Cosmos Hub transactions: unexpected answer', WalletErrorCode.INVALID_RPC_RESPONSE, COSMOS_NETWORK);
}

const uatom = (coins: readonly { denom: string; amount: string }[]) => coins.reduce((s, c) => (c.denom === ATOM_DENOM ? s + BigInt(c.amount) : s), 0n);

function historyEntry(t: SearchTx, me: string): HistoryEntry | null {
  let from = '';
  let to = '';
  let amount = 0n;
  for (const m of t.tx.body.messages) {
    if (m['@type'] !== MSG_BANK_SEND_TYPE_URL) continue;
    const send = MsgSendSchema.safeParse(m);
    if (!send.success) throw invalid();
    const { from_address: f, to_address: r } = send.data;
    if (f !== me && r !== me) continue;
    const v = uatom(send.data.amount);
    if (v === 0n) continue;
    if (from === '') {
      from = f;
      to = r;
    }
    // Further sends count only when they run between the same two addresses the same way.
    if (f === from && r === to) amount += v;
  }
  if (from === '') return null;
  const hash = t.txhash.toUpperCase();
  const fee = uatom(t.tx.auth_info?.fee?.amount ?? []);
  return {
    txHash: hash,
    networkId: COSMOS_NETWORK,
    from,
    to,
    amount: formatRawAmount(amount, ATOM_DECIMALS),
    amountRaw: amount.toString(),
    symbol: ATOM_SYMBOL,
    tokenId: ATOM_TOKEN_ID,
    timestamp: Math.floor(Date.parse(t.timestamp) / 1000),
    status: t.code === 0 ? 'confirmed' : 'failed',
    fee: formatRawAmount(fee, ATOM_DECIMALS),
    blockNumber: Number(t.height),
    explorerUrl: getExplorerTxUrl(COSMOS_NETWORK, hash),
    direction: from === me ? (to === me ? 'self' : 'sent') : 'received',
  };
}

export async function fetchCosmosHistory(address: string, limit: number, opts?: CosmosApiOptions): Promise<HistoryEntry[]> {
  const search = async (query: string) => {
    const path = `/cosmos/tx/v1beta1/txs?query=${encodeURIComponent(query)}&order_by=ORDER_BY_DESC&pagination.limit=${limit}&limit=${limit}&page=1`;
    const a = await withFailover(cosmosEndpoints(opts), (ep) => requestJson(ep, { method: 'GET', path }, opts), {
      networkId: COSMOS_NETWORK,
      what: 'transactions',
    });
    const r = SearchSchema.safeParse(a);
    if (!r.success) throw invalid();
    return r.data.tx_responses ?? [];
  };
  const [received, sent] = await Promise.all([search(`transfer.recipient='${address}'`), search(`message.sender='${address}'`)]);
  const seen = new Set<string>();
  const out: HistoryEntry[] = [];
  for (const t of [...received, ...sent]) {
    const key = t.txhash.toUpperCase();
    if (seen.has(key)) continue;
    seen.add(key);
    const e = historyEntry(t, address);
    if (e) out.push(e);
  }
  return out.sort((a, b) => b.blockNumber - a.blockNumber).slice(0, limit);
}
