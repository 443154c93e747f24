import type { HistoryEntry } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { formatRawAmount } from '../../core/amount/amounts';
import { requestJson, withFailover } from '../providers';
import { getExplorerTxUrl } from '../registry';
import { ADA_DECIMALS, ADA_SYMBOL, ADA_TOKEN_ID, CARDANO_NETWORK } from './constants';
import { koiosEndpoints, type KoiosOptions } from './koios';

/*
 * An address's past ADA transfers from Koios: /address_txs lists the
 * transactions that touched the address (newest first), /tx_info gives their
 * inputs and outputs. A transaction that spends the address's outputs is a
 * send of what went to other addresses; one that only pays the address is a
 * receipt of what it was paid. Every answer is checked against its schema; an
 * answer that does not fit is an error, never a partial history.
 */

/** Koios' public tier takes request bodies of up to 1 kB: ten hashes fit with room to spare. */
const TX_INFO_BATCH = 10;
const MAX_LIMIT = 50;

const hash = z.string().regex(/^[0-9a-f]{64}$/);
const lovelace = z.string().regex(/^\d+$/);

const AddressTxsSchema = z.array(z.object({ tx_hash: hash, block_height: z.number().int().nonnegative().nullable().optional() }).passthrough());

const Utxo = z
  .object({
    payment_addr: z.object({ bech32: z.string().min(1) }).passthrough(),
    value: lovelace,
  })
  .passthrough();

const TxInfoSchema = z.array(
  z
    .object({
      tx_hash: hash,
      block_height: z.number().int().nonnegative().nullable(),
      tx_timestamp: z.number().int().nonnegative(),
      fee: lovelace,
      inputs: z.array(Utxo),
      outputs: z.array(Utxo),
    })
    .passthrough(),
);

type TxInfo = z.infer<typeof TxInfoSchema>[number];

function invalid(what: string): WalletError {
  return new WalletError(`Koios ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, CARDANO_NETWORK);
}

async function post<T>(path: string, body: unknown, schema: z.ZodType<T>, what: string, opts?: KoiosOptions): Promise<T> {
  const req = { method: 'POST' as const, path, body: JSON.stringify(body) };
  const answer = await withFailover(koiosEndpoints(opts), (ep) => requestJson(ep, req, opts), { networkId: CARDANO_NETWORK, what });
  const r = schema.safeParse(answer);
  if (!r.success) throw invalid(what);
  return r.data;
}

const ada = (v: bigint) => formatRawAmount(v, ADA_DECIMALS);

function historyEntry(t: TxInfo, me: string): HistoryEntry | null {
  const spent = t.inputs.filter((u) => u.payment_addr.bech32 === me).reduce((s, u) => s + BigInt(u.value), 0n);
  const paidToMe = t.outputs.filter((u) => u.payment_addr.bech32 === me).reduce((s, u) => s + BigInt(u.value), 0n);
  const others = t.outputs.filter((u) => u.payment_addr.bech32 !== me);
  let from: string;
  let to: string;
  let amount: bigint;
  let direction: HistoryEntry['direction'];
  if (spent > 0n) {
    from = me;
    amount = others.reduce((s, u) => s + BigInt(u.value), 0n);
    direction = others.length === 0 ? 'self' : 'sent';
    to = others[0]?.payment_addr.bech32 ?? me;
    if (direction === 'self') amount = paidToMe;
  } else {
    if (paidToMe === 0n) return null;
    from = t.inputs[0]?.payment_addr.bech32 ?? '';
    to = me;
    amount = paidToMe;
    direction = 'received';
  }
  const fee = BigInt(t.fee);
  return {
    txHash: t.tx_hash,
    networkId: CARDANO_NETWORK,
    from,
    to,
    amount: ada(amount),
    amountRaw: amount.toString(),
    symbol: ADA_SYMBOL,
    tokenId: ADA_TOKEN_ID,
    timestamp: t.tx_timestamp,
    status: t.block_height === null ? 'pending' : 'confirmed',
    fee: ada(fee),
    blockNumber: t.block_height ?? 0,
    explorerUrl: getExplorerTxUrl(CARDANO_NETWORK, t.tx_hash),
    direction,
  };
}

export async function fetchCardanoHistory(address: string, limit: number, opts?: KoiosOptions): Promise<HistoryEntry[]> {
  const n = Math.max(1, Math.min(MAX_LIMIT, Math.floor(limit)));
  const listed = await post(`/address_txs?order=block_height.desc&limit=${n}`, { _addresses: [address] }, AddressTxsSchema, 'address_txs', opts);
  const hashes = [...new Set(listed.map((t) => t.tx_hash))].slice(0, n);
  const batches: string[][] = [];
  for (let i = 0; i < hashes.length; i += TX_INFO_BATCH) batches.push(hashes.slice(i, i + TX_INFO_BATCH));
  const infos = await Promise.all(batches.map((b) => post('/tx_info', { _tx_hashes: b, _inputs: true }, TxInfoSchema, 'tx_info', opts)));
  // Only the transactions asked for count; an answer's extra rows are ignored.
  const byHash = new Map<string, TxInfo>();
  for (const t of infos.flat()) if (hashes.includes(t.tx_hash)) byHash.set(t.tx_hash, t);
  const out: HistoryEntry[] = [];
  for (const h of hashes) {
    const t = byHash.get(h);
    const e = t ? historyEntry(t, address) : null;
    if (e) out.push(e);
  }
  return out.sort((a, b) => b.timestamp - a.timestamp || b.blockNumber - a.blockNumber);
}
