import type { NetworkMode } from '../chainAdapter';
import { anyValue, maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { parseUnitsTruncating } from '../../core/amount/amounts';
import { endpointsOf, ProviderError, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { DEFAULT_BASE_FEE_STROOPS, DEFAULT_BASE_RESERVE_STROOPS, STELLAR_NETWORK, XLM_DECIMALS } from './constants';

/*
 * Reads of Horizon, Stellar's REST API, with failover across the network's
 * Horizon hosts. A 404 is Horizon's "no such resource" and is final.
 */

export interface HorizonOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Hosts to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function horizonEndpoints(opts?: HorizonOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(STELLAR_NETWORK, ['horizon'], opts?.mode);
}

const NOT_FOUND = Symbol('not found');
const HorizonRecord = z.looseObject({});

/** A page of records ("_embedded.records"); the records as sent. */
export const HorizonPage = objectOf({ _embedded: maybe(objectOf({ records: maybe(z.array(z.unknown())) })) });

/** A GET across the Horizon hosts; null when Horizon answers 404. */
export async function horizonGet(path: string, what: string, opts?: HorizonOptions): Promise<Record<string, unknown> | null> {
  const r = await withFailover(
    horizonEndpoints(opts),
    async (ep) => {
      try {
        return await requestJson(ep, { method: 'GET', path }, opts);
      } catch (e) {
        if (e instanceof ProviderError && e.status === 404) return NOT_FOUND;
        throw e;
      }
    },
    { networkId: STELLAR_NETWORK, what },
  );
  if (r === NOT_FOUND) return null;
  const record = HorizonRecord.safeParse(r);
  if (!record.success) throw invalid(what);
  return record.data;
}

function invalid(what: string): WalletError {
  return new WalletError(`Horizon ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, STELLAR_NETWORK);
}

function stroopsOf(v: unknown, what: string): bigint {
  if (typeof v !== 'string') throw invalid(what);
  const n = parseUnitsTruncating(v, XLM_DECIMALS);
  if (n === null || n < 0n) throw invalid(what);
  return n;
}

function intOf(v: unknown, what: string): bigint {
  if (typeof v === 'string' && /^\d+$/.test(v)) return BigInt(v);
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return BigInt(v);
  if (v === undefined) return 0n;
  throw invalid(what);
}

export interface StellarAccount {
  sequence: bigint;
  /** The native balance, in stroops. */
  balance: bigint;
  /** XLM promised to open offers, which cannot be sent. */
  sellingLiabilities: bigint;
  /** The count of base reserves the account must keep: 2, its subentries and sponsorships. */
  reserveUnits: bigint;
}

const Account = objectOf({
  balances: maybe(z.array(z.unknown())),
  sequence: maybeString,
  subentry_count: anyValue,
  num_sponsoring: anyValue,
  num_sponsored: anyValue,
});
const Balance = objectOf({ asset_type: anyValue, balance: anyValue, selling_liabilities: anyValue });

/** The account, or null when it does not exist (it has never been funded). */
export async function fetchStellarAccount(address: string, opts?: HorizonOptions): Promise<StellarAccount | null> {
  const found = await horizonGet(`/accounts/${encodeURIComponent(address)}`, 'account', opts);
  if (!found) return null;
  const a = readFields(Account, found);
  const native = a.balances?.map((b) => readFields(Balance, b)).find((b) => b.asset_type === 'native');
  if (!native || a.sequence === undefined || !/^\d+$/.test(a.sequence)) throw invalid('account');
  const units = 2n + intOf(a.subentry_count, 'account') + intOf(a.num_sponsoring, 'account') - intOf(a.num_sponsored, 'account');
  return {
    sequence: BigInt(a.sequence),
    balance: stroopsOf(native.balance, 'account'),
    sellingLiabilities: native.selling_liabilities === undefined ? 0n : stroopsOf(native.selling_liabilities, 'account'),
    reserveUnits: units > 0n ? units : 0n,
  };
}

export interface StellarLedger {
  baseReserve: bigint;
  baseFee: bigint;
}

const Ledger = objectOf({ base_reserve_in_stroops: anyValue, base_fee_in_stroops: anyValue });

/** The latest ledger's base reserve and base fee, in stroops. */
export async function fetchLedger(opts?: HorizonOptions): Promise<StellarLedger> {
  const r = await horizonGet('/ledgers?order=desc&limit=1', 'ledgers', opts);
  const first = readFields(HorizonPage, r)._embedded?.records?.[0];
  if (!first) throw invalid('ledgers');
  const l = readFields(Ledger, first);
  return {
    baseReserve: l.base_reserve_in_stroops === undefined ? DEFAULT_BASE_RESERVE_STROOPS : intOf(l.base_reserve_in_stroops, 'ledgers'),
    baseFee: l.base_fee_in_stroops === undefined ? DEFAULT_BASE_FEE_STROOPS : intOf(l.base_fee_in_stroops, 'ledgers'),
  };
}

export interface StellarFees {
  base: bigint;
  p50: bigint;
  p90: bigint;
}

const Charged = objectOf({ p50: anyValue, p90: anyValue });

/** The fees recently charged per operation, from "/fee_stats" (stroops). */
export async function fetchFeeStats(opts?: HorizonOptions): Promise<StellarFees> {
  const r = await horizonGet('/fee_stats', 'fee_stats', opts);
  if (!r || !r.fee_charged) throw invalid('fee_stats');
  const charged = readFields(Charged, r.fee_charged);
  const base = intOf(r.last_ledger_base_fee ?? String(DEFAULT_BASE_FEE_STROOPS), 'fee_stats');
  const atLeastBase = (v: bigint) => (v > base ? v : base);
  return { base, p50: atLeastBase(intOf(charged.p50, 'fee_stats')), p90: atLeastBase(intOf(charged.p90, 'fee_stats')) };
}
