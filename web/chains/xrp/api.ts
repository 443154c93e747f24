import type { NetworkMode } from '../chainAdapter';
import { anyNumber, anyValue, maybe, maybeNumber, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { endpointsOf, ProviderError, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { DEFAULT_RESERVE_BASE_DROPS, DEFAULT_RESERVE_INC_DROPS, XRP_NETWORK } from './constants';

/*
 * Reads of rippled's JSON-RPC interface ({"method", "params": [{...}]}, the
 * answer's "result" carrying "status": "success" or an "error" name), with
 * failover across the network's public servers.
 */

export interface XrpApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Servers to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

/** Error names that say the server, not the request, is at fault: another server may answer. */
const SERVER_SIDE_ERRORS = new Set([
  'tooBusy',
  'noNetwork',
  'noCurrent',
  'noClosed',
  'notReady',
  'slowDown',
  'notSynced',
  'internal',
  'amendmentBlocked',
  'failedToForward',
]);

/** An authoritative error answer of rippled (such as "actNotFound" or "txnNotFound"). */
export class XrplError extends Error {
  override readonly name = 'XrplError';
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(message);
  }
}

export function xrpEndpoints(opts?: XrpApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(XRP_NETWORK, ['xrpl-rpc'], opts?.mode);
}

const XrplAnswer = z.looseObject({ result: z.looseObject({}) });

/** Reads one rippled answer: its "result" object, an XrplError for an authoritative error, else a ProviderError. */
export function readXrplResult(json: unknown, method: string, endpointId: string): Record<string, unknown> {
  const answer = XrplAnswer.safeParse(json);
  if (!answer.success) throw new ProviderError(`${endpointId}: ${method} answer has no result`, 'invalid_answer', endpointId);
  const r = answer.data.result;
  if (r.status === 'error' || typeof r.error === 'string') {
    const name = typeof r.error === 'string' ? r.error : 'unknown';
    const text = sanitizeTechnicalLine(typeof r.error_message === 'string' && r.error_message !== '' ? r.error_message : name);
    if (SERVER_SIDE_ERRORS.has(name)) throw new ProviderError(`${endpointId}: ${method} error ${name}: ${text}`, 'rpc', endpointId);
    throw new XrplError(name, `${method}: ${text}`);
  }
  return r;
}

/** One rippled method call with failover across the servers. */
export function xrplCall(method: string, params: Record<string, unknown>, opts?: XrpApiOptions): Promise<Record<string, unknown>> {
  const body = JSON.stringify({ method, params: [params] });
  return withFailover(xrpEndpoints(opts), async (ep) => readXrplResult(await requestJson(ep, { method: 'POST', path: '', body }, opts), method, ep.id), {
    networkId: XRP_NETWORK,
    what: method,
  });
}

function invalid(what: string): WalletError {
  return new WalletError(`XRP Ledger ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, XRP_NETWORK);
}

function drops(v: unknown, what: string): bigint {
  if (typeof v === 'string' && /^\d+$/.test(v)) return BigInt(v);
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return BigInt(v);
  throw invalid(what);
}

export interface XrpAccount {
  balance: bigint;
  sequence: number;
  ownerCount: number;
  flags: number;
}

const AccountData = objectOf({
  Sequence: z.number().refine(Number.isSafeInteger),
  OwnerCount: maybeNumber,
  Flags: maybeNumber,
  Balance: anyValue,
});

/** The validated state of an account, or null when the ledger holds no such account. */
export async function fetchAccount(address: string, opts?: XrpApiOptions): Promise<XrpAccount | null> {
  let r: Record<string, unknown>;
  try {
    r = await xrplCall('account_info', { account: address, ledger_index: 'validated' }, opts);
  } catch (e) {
    if (e instanceof XrplError && e.error === 'actNotFound') return null;
    throw e;
  }
  const account = AccountData.safeParse(r.account_data);
  if (!account.success) throw invalid('account_info');
  const a = account.data;
  return { balance: drops(a.Balance, 'account_info'), sequence: a.Sequence, ownerCount: a.OwnerCount ?? 0, flags: a.Flags ?? 0 };
}

export interface XrpLedgerState {
  reserveBase: bigint;
  reserveInc: bigint;
  /** The latest validated ledger's index. */
  ledgerIndex: number;
  /** The server's current base fee, in drops. */
  baseFee: bigint;
}

const ServerState = objectOf({
  state: maybe(
    objectOf({
      validated_ledger: maybe(z.looseObject({ seq: anyNumber, reserve_base: anyValue, reserve_inc: anyValue, base_fee: anyValue })),
    }),
  ),
});

/** Reserves, base fee and ledger index from "server_state" (figures in drops). */
export async function fetchLedgerState(opts?: XrpApiOptions): Promise<XrpLedgerState> {
  const r = await xrplCall('server_state', {}, opts);
  const ledger = readFields(ServerState, r).state?.validated_ledger;
  if (!ledger) throw invalid('server_state');
  const reserveBase = ledger.reserve_base === undefined ? DEFAULT_RESERVE_BASE_DROPS : drops(ledger.reserve_base, 'server_state');
  const reserveInc = ledger.reserve_inc === undefined ? DEFAULT_RESERVE_INC_DROPS : drops(ledger.reserve_inc, 'server_state');
  const baseFee = ledger.base_fee === undefined ? 10n : drops(ledger.base_fee, 'server_state');
  return { reserveBase, reserveInc, ledgerIndex: ledger.seq, baseFee };
}

export interface XrpFees {
  minimum: bigint;
  openLedger: bigint;
  median: bigint;
}

const FeeDrops = objectOf({ minimum_fee: anyValue, open_ledger_fee: anyValue, median_fee: anyValue });

/** The server's fee levels from "fee" (drops). */
export async function fetchFees(opts?: XrpApiOptions): Promise<XrpFees> {
  const r = await xrplCall('fee', {}, opts);
  const fee = FeeDrops.safeParse(r.drops);
  if (!fee.success) throw invalid('fee');
  const d = fee.data;
  return { minimum: drops(d.minimum_fee, 'fee'), openLedger: drops(d.open_ledger_fee, 'fee'), median: drops(d.median_fee, 'fee') };
}
