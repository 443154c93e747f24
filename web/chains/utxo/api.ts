import { z } from '../../core/zod';
import type { Answer, BroadcastProvider } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import type { FeeLevel } from '../../core/chains/chainAdapter';
import { describeProvider } from '../../core/technical/providers';
import { parseUnitsTruncating } from '../amounts';
import type { Endpoint } from '../registry';
import type { WalletOutput } from './utxoManager';

/*
 * The public explorer APIs of the Bitcoin family: Esplora (mempool.space,
 * blockstream.info, litecoinspace.org) and Blockbook. Reads try each provider
 * of the network in order and take the first good answer; every answer is
 * checked against a schema before use.
 */

export type FetchFn = typeof fetch;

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
  broadcaster(hex: string): BroadcastProvider;
}

export class HttpStatusError extends Error {
  constructor(
    readonly status: number,
    readonly body: string,
    url: string,
  ) {
    super(`HTTP ${status} from ${describeProvider(url)}`);
  }
}

async function getText(fetchFn: FetchFn, url: string): Promise<string> {
  const res = await fetchFn(url, { method: 'GET', headers: { Accept: 'application/json' } });
  const body = await res.text();
  if (!res.ok) throw new HttpStatusError(res.status, body, url);
  return body;
}

async function getJson<T>(fetchFn: FetchFn, url: string, schema: z.ZodType<T>): Promise<T> {
  const text = await getText(fetchFn, url);
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`${describeProvider(url)} answered something that is not JSON`);
  }
  const parsed = schema.safeParse(json);
  if (!parsed.success) throw new Error(`${describeProvider(url)} answered an unexpected shape`);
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
    private readonly fetchFn: () => FetchFn,
  ) {}

  private url(path: string): string {
    return `${this.endpoint.url}${path}`;
  }

  async utxos(address: string): Promise<WalletOutput[]> {
    return getJson(this.fetchFn(), this.url(`/address/${encodeURIComponent(address)}/utxo`), esploraUtxoSchema);
  }

  async totals(address: string): Promise<AddressTotals> {
    const a = await getJson(this.fetchFn(), this.url(`/address/${encodeURIComponent(address)}`), esploraAddressSchema);
    const sum = (s: z.infer<typeof statsSchema>) => BigInt(s.funded_txo_sum) - BigInt(s.spent_txo_sum);
    return { balance: sum(a.chain_stats) + sum(a.mempool_stats) };
  }

  async feeRates(): Promise<FeeRates> {
    const table = await getJson(this.fetchFn(), this.url('/fee-estimates'), esploraFeesSchema);
    const targets = Object.keys(table)
      .map(Number)
      .filter((n) => Number.isInteger(n) && n > 0)
      .sort((a, b) => a - b);
    if (targets.length === 0) throw new Error(`${describeProvider(this.endpoint.url)} gave no fee estimates`);
    // The estimate of the largest target not beyond the level's, else the nearest one.
    const at = (blocks: number) => {
      const t = [...targets].reverse().find((n) => n <= blocks) ?? targets[0];
      return ceilRate(table[String(t)] ?? 0);
    };
    return { fast: at(FEE_TARGET_BLOCKS.fast), medium: at(FEE_TARGET_BLOCKS.medium), slow: at(FEE_TARGET_BLOCKS.slow) };
  }

  async txStatus(txid: string): Promise<TxStatusAnswer> {
    try {
      const s = await getJson(this.fetchFn(), this.url(`/tx/${txid}/status`), esploraStatusSchema);
      return { found: true, confirmed: s.confirmed };
    } catch (e) {
      if (e instanceof HttpStatusError && e.status === 404) return { found: false, confirmed: false };
      throw e;
    }
  }

  async history(address: string, limit: number): Promise<ApiTransaction[]> {
    const txs = await getJson(this.fetchFn(), this.url(`/address/${encodeURIComponent(address)}/txs`), z.array(esploraTxSchema));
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

  broadcaster(hex: string): BroadcastProvider {
    const url = this.url('/tx');
    return {
      label: describeProvider(url),
      url,
      send: () => this.fetchFn()(url, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: hex }),
      classify: (a: Answer): Verdict => {
        const body = a.bodyText.trim();
        if (a.status >= 200 && a.status < 300) {
          return TXID.test(body) ? { kind: 'accepted', txHash: body.toLowerCase() } : { kind: 'ambiguous', detail: `HTTP ${a.status} without a transaction id` };
        }
        if (a.status >= 400 && a.status < 500) return classifyNodeMessage(body);
        return { kind: 'ambiguous', detail: `HTTP ${a.status}` };
      },
    };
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

function blockbookError(json: unknown): string | null {
  if (typeof json !== 'object' || json === null) return null;
  const e = (json as { error?: unknown }).error;
  if (typeof e === 'string') return e;
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return null;
}

export class BlockbookApi implements UtxoApi {
  constructor(
    readonly endpoint: Endpoint,
    private readonly fetchFn: () => FetchFn,
  ) {}

  private url(path: string): string {
    return `${this.endpoint.url}/api/v2${path}`;
  }

  async utxos(address: string): Promise<WalletOutput[]> {
    const list = await getJson(this.fetchFn(), this.url(`/utxo/${encodeURIComponent(address)}`), blockbookUtxoSchema);
    return list.map((u) => {
      const value = Number(u.value);
      if (!Number.isSafeInteger(value)) throw new Error(`an output of ${u.value} base units is too large to handle`);
      const status: WalletOutput['status'] = { confirmed: u.confirmations > 0 };
      if (u.height !== undefined && u.height > 0) status.block_height = u.height;
      return { txid: u.txid, vout: u.vout, value, status };
    });
  }

  async totals(address: string): Promise<AddressTotals> {
    const a = await getJson(this.fetchFn(), this.url(`/address/${encodeURIComponent(address)}?details=basic`), blockbookAddressSchema);
    return { balance: BigInt(a.balance) + BigInt(a.unconfirmedBalance) };
  }

  async feeRates(): Promise<FeeRates> {
    const perKb = async (blocks: number) => {
      const r = await getJson(this.fetchFn(), this.url(`/estimatefee/${blocks}`), blockbookFeeSchema);
      const units = parseUnitsTruncating(r.result, 8);
      if (units === null || units <= 0n) return 0n;
      return (units + 999n) / 1000n;
    };
    const [fast, medium, slow] = await Promise.all([
      perKb(FEE_TARGET_BLOCKS.fast),
      perKb(FEE_TARGET_BLOCKS.medium),
      perKb(FEE_TARGET_BLOCKS.slow),
    ]);
    return { fast, medium, slow };
  }

  async txStatus(txid: string): Promise<TxStatusAnswer> {
    try {
      const t = await getJson(this.fetchFn(), this.url(`/tx/${txid}`), blockbookTxSchema);
      return { found: true, confirmed: t.confirmations > 0 };
    } catch (e) {
      if (e instanceof HttpStatusError && (e.status === 404 || (e.status === 400 && /not found/i.test(e.body)))) {
        return { found: false, confirmed: false };
      }
      throw e;
    }
  }

  async history(address: string, limit: number): Promise<ApiTransaction[]> {
    const page = Math.max(1, Math.min(limit, 1000));
    const r = await getJson(
      this.fetchFn(),
      this.url(`/address/${encodeURIComponent(address)}?details=txs&pageSize=${page}`),
      blockbookTxsSchema,
    );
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

  broadcaster(hex: string): BroadcastProvider {
    const url = this.url('/sendtx/');
    return {
      label: describeProvider(url),
      url,
      send: () => this.fetchFn()(url, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: hex }),
      classify: (a: Answer): Verdict => {
        const error = blockbookError(a.json);
        if (error !== null) return classifyNodeMessage(error);
        const result = (a.json as { result?: unknown } | undefined)?.result;
        if (a.status >= 200 && a.status < 300 && typeof result === 'string' && TXID.test(result)) {
          return { kind: 'accepted', txHash: result.toLowerCase() };
        }
        if (a.status >= 400 && a.status < 500) return { kind: 'unrecognized', nodeMessage: a.bodyText.slice(0, 300) };
        return { kind: 'ambiguous', detail: `HTTP ${a.status} without a transaction id` };
      },
    };
  }
}

/** The APIs of the endpoints this family can read, in failover order. */
export function apisFor(endpoints: readonly Endpoint[], fetchFn: () => FetchFn): UtxoApi[] {
  const out: UtxoApi[] = [];
  for (const e of endpoints) {
    if (e.kind === 'esplora') out.push(new EsploraApi(e, fetchFn));
    else if (e.kind === 'blockbook') out.push(new BlockbookApi(e, fetchFn));
  }
  return out;
}

/** The first provider's good answer; every failure is kept for the message when all fail. */
export async function firstAnswer<T>(apis: readonly UtxoApi[], what: string, read: (api: UtxoApi) => Promise<T>): Promise<T> {
  if (apis.length === 0) throw new Error(`no provider is configured to read ${what}`);
  const failures: string[] = [];
  for (const api of apis) {
    try {
      return await read(api);
    } catch (e) {
      failures.push(`${describeProvider(api.endpoint.url)}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  throw new Error(`could not read ${what} (${failures.join('; ')})`);
}
