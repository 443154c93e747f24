import { beginCell, Cell, type Address } from '@ton/core';
import type { NetworkMode } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { endpointsOf, ProviderError, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';

/*
 * Reads of the TON network through toncenter's indexed API (v3). Every call
 * fails over across the network's toncenter providers in order; a provider
 * that answers with a definite refusal ends the read.
 */

export const TON_NETWORK = 'ton';

export interface TonApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Providers to use instead of the registry's (tests). */
  endpoints?: readonly Endpoint[];
}

function endpoints(opts: TonApiOptions | undefined): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(TON_NETWORK, ['toncenter'], opts?.mode);
}

async function tonGet(path: string, opts: TonApiOptions | undefined, what: string): Promise<unknown> {
  return withFailover(endpoints(opts), (ep) => requestJson(ep, { method: 'GET', path }, opts), { networkId: TON_NETWORK, what });
}

async function tonPost(path: string, body: unknown, opts: TonApiOptions | undefined, what: string): Promise<unknown> {
  return withFailover(endpoints(opts), (ep) => requestJson(ep, { method: 'POST', path, body: JSON.stringify(body) }, opts), { networkId: TON_NETWORK, what });
}

function parse<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) {
    throw new WalletError(`TON ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, TON_NETWORK, r.error);
  }
  return r.data;
}

const digits = z.string().regex(/^\d+$/);
const WalletInfoSchema = z.object({
  balance: digits,
  status: z.string(),
  seqno: z.number().int().nonnegative().optional().nullable(),
});
const AddressInfoSchema = z.object({ balance: digits, status: z.string() });

export interface TonAccountState {
  balance: bigint;
  /** "active", "uninit", "frozen" or "nonexist". */
  status: string;
  seqno: number;
}

/** Balance, state and seqno of a wallet; an account that is not deployed has seqno 0. */
export async function fetchWalletState(address: Address, opts?: TonApiOptions): Promise<TonAccountState> {
  const a = encodeURIComponent(address.toRawString());
  return withFailover(
    endpoints(opts),
    async (ep) => {
      let answer: unknown;
      try {
        answer = await requestJson(ep, { method: 'GET', path: `/walletInformation?address=${a}&use_v2=false` }, opts);
      } catch (e) {
        // 409: the account holds no wallet code (not deployed yet, or another contract).
        if (!(e instanceof ProviderError) || e.status !== 409) throw e;
        const info = parse(
          AddressInfoSchema,
          await requestJson(ep, { method: 'GET', path: `/addressInformation?address=${a}&use_v2=false` }, opts),
          'addressInformation',
        );
        return { balance: BigInt(info.balance), status: info.status, seqno: 0 };
      }
      const w = parse(WalletInfoSchema, answer, 'walletInformation');
      return { balance: BigInt(w.balance), status: w.status, seqno: w.status === 'active' ? (w.seqno ?? 0) : 0 };
    },
    { networkId: TON_NETWORK, what: 'walletInformation' },
  );
}

export type StackEntry = { type: 'num'; value: string } | { type: 'cell' | 'slice'; value: string };

const StackSchema = z.array(z.object({ type: z.string(), value: z.unknown() }));
const GetMethodSchema = z.object({ exit_code: z.number().int(), stack: StackSchema });

export interface GetMethodResult {
  exitCode: number;
  stack: Array<{ type: string; value: unknown }>;
}

/** Runs a get-method of a contract. */
export async function runGetMethod(address: Address, method: string, stack: StackEntry[], opts?: TonApiOptions): Promise<GetMethodResult> {
  const answer = await tonPost('/runGetMethod', { address: address.toRawString(), method, stack }, opts, method);
  const r = parse(GetMethodSchema, answer, method);
  return { exitCode: r.exit_code, stack: r.stack };
}

export function sliceEntry(address: Address): StackEntry {
  return { type: 'slice', value: beginCell().storeAddress(address).endCell().toBoc().toString('base64') };
}

/** Reads a cell or slice entry of a get-method's stack. */
export function stackCell(entry: { type: string; value: unknown } | undefined): Cell {
  if (!entry || (entry.type !== 'cell' && entry.type !== 'slice') || typeof entry.value !== 'string') {
    throw new Error('the get-method answered no cell');
  }
  return Cell.fromBase64(entry.value);
}

/** Reads a number entry ("0x…" or decimal text) of a get-method's stack. */
export function stackNum(entry: { type: string; value: unknown } | undefined): bigint {
  if (!entry || entry.type !== 'num' || typeof entry.value !== 'string') throw new Error('the get-method answered no number');
  const v = entry.value.trim();
  const neg = v.startsWith('-');
  const body = neg ? v.slice(1) : v;
  if (!/^(0x[0-9a-fA-F]+|\d+)$/.test(body)) throw new Error('the get-method answered no number');
  const n = BigInt(body);
  return neg ? -n : n;
}

const MsgSchema = z
  .object({
    source: z.string().nullable().optional(),
    destination: z.string().nullable().optional(),
    value: z.string().nullable().optional(),
  })
  .passthrough();
const TxSchema = z
  .object({
    hash: z.string(),
    lt: z.string(),
    now: z.number(),
    total_fees: z.string().optional(),
    in_msg: MsgSchema.nullable().optional(),
    out_msgs: z.array(MsgSchema).optional(),
    description: z
      .object({
        aborted: z.boolean().optional(),
        compute_ph: z.object({ success: z.boolean().optional(), exit_code: z.number().optional(), skipped: z.boolean().optional() }).passthrough().optional(),
        action: z
          .object({
            success: z.boolean().optional(),
            result_code: z.number().optional(),
            tot_actions: z.number().optional(),
            skipped_actions: z.number().optional(),
            msgs_created: z.number().optional(),
          })
          .passthrough()
          .optional(),
      })
      .passthrough()
      .optional(),
  })
  .passthrough();
const TxListSchema = z.object({ transactions: z.array(TxSchema) }).passthrough();
export type TonTx = z.infer<typeof TxSchema>;

export async function fetchTransactions(address: Address, limit: number, opts?: TonApiOptions): Promise<TonTx[]> {
  const a = encodeURIComponent(address.toRawString());
  const answer = await tonGet(`/transactions?account=${a}&limit=${limit}&offset=0&sort=desc`, opts, 'transactions');
  return parse(TxListSchema, answer, 'transactions').transactions;
}

/** The transactions an (external) message caused, by the message's hash. */
export async function fetchTransactionsByMessage(msgHashHex: string, opts?: TonApiOptions): Promise<TonTx[]> {
  const h = encodeURIComponent(Buffer.from(msgHashHex, 'hex').toString('base64'));
  const answer = await tonGet(`/transactionsByMessage?msg_hash=${h}&direction=in&limit=10&offset=0`, opts, 'transactionsByMessage');
  return parse(TxListSchema, answer, 'transactionsByMessage').transactions;
}

/** A provider failure as the reason text of a WalletError (the first line only). */
export function failureReason(e: unknown): string {
  if (e instanceof ProviderError || e instanceof Error) return sanitizeTechnicalLine(e.message);
  return sanitizeTechnicalLine(String(e));
}

/** The providers a broadcast goes to. */
export function broadcastEndpoints(opts?: TonApiOptions): readonly Endpoint[] {
  return endpoints(opts);
}
