import type { NetworkMode } from '../../core/chains/chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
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
  const r = parse(z.object({ coinType: z.string(), totalBalance: digits }).passthrough(), await call('suix_getBalance', [owner, SUI_COIN_TYPE], opts), 'suix_getBalance');
  return BigInt(r.totalBalance);
}

/** The owner's balance of one coin type (a token of the registry), base units, over all its coins. */
export async function fetchSuiCoinBalance(owner: string, coinType: string, opts?: SuiApiOptions): Promise<bigint> {
  const r = parse(z.object({ coinType: z.string(), totalBalance: digits }).passthrough(), await call('suix_getBalance', [owner, coinType], opts), 'suix_getBalance');
  if (r.coinType !== coinType) throw new WalletError('Sui suix_getBalance: the answer is for another coin', WalletErrorCode.INVALID_RPC_RESPONSE, SUI_NETWORK);
  return BigInt(r.totalBalance);
}

export async function fetchSuiGasPrice(opts?: SuiApiOptions): Promise<bigint> {
  const r = parse(z.union([digits, z.number().int().nonnegative()]), await call('suix_getReferenceGasPrice', [], opts), 'suix_getReferenceGasPrice');
  return BigInt(r);
}

const CoinsSchema = z.object({
  data: z.array(z.object({ coinType: z.string(), coinObjectId: z.string().regex(/^0x[0-9a-fA-F]{64}$/), version: digits, digest: z.string(), balance: digits }).passthrough()),
  nextCursor: z.string().nullable().optional(),
  hasNextPage: z.boolean(),
});

export interface SuiCoin {
  objectId: string;
  version: bigint;
  digest: string;
  balance: bigint;
}

/** The owner's SUI coins, at most `SUI_COIN_PAGES` pages; `complete` says whether every coin was read. */
export async function fetchSuiCoins(owner: string, opts?: SuiApiOptions): Promise<{ coins: SuiCoin[]; complete: boolean }> {
  const coins: SuiCoin[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < SUI_COIN_PAGES; page++) {
    const r: z.infer<typeof CoinsSchema> = parse(CoinsSchema, await call('suix_getCoins', [owner, SUI_COIN_TYPE, cursor, 50], opts), 'suix_getCoins');
    for (const c of r.data) {
      if (c.coinType !== SUI_COIN_TYPE) continue;
      coins.push({ objectId: c.coinObjectId.toLowerCase(), version: BigInt(c.version), digest: c.digest, balance: BigInt(c.balance) });
    }
    if (!r.hasNextPage || !r.nextCursor) return { coins, complete: true };
    cursor = r.nextCursor;
  }
  return { coins, complete: false };
}

const TxSchema = z.object({ digest: z.string(), effects: z.object({ status: z.object({ status: z.string(), error: z.string().optional() }) }).passthrough().optional() }).passthrough();

export async function fetchSuiTx(digest: string, opts?: SuiApiOptions): Promise<z.infer<typeof TxSchema> | null> {
  try {
    return parse(TxSchema, await call('sui_getTransactionBlock', [digest, { showEffects: true }], opts), 'sui_getTransactionBlock');
  } catch (e) {
    if (e instanceof Error && e.name === 'RpcError' && /Could not find the referenced transaction|not found/i.test(e.message)) return null;
    throw e;
  }
}
