import type { NetworkMode } from '../chainAdapter';
import { maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { base64 } from '@scure/base';
import { MAX_DECIMALS } from '../../core/amount/amounts';
import { z } from '../../core/zod';
import { endpointsOf, jsonRpcCall, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { SUI_COIN_PAGES, SUI_COIN_TYPE, SUI_NETWORK } from './constants';

/* Reads of a Sui fullnode's JSON-RPC API, with failover across the network's providers. */

export interface SuiApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Providers to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function suiEndpoints(opts?: SuiApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(SUI_NETWORK, ['sui-rpc'], opts?.mode);
}

function call(method: string, params: unknown, opts?: SuiApiOptions): Promise<unknown> {
  return withFailover(suiEndpoints(opts), (ep) => jsonRpcCall(ep, method, params, opts), { networkId: SUI_NETWORK, what: method });
}

function parse<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw new WalletError(`Sui ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, SUI_NETWORK, r.error);
  return r.data;
}

const digits = z.string().regex(/^\d+$/);

/** The owner's SUI in MIST, over all its coins. */
export async function fetchSuiBalance(owner: string, opts?: SuiApiOptions): Promise<bigint> {
  const r = parse(
    z.object({ coinType: z.string(), totalBalance: digits }).passthrough(),
    await call('suix_getBalance', [owner, SUI_COIN_TYPE], opts),
    'suix_getBalance',
  );
  return BigInt(r.totalBalance);
}

/** The owner's balance of one coin type (a token of the registry), base units, over all its coins. */
export async function fetchSuiCoinBalance(owner: string, coinType: string, opts?: SuiApiOptions): Promise<bigint> {
  const r = parse(
    z.object({ coinType: z.string(), totalBalance: digits }).passthrough(),
    await call('suix_getBalance', [owner, coinType], opts),
    'suix_getBalance',
  );
  if (r.coinType !== coinType) throw new WalletError('Sui suix_getBalance: the answer is for another coin', WalletErrorCode.INVALID_RPC_RESPONSE, SUI_NETWORK);
  return BigInt(r.totalBalance);
}

/**
 * A coin type's decimals from its metadata on the chain (suix_getCoinMetadata);
 * a coin type without metadata, or with more decimals than an amount can
 * carry, is refused as INVALID_RPC_RESPONSE.
 */
export async function fetchSuiCoinDecimals(coinType: string, opts?: SuiApiOptions): Promise<number> {
  const r = parse(
    z.object({ decimals: z.number().int().nonnegative() }).passthrough().nullable(),
    await call('suix_getCoinMetadata', [coinType], opts),
    'suix_getCoinMetadata',
  );
  if (r === null || r.decimals > MAX_DECIMALS) {
    throw new WalletError('Sui suix_getCoinMetadata: the coin type gives no readable decimals', WalletErrorCode.INVALID_RPC_RESPONSE, SUI_NETWORK);
  }
  return r.decimals;
}

export async function fetchSuiGasPrice(opts?: SuiApiOptions): Promise<bigint> {
  const r = parse(z.union([digits, z.number().int().nonnegative()]), await call('suix_getReferenceGasPrice', [], opts), 'suix_getReferenceGasPrice');
  return BigInt(r);
}

const CoinsSchema = z.object({
  data: z.array(
    z
      .object({ coinType: z.string(), coinObjectId: z.string().regex(/^0x[0-9a-fA-F]{64}$/), version: digits, digest: z.string(), balance: digits })
      .passthrough(),
  ),
  nextCursor: z.string().nullable().optional(),
  hasNextPage: z.boolean(),
});

export interface SuiCoin {
  objectId: string;
  version: bigint;
  digest: string;
  balance: bigint;
}

/** A coin type with its package address written out in full and lower case ("0x2::sui::SUI" as 0x00..02::sui::SUI); null for another text. */
export function normalizeSuiCoinType(type: unknown): string | null {
  if (typeof type !== 'string') return null;
  const m = /^0x([0-9a-fA-F]{1,64})::([A-Za-z_][A-Za-z0-9_]*)::([A-Za-z_][A-Za-z0-9_]*)$/.exec(type);
  if (!m) return null;
  return `0x${m[1]!.toLowerCase().padStart(64, '0')}::${m[2]}::${m[3]}`;
}

/**
 * The owner's coins of a type (SUI unless named), at most `SUI_COIN_PAGES`
 * pages; `complete` says whether every coin was read. SUI coins of another
 * type in the answer are passed over; for another coin type they make the
 * answer unusable, since a coin of another type would be moved in its place.
 */
export async function fetchSuiCoins(owner: string, opts?: SuiApiOptions, coinType: string = SUI_COIN_TYPE): Promise<{ coins: SuiCoin[]; complete: boolean }> {
  const want = normalizeSuiCoinType(coinType);
  const strict = want !== normalizeSuiCoinType(SUI_COIN_TYPE);
  const coins: SuiCoin[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < SUI_COIN_PAGES; page++) {
    const r: z.infer<typeof CoinsSchema> = parse(CoinsSchema, await call('suix_getCoins', [owner, coinType, cursor, 50], opts), 'suix_getCoins');
    for (const c of r.data) {
      if (normalizeSuiCoinType(c.coinType) !== want) {
        if (strict) throw new SuiAnswerRefused(SUI_FOREIGN_COINS);
        continue;
      }
      coins.push({ objectId: c.coinObjectId.toLowerCase(), version: BigInt(c.version), digest: c.digest, balance: BigInt(c.balance) });
    }
    if (!r.hasNextPage || !r.nextCursor) return { coins, complete: true };
    cursor = r.nextCursor;
  }
  return { coins, complete: false };
}

export const SUI_FOREIGN_COINS = "The Sui network's answer listed coins of another kind than the token being sent, so nothing was signed. Try again later.";

/** An answer that must not be relied on: refused before signing, with the sentence the person sees. */
export class SuiAnswerRefused extends WalletError {
  constructor(sentence: string) {
    super(sentence, WalletErrorCode.INVALID_RPC_RESPONSE, SUI_NETWORK, undefined, undefined, { userMessage: sentence, retryable: false });
  }
}

const signedDigits = z.string().regex(/^-?\d+$/);

const DryRunSchema = z
  .object({
    effects: z.object({ status: z.object({ status: z.string(), error: z.string().optional() }).passthrough() }).passthrough(),
    balanceChanges: z.array(z.object({ owner: z.unknown(), coinType: z.string(), amount: signedDigits }).passthrough()),
  })
  .passthrough();

export interface SuiBalanceChange {
  /** The address whose balance changed, or null for an owner that is no address (an object, shared, immutable). */
  owner: string | null;
  /** The normalized coin type, or null when it does not read as one. */
  coinType: string | null;
  amount: bigint;
}

const Owner = objectOf({ AddressOwner: maybeString });

/** The address of an owner record ({"AddressOwner": "0x…"}); undefined for an object, shared or other owner. */
export function addressOwner(owner: unknown): string | undefined {
  return readFields(Owner, owner).AddressOwner;
}

/**
 * What the network says the unsigned transaction would do: its status and
 * every balance change. A node that refuses to run it answers a JSON-RPC
 * error, which surfaces as an RpcError.
 */
export async function dryRunSuiTransaction(txBytes: Uint8Array, opts?: SuiApiOptions): Promise<{ ok: boolean; error?: string; changes: SuiBalanceChange[] }> {
  const r = parse(DryRunSchema, await call('sui_dryRunTransactionBlock', [base64.encode(txBytes)], opts), 'sui_dryRunTransactionBlock');
  const changes = r.balanceChanges.map((c) => {
    const o = addressOwner(c.owner);
    const owner = o !== undefined && /^0x[0-9a-fA-F]{64}$/.test(o) ? o.toLowerCase() : null;
    return { owner, coinType: normalizeSuiCoinType(c.coinType), amount: BigInt(c.amount) };
  });
  return { ok: r.effects.status.status === 'success', ...(r.effects.status.error ? { error: r.effects.status.error } : {}), changes };
}

const TxSchema = z
  .object({
    digest: z.string(),
    effects: z
      .object({ status: z.object({ status: z.string(), error: z.string().optional() }) })
      .passthrough()
      .optional(),
  })
  .passthrough();

export async function fetchSuiTx(digest: string, opts?: SuiApiOptions): Promise<z.infer<typeof TxSchema> | null> {
  try {
    return parse(TxSchema, await call('sui_getTransactionBlock', [digest, { showEffects: true }], opts), 'sui_getTransactionBlock');
  } catch (e) {
    if (e instanceof Error && e.name === 'RpcError' && /Could not find the referenced transaction|not found/i.test(e.message)) return null;
    throw e;
  }
}
