import type { NetworkMode } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { MAX_DECIMALS } from '../../core/amount/amounts';
import { endpointsOf, ProviderError, requestJson, withFailover, type HttpRequest, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { APTOS_NETWORK } from './constants';

/* Reads of an Aptos fullnode's REST API, with failover across the network's providers. */

export interface AptosApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Providers to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function aptosEndpoints(opts?: AptosApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(APTOS_NETWORK, ['aptos-rest'], opts?.mode);
}

const NOT_FOUND = Symbol('not found');

async function aptosRequest(req: HttpRequest, what: string, opts?: AptosApiOptions, notFoundOk = false): Promise<unknown> {
  return withFailover(
    aptosEndpoints(opts),
    async (ep) => {
      try {
        return await requestJson(ep, req, opts);
      } catch (e) {
        if (notFoundOk && e instanceof ProviderError && e.status === 404) return NOT_FOUND;
        throw e;
      }
    },
    { networkId: APTOS_NETWORK, what },
  );
}

function parse<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw new WalletError(`Aptos ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, APTOS_NETWORK, r.error);
  return r.data;
}

const digits = z.string().regex(/^\d+$/);
const AccountSchema = z.object({ sequence_number: digits, authentication_key: z.string().regex(/^0x[0-9a-fA-F]{64}$/) }).passthrough();

export interface AptosAccount {
  sequenceNumber: bigint;
  authenticationKey: string;
}

/** The account's sequence number and authentication key, or null when the chain holds no account there. */
export async function fetchAptosAccount(address: string, opts?: AptosApiOptions): Promise<AptosAccount | null> {
  const a = await aptosRequest({ method: 'GET', path: `/accounts/${address}` }, 'account', opts, true);
  if (a === NOT_FOUND) return null;
  const r = parse(AccountSchema, a, 'account');
  return { sequenceNumber: BigInt(r.sequence_number), authenticationKey: r.authentication_key.toLowerCase() };
}

/** The account's APT in octas, coin store and fungible store together (0x1::coin::balance). */
export async function fetchAptBalance(address: string, opts?: AptosApiOptions): Promise<bigint> {
  const body = JSON.stringify({ function: '0x1::coin::balance', type_arguments: ['0x1::aptos_coin::AptosCoin'], arguments: [address] });
  const r = parse(z.array(digits).length(1), await aptosRequest({ method: 'POST', path: '/view', body }, 'balance', opts), 'balance');
  return BigInt(r[0]!);
}

/** A node's refusal of a view call, as opposed to a node that could not be reached. */
class ViewRefused extends Error {
  override readonly name = 'ViewRefused';
}

function refusedView(e: unknown): never {
  if (e instanceof ProviderError && e.status === 400) throw new ViewRefused(e.message);
  throw e;
}

/**
 * A view function over a fungible asset. A node that refuses the call (HTTP
 * 400: the view aborted, or an argument names no such object) has answered
 * for the asset, and that ends the read as INVALID_RPC_RESPONSE; only a node
 * that cannot be reached makes way for the next one.
 */
async function faView(fn: string, args: string[], what: string, opts?: AptosApiOptions): Promise<unknown> {
  const body = JSON.stringify({ function: fn, type_arguments: ['0x1::fungible_asset::Metadata'], arguments: args });
  try {
    return await withFailover(aptosEndpoints(opts), (ep) => requestJson(ep, { method: 'POST', path: '/view', body }, opts).catch(refusedView), {
      networkId: APTOS_NETWORK,
      what,
    });
  } catch (e) {
    if (e instanceof ViewRefused) throw new WalletError(`Aptos ${what}: ${e.message}`, WalletErrorCode.INVALID_RPC_RESPONSE, APTOS_NETWORK, e);
    throw e;
  }
}

/** The account's balance of a fungible asset (its metadata object address), base units, from its primary store. */
export async function fetchAptosFaBalance(address: string, metadata: string, opts?: AptosApiOptions): Promise<bigint> {
  const r = parse(z.array(digits).length(1), await faView('0x1::primary_fungible_store::balance', [address, metadata], 'balance', opts), 'balance');
  return BigInt(r[0]!);
}

/** A fungible asset's decimals from its metadata object (0x1::fungible_asset::decimals); more than an amount can carry is refused. */
export async function fetchAptosFaDecimals(metadata: string, opts?: AptosApiOptions): Promise<number> {
  const r = parse(
    z.array(z.union([z.number().int().nonnegative(), digits.transform(Number)])).length(1),
    await faView('0x1::fungible_asset::decimals', [metadata], 'decimals', opts),
    'decimals',
  );
  const d = r[0]!;
  if (d > MAX_DECIMALS) throw new WalletError(`Aptos decimals: the asset reports ${d} decimals`, WalletErrorCode.INVALID_RPC_RESPONSE, APTOS_NETWORK);
  return d;
}

const GasSchema = z
  .object({
    gas_estimate: z.number().int().positive(),
    deprioritized_gas_estimate: z.number().int().optional(),
    prioritized_gas_estimate: z.number().int().optional(),
  })
  .passthrough();

export interface AptosGasPrices {
  slow: bigint;
  medium: bigint;
  fast: bigint;
}

export async function fetchAptosGasPrices(opts?: AptosApiOptions): Promise<AptosGasPrices> {
  const g = parse(GasSchema, await aptosRequest({ method: 'GET', path: '/estimate_gas_price' }, 'gas price', opts), 'gas price');
  const medium = BigInt(g.gas_estimate);
  return { slow: BigInt(g.deprioritized_gas_estimate ?? g.gas_estimate), medium, fast: BigInt(g.prioritized_gas_estimate ?? g.gas_estimate) };
}

const TxSchema = z.object({ type: z.string(), success: z.boolean().optional(), vm_status: z.string().optional() }).passthrough();

export async function fetchAptosTx(hash: string, opts?: AptosApiOptions): Promise<z.infer<typeof TxSchema> | null> {
  const a = await aptosRequest({ method: 'GET', path: `/transactions/by_hash/${hash}` }, 'transaction', opts, true);
  if (a === NOT_FOUND) return null;
  return parse(TxSchema, a, 'transaction');
}
