import { z } from '../../core/zod';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyValue, maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { readJsonRpcError } from '../../core/broadcast/classify';
import type { FeeLevel } from '../chainAdapter';
import { parseUnitsTruncating } from '../../core/amount/amounts';
import { ProviderError, requestJson, withFailover, type HttpRequest, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import type { WalletOutput } from './utxoManager';

/*
 * The public explorer APIs of the Bitcoin family: Esplora (mempool.space,
 * blockstream.info, litecoinspace.org), Blockbook and BlockCypher. Reads try each provider
 * of the network in order (the shared failover) and take the first good
 * answer; every answer is checked against a schema before use, and an answer
 * off the schema moves on to the next provider.
 */

/** Blocks to confirmation that each fee level asks for. */
export const FEE_TARGET_BLOCKS: Record<FeeLevel, number> = { fast: 1, medium: 6, slow: 144 };

export interface AddressTotals {
  /** Confirmed and unconfirmed, in base units. */
  balance: bigint;
}

export interface TxIo {
  address: string | null;
  value: bigint;
}

export interface ApiTransaction {
  txid: string;
  confirmed: boolean;
  blockHeight: number;
  timestamp: number;
  fee: bigint;
  inputs: TxIo[];
  outputs: TxIo[];
}

export interface TxStatusAnswer {
  found: boolean;
  confirmed: boolean;
}

/** Fee rates in base units per virtual byte, as a provider estimates them. */
export type FeeRates = Record<FeeLevel, bigint>;

export interface UtxoApi {
  readonly endpoint: Endpoint;
  utxos(address: string): Promise<WalletOutput[]>;
  totals(address: string): Promise<AddressTotals>;
  feeRates(): Promise<FeeRates>;
  txStatus(txid: string): Promise<TxStatusAnswer>;
  history(address: string, limit: number): Promise<ApiTransaction[]>;
  /** A transaction's raw bytes (hex), from the providers that give them. */
  rawTransaction?(txid: string): Promise<string>;
  /** The request that hands the signed transaction (hex) to this provider. */
  broadcastRequest(hex: string): HttpRequest;
  classifyBroadcast(answer: Answer): Verdict;
}

async function getJson<T>(endpoint: Endpoint, path: string, schema: z.ZodType<T>, opts: RequestOptions): Promise<T> {
  const json = await requestJson(endpoint, { method: 'GET', path }, opts);
  const parsed = schema.safeParse(json);
  if (!parsed.success) throw new ProviderError(`${endpoint.id}: unexpected answer to GET ${path}`, 'invalid_answer', endpoint.id);
  return parsed.data;
}

/** A fee rate given as a number of base units per vbyte, rounded up to whole units. */
function ceilRate(n: number): bigint {
  if (!Number.isFinite(n) || n <= 0) return 0n;
  return BigInt(Math.ceil(n));
}

/* ---------- classification of node answers to a broadcast ---------- */

const ALREADY_KNOWN = /txn-already-known|txn-already-in-mempool|already in (the )?block ?chain|transaction already exists|already have transaction/i;
const RULES: Array<[RegExp, Extract<Verdict, { kind: 'rejected' }>['reason']]> = [
  [/min relay fee not met|mempool min fee not met|insufficient (priority|fee)|fee.*too low|feerate/i, 'fee_too_low'],
  [/missingorspent|missing[- ]inputs|inputs-missing|txn-mempool-conflict|bad-txns-spends-conflicting|conflict/i, 'nonce_conflict'],
  [/\bdust\b/i, 'below_minimum'],
  [/in-belowout|insufficient funds/i, 'insufficient_funds'],
  [/script-verify-flag|signature|sig-/i, 'bad_signature'],
  [/decode failed|bad-txns|non-final|version|scriptpubkey|tx-size|too-long-mempool-chain|invalid/i, 'malformed'],
];

export function classifyNodeMessage(message: string): Verdict {
  if (ALREADY_KNOWN.test(message)) return { kind: 'already_known' };
  for (const [pattern, reason] of RULES) if (pattern.test(message)) return { kind: 'rejected', reason, nodeMessage: message };
  return { kind: 'unrecognized', nodeMessage: message };
}

const TXID = /^[0-9a-fA-F]{64}$/;

/* ---------- Esplora ---------- */

const esploraUtxoSchema = z.array(
  z.object({
    txid: z.string().regex(TXID),
    vout: z.number().int().nonnegative(),
    value: z.number().int().nonnegative(),
    status: z.object({ confirmed: z.boolean(), block_height: z.number().optional() }).optional(),
  }),
);
const statsSchema = z.object({ funded_txo_sum: z.number(), spent_txo_sum: z.number() });
const esploraAddressSchema = z.object({ chain_stats: statsSchema, mempool_stats: statsSchema });
const esploraFeesSchema = z.record(z.string(), z.number());
const esploraStatusSchema = z.object({ confirmed: z.boolean(), block_height: z.number().optional() });
const esploraTxSchema = z.object({
  txid: z.string(),
  fee: z.number().optional(),
  status: z.object({ confirmed: z.boolean(), block_height: z.number().optional(), block_time: z.number().optional() }),
  vin: z.array(z.object({ prevout: z.object({ scriptpubkey_address: z.string().optional(), value: z.number() }).nullable().optional() })),
  vout: z.array(z.object({ scriptpubkey_address: z.string().optional(), value: z.number() })),
});

export class EsploraApi implements UtxoApi {
  constructor(
    readonly endpoint: Endpoint,
    private readonly opts: RequestOptions,
  ) {}

  private get<T>(path: string, schema: z.ZodType<T>): Promise<T> {
    return getJson(this.endpoint, path, schema, this.opts);
  }

  async utxos(address: string): Promise<WalletOutput[]> {
    return this.get(`/address/${encodeURIComponent(address)}/utxo`, esploraUtxoSchema);
  }

  async totals(address: string): Promise<AddressTotals> {
    const a = await this.get(`/address/${encodeURIComponent(address)}`, esploraAddressSchema);
    const sum = (s: z.infer<typeof statsSchema>) => BigInt(s.funded_txo_sum) - BigInt(s.spent_txo_sum);
    return { balance: sum(a.chain_stats) + sum(a.mempool_stats) };
  }

  async feeRates(): Promise<FeeRates> {
    const table = await this.get('/fee-estimates', esploraFeesSchema);
    const targets = Object.keys(table)
      .map(Number)
      .filter((n) => Number.isInteger(n) && n > 0)
      .sort((a, b) => a - b);
    if (targets.length === 0) throw new ProviderError(`${this.endpoint.id}: no fee estimates`, 'invalid_answer', this.endpoint.id);
    // The estimate of the largest target not beyond the level's, else the nearest one.
    const at = (blocks: number) => {
      const t = [...targets].reverse().find((n) => n <= blocks) ?? targets[0];
      return ceilRate(table[String(t)] ?? 0);
    };
    return { fast: at(FEE_TARGET_BLOCKS.fast), medium: at(FEE_TARGET_BLOCKS.medium), slow: at(FEE_TARGET_BLOCKS.slow) };
  }

  async txStatus(txid: string): Promise<TxStatusAnswer> {
    try {
      const s = await this.get(`/tx/${txid}/status`, esploraStatusSchema);
      return { found: true, confirmed: s.confirmed };
    } catch (e) {
      if (e instanceof ProviderError && e.status === 404) return { found: false, confirmed: false };
      throw e;
    }
  }

  async history(address: string, limit: number): Promise<ApiTransaction[]> {
    const txs = await this.get(`/address/${encodeURIComponent(address)}/txs`, z.array(esploraTxSchema));
    return txs.slice(0, limit).map((t) => ({
      txid: t.txid,
      confirmed: t.status.confirmed,
      blockHeight: t.status.block_height ?? 0,
      timestamp: t.status.block_time ?? 0,
      fee: BigInt(t.fee ?? 0),
      inputs: t.vin.map((i) => ({ address: i.prevout?.scriptpubkey_address ?? null, value: BigInt(i.prevout?.value ?? 0) })),
      outputs: t.vout.map((o) => ({ address: o.scriptpubkey_address ?? null, value: BigInt(o.value) })),
    }));
  }

  broadcastRequest(hex: string): HttpRequest {
    return { method: 'POST', path: '/tx', body: hex, headers: { 'content-type': 'text/plain' } };
  }

  /** Esplora answers the transaction id as plain text, or a 400 with the node's refusal. */
  classifyBroadcast(a: Answer): Verdict {
    const body = a.bodyText.trim();
    if (a.status >= 200 && a.status < 300) {
      return TXID.test(body) ? { kind: 'accepted', txHash: body.toLowerCase() } : { kind: 'ambiguous', detail: `HTTP ${a.status} without a transaction id` };
    }
    if (a.status >= 400 && a.status < 500) return classifyNodeMessage(body);
    return { kind: 'ambiguous', detail: `HTTP ${a.status}` };
  }
}

/* ---------- Blockbook ---------- */

const amountText = z.string().regex(/^\d+$/);
const blockbookUtxoSchema = z.array(
  z.object({
    txid: z.string().regex(TXID),
    vout: z.number().int().nonnegative(),
    value: amountText,
    height: z.number().optional(),
    confirmations: z.number(),
  }),
);
const blockbookAddressSchema = z.object({ balance: amountText, unconfirmedBalance: z.string().regex(/^-?\d+$/) });
const blockbookFeeSchema = z.object({ result: z.string() });
const blockbookTxSchema = z.object({
  txid: z.string(),
  blockHeight: z.number().optional(),
  blockTime: z.number().optional(),
  confirmations: z.number(),
  fees: amountText.optional(),
  vin: z.array(z.object({ addresses: z.array(z.string()).optional(), value: amountText.optional() })),
  vout: z.array(z.object({ addresses: z.array(z.string()).optional(), value: amountText.optional() })),
});
const blockbookTxsSchema = z.object({ transactions: z.array(blockbookTxSchema).optional() });

const BlockbookAnswer = objectOf({ result: maybeString, error: anyValue });

function blockbookError(json: unknown): string | null {
  const { error } = readFields(BlockbookAnswer, json);
  if (typeof error === 'string') return error;
  const message = readJsonRpcError(json)?.message;
  return typeof message === 'string' ? message : null;
}

/** An answer that carries a transaction's raw bytes as hex. */
const rawHexSchema = z.object({ hex: z.string().regex(/^(?:[0-9a-fA-F]{2})+$/) });

export class BlockbookApi implements UtxoApi {
  constructor(
    readonly endpoint: Endpoint,
    private readonly opts: RequestOptions,
  ) {}

  private get<T>(path: string, schema: z.ZodType<T>): Promise<T> {
    return getJson(this.endpoint, `/api/v2${path}`, schema, this.opts);
  }

  async rawTransaction(txid: string): Promise<string> {
    return (await this.get(`/tx/${encodeURIComponent(txid)}`, rawHexSchema)).hex;
  }

  async utxos(address: string): Promise<WalletOutput[]> {
    const list = await this.get(`/utxo/${encodeURIComponent(address)}`, blockbookUtxoSchema);
    return list.map((u) => {
      const value = Number(u.value);
      if (!Number.isSafeInteger(value)) throw new Error(`an output of ${u.value} base units is too large to handle`);
      const status: WalletOutput['status'] = { confirmed: u.confirmations > 0 };
      if (u.height !== undefined && u.height > 0) status.block_height = u.height;
      return { txid: u.txid, vout: u.vout, value, status };
    });
  }

  async totals(address: string): Promise<AddressTotals> {
    const a = await this.get(`/address/${encodeURIComponent(address)}?details=basic`, blockbookAddressSchema);
    return { balance: BigInt(a.balance) + BigInt(a.unconfirmedBalance) };
  }

  async feeRates(): Promise<FeeRates> {
    const perKb = async (blocks: number) => {
      const r = await this.get(`/estimatefee/${blocks}`, blockbookFeeSchema);
      const units = parseUnitsTruncating(r.result, 8);
      if (units === null || units <= 0n) return 0n;
      return (units + 999n) / 1000n;
    };
    const [fast, medium, slow] = await Promise.all([perKb(FEE_TARGET_BLOCKS.fast), perKb(FEE_TARGET_BLOCKS.medium), perKb(FEE_TARGET_BLOCKS.slow)]);
    return { fast, medium, slow };
  }

  async txStatus(txid: string): Promise<TxStatusAnswer> {
    try {
      const t = await this.get(`/tx/${txid}`, blockbookTxSchema);
      return { found: true, confirmed: t.confirmations > 0 };
    } catch (e) {
      if (e instanceof ProviderError && (e.status === 404 || (e.status === 400 && /not found/i.test(e.message)))) {
        return { found: false, confirmed: false };
      }
      throw e;
    }
  }

  async history(address: string, limit: number): Promise<ApiTransaction[]> {
    const page = Math.max(1, Math.min(limit, 1000));
    const r = await this.get(`/address/${encodeURIComponent(address)}?details=txs&pageSize=${page}`, blockbookTxsSchema);
    return (r.transactions ?? []).slice(0, limit).map((t) => ({
      txid: t.txid,
      confirmed: t.confirmations > 0,
      blockHeight: t.blockHeight && t.blockHeight > 0 ? t.blockHeight : 0,
      timestamp: t.blockTime ?? 0,
      fee: BigInt(t.fees ?? '0'),
      inputs: t.vin.map((i) => ({ address: i.addresses?.[0] ?? null, value: BigInt(i.value ?? '0') })),
      outputs: t.vout.map((o) => ({ address: o.addresses?.[0] ?? null, value: BigInt(o.value ?? '0') })),
    }));
  }

  broadcastRequest(hex: string): HttpRequest {
    return { method: 'POST', path: '/api/v2/sendtx/', body: hex, headers: { 'content-type': 'text/plain' } };
  }

  /** Blockbook answers {"result": txid}, or {"error": {"message"}} (older servers: {"error": text}). */
  classifyBroadcast(a: Answer): Verdict {
    const error = blockbookError(a.json);
    if (error !== null) return classifyNodeMessage(error);
    const { result } = readFields(BlockbookAnswer, a.json);
    if (a.status >= 200 && a.status < 300 && result !== undefined && TXID.test(result)) {
      return { kind: 'accepted', txHash: result.toLowerCase() };
    }
    if (a.status >= 400 && a.status < 500) return { kind: 'unrecognized', nodeMessage: a.bodyText.slice(0, 300) };
    return { kind: 'ambiguous', detail: `HTTP ${a.status} without a transaction id` };
  }
}

/* ---------- BlockCypher ---------- */

const safeAmount = z
  .number()
  .int()
  .nonnegative()
  .refine((n) => Number.isSafeInteger(n), 'amount too large');
const cypherRef = z.object({
  tx_hash: z.string().regex(TXID),
  tx_output_n: z.number().int(),
  value: safeAmount,
  block_height: z.number().optional(),
  confirmations: z.number().optional(),
  spent: z.boolean().optional(),
});
const cypherAddressSchema = z.object({ txrefs: z.array(cypherRef).optional(), unconfirmed_txrefs: z.array(cypherRef).optional() });
const cypherBalanceSchema = z.object({ final_balance: z.number() });
const cypherChainSchema = z.object({ high_fee_per_kb: z.number(), medium_fee_per_kb: z.number(), low_fee_per_kb: z.number() });
const cypherTxSchema = z.object({
  hash: z.string(),
  block_height: z.number().optional(),
  confirmations: z.number().optional(),
  confirmed: z.string().optional(),
  fees: z.number().optional(),
  inputs: z.array(z.object({ addresses: z.array(z.string()).nullable().optional(), output_value: z.number().optional() })).optional(),
  outputs: z.array(z.object({ addresses: z.array(z.string()).nullable().optional(), value: z.number() })).optional(),
});

const BlockCypherAnswer = objectOf({ error: maybeString, tx: maybe(objectOf({ hash: maybeString })) });

export class BlockCypherApi implements UtxoApi {
  constructor(
    readonly endpoint: Endpoint,
    private readonly opts: RequestOptions,
  ) {}

  private get<T>(path: string, schema: z.ZodType<T>): Promise<T> {
    return getJson(this.endpoint, path, schema, this.opts);
  }

  async rawTransaction(txid: string): Promise<string> {
    return (await this.get(`/txs/${encodeURIComponent(txid)}?includeHex=true&limit=1`, rawHexSchema)).hex;
  }

  async utxos(address: string): Promise<WalletOutput[]> {
    const a = await this.get(`/addrs/${encodeURIComponent(address)}?unspentOnly=true&limit=2000`, cypherAddressSchema);
    const refs = [...(a.txrefs ?? []), ...(a.unconfirmed_txrefs ?? [])].filter((r) => r.tx_output_n >= 0 && r.spent !== true);
    return refs.map((r) => {
      const confirmed = (r.confirmations ?? 0) > 0;
      const status: WalletOutput['status'] = { confirmed };
      if (confirmed && r.block_height !== undefined && r.block_height > 0) status.block_height = r.block_height;
      return { txid: r.tx_hash, vout: r.tx_output_n, value: r.value, status };
    });
  }

  async totals(address: string): Promise<AddressTotals> {
    const b = await this.get(`/addrs/${encodeURIComponent(address)}/balance`, cypherBalanceSchema);
    return { balance: BigInt(b.final_balance) };
  }

  /** BlockCypher's three estimates, in base units a kilobyte. */
  async feeRates(): Promise<FeeRates> {
    const c = await this.get('', cypherChainSchema);
    const perByte = (perKb: number) => (ceilRate(perKb) + 999n) / 1000n;
    return { fast: perByte(c.high_fee_per_kb), medium: perByte(c.medium_fee_per_kb), slow: perByte(c.low_fee_per_kb) };
  }

  async txStatus(txid: string): Promise<TxStatusAnswer> {
    try {
      const t = await this.get(`/txs/${txid}?limit=1`, cypherTxSchema);
      return { found: true, confirmed: (t.confirmations ?? 0) > 0 };
    } catch (e) {
      if (e instanceof ProviderError && e.status === 404) return { found: false, confirmed: false };
      throw e;
    }
  }

  async history(address: string, limit: number): Promise<ApiTransaction[]> {
    const r = await this.get(
      `/addrs/${encodeURIComponent(address)}/full?limit=${Math.max(1, Math.min(limit, 50))}`,
      z.object({ txs: z.array(cypherTxSchema).optional() }),
    );
    return (r.txs ?? []).slice(0, limit).map((t) => ({
      txid: t.hash,
      confirmed: (t.confirmations ?? 0) > 0,
      blockHeight: t.block_height !== undefined && t.block_height > 0 ? t.block_height : 0,
      timestamp: t.confirmed ? Math.floor(Date.parse(t.confirmed) / 1000) || 0 : 0,
      fee: BigInt(t.fees ?? 0),
      inputs: (t.inputs ?? []).map((i) => ({ address: i.addresses?.[0] ?? null, value: BigInt(i.output_value ?? 0) })),
      outputs: (t.outputs ?? []).map((o) => ({ address: o.addresses?.[0] ?? null, value: BigInt(o.value) })),
    }));
  }

  broadcastRequest(hex: string): HttpRequest {
    return { method: 'POST', path: '/txs/push', body: JSON.stringify({ tx: hex }) };
  }

  /** BlockCypher answers 201 with {"tx": {"hash"}}, or {"error": text} with the node's refusal. */
  classifyBroadcast(a: Answer): Verdict {
    const json = readFields(BlockCypherAnswer, a.json);
    if (json.error !== undefined) return classifyNodeMessage(json.error);
    const hash = json.tx?.hash;
    if (a.status >= 200 && a.status < 300 && hash !== undefined && TXID.test(hash)) return { kind: 'accepted', txHash: hash.toLowerCase() };
    if (a.status >= 400 && a.status < 500) return { kind: 'unrecognized', nodeMessage: a.bodyText.slice(0, 300) };
    return { kind: 'ambiguous', detail: `HTTP ${a.status} without a transaction id` };
  }
}

/** The APIs of the endpoints this family can read, in failover order. */
export function apisFor(endpoints: readonly Endpoint[], opts: RequestOptions): UtxoApi[] {
  const out: UtxoApi[] = [];
  for (const e of endpoints) {
    if (e.kind === 'esplora') out.push(new EsploraApi(e, opts));
    else if (e.kind === 'blockbook') out.push(new BlockbookApi(e, opts));
    else if (e.kind === 'blockcypher') out.push(new BlockCypherApi(e, opts));
  }
  return out;
}

/** The first provider's good answer, through the shared failover. */
export function firstAnswer<T>(networkId: string, apis: readonly UtxoApi[], what: string, read: (api: UtxoApi) => Promise<T>): Promise<T> {
  return withFailover(
    apis.map((a) => a.endpoint),
    (e) => read(apis.find((a) => a.endpoint === e) as UtxoApi),
    { networkId, what },
  );
}
