import type { NetworkMode } from '../chainAdapter';
import { maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { endpointsOf, jsonRpcCall, ProviderError, RpcError, withFailover, type RequestOptions } from '../providers';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import type { Endpoint } from '../registry';
import { NEAR_NETWORK } from './constants';

/* Reads of NEAR's JSON-RPC API, with failover across the network's providers. */

export interface NearApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Providers to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function nearEndpoints(opts?: NearApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(NEAR_NETWORK, ['near-rpc'], opts?.mode);
}

const MISSING = Symbol('missing');

/**
 * The node's "no such account / key" answers, in the error object or (older nodes) inside the result.
 * An unknown block reads "Block either has never been observed on the node…": that is the node's gap, not a
 * missing account, so only the access key's sentence of that form counts.
 */
const MISSING_RE = /UNKNOWN_ACCOUNT|UNKNOWN_ACCESS_KEY|does not exist while viewing|access key for public key \S+ has never been observed on the node/i;

/** Answers of a node that cannot see the state asked for (behind, syncing, or not tracking the shard); another node may. */
const NODE_GAP_RE =
  /UNKNOWN_BLOCK|NO_SYNCED_BLOCKS|UNAVAILABLE_SHARD|block either has never been observed|no fully synchronized blocks|does not track the shard/i;

function rpcText(e: RpcError): string {
  return `${e.message} ${JSON.stringify(e.data ?? '')}`;
}

function isMissing(e: unknown): boolean {
  return e instanceof RpcError && MISSING_RE.test(rpcText(e));
}

/** A query's result, which names an error of the query itself as a text. */
const QueryAnswer = objectOf({ error: maybeString });

async function query(params: Record<string, unknown>, what: string, opts?: NearApiOptions): Promise<unknown> {
  return withFailover(
    nearEndpoints(opts),
    async (ep) => {
      try {
        const r = await jsonRpcCall(ep, 'query', { finality: 'final', ...params }, opts);
        const { error } = readFields(QueryAnswer, r);
        if (error !== undefined) {
          if (MISSING_RE.test(error)) return MISSING;
          throw new WalletError(`NEAR ${what}: ${error.slice(0, 160)}`, WalletErrorCode.INVALID_RPC_RESPONSE, NEAR_NETWORK);
        }
        return r;
      } catch (e) {
        if (e instanceof RpcError && NODE_GAP_RE.test(rpcText(e))) {
          throw new ProviderError(`${ep.id}: ${what}: ${sanitizeTechnicalLine(rpcText(e)).slice(0, 160)}`, 'rpc', ep.id);
        }
        if (isMissing(e)) return MISSING;
        throw e;
      }
    },
    { networkId: NEAR_NETWORK, what },
  );
}

function parse<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw new WalletError(`NEAR ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, NEAR_NETWORK, r.error);
  return r.data;
}

const digits = z.string().regex(/^\d+$/);

const AccountSchema = z.object({ amount: digits, locked: digits, storage_usage: z.number().int().nonnegative() }).passthrough();

export interface NearAccount {
  amount: bigint;
  locked: bigint;
  storageUsage: bigint;
}

/** The account's balance and state size, or null when NEAR has no such account. */
export async function fetchNearAccount(accountId: string, opts?: NearApiOptions): Promise<NearAccount | null> {
  const r = await query({ request_type: 'view_account', account_id: accountId }, 'view_account', opts);
  if (r === MISSING) return null;
  const a = parse(AccountSchema, r, 'view_account');
  return { amount: BigInt(a.amount), locked: BigInt(a.locked), storageUsage: BigInt(a.storage_usage) };
}

const AccessKeySchema = z.object({ nonce: z.number().int().nonnegative(), block_hash: z.string().min(32), permission: z.unknown() }).passthrough();

export interface NearAccessKey {
  nonce: bigint;
  blockHash: string;
  fullAccess: boolean;
}

/** The access key's nonce, with the hash of the block it was read at; null when the key is not on the account. */
export async function fetchNearAccessKey(accountId: string, publicKey: string, opts?: NearApiOptions): Promise<NearAccessKey | null> {
  const r = await query({ request_type: 'view_access_key', account_id: accountId, public_key: publicKey }, 'view_access_key', opts);
  if (r === MISSING) return null;
  const k = parse(AccessKeySchema, r, 'view_access_key');
  return { nonce: BigInt(k.nonce), blockHash: k.block_hash, fullAccess: k.permission === 'FullAccess' };
}

const GasPriceSchema = z.object({ gas_price: digits });

/** The current gas price in yoctoNEAR per gas. */
export async function fetchNearGasPrice(opts?: NearApiOptions): Promise<bigint> {
  const r = await withFailover(nearEndpoints(opts), (ep) => jsonRpcCall(ep, 'gas_price', [null], opts), { networkId: NEAR_NETWORK, what: 'gas_price' });
  return BigInt(parse(GasPriceSchema, r, 'gas_price').gas_price);
}

const TxStatusSchema = z
  .object({ status: z.union([z.string(), z.record(z.string(), z.unknown())]).optional(), final_execution_status: z.string().optional() })
  .passthrough();

/** A transaction's status as `tx` answers it, or null when the node does not know it. */
export async function fetchNearTx(hash: string, senderId: string, opts?: NearApiOptions): Promise<z.infer<typeof TxStatusSchema> | null> {
  return withFailover(
    nearEndpoints(opts),
    async (ep) => {
      try {
        return parse(TxStatusSchema, await jsonRpcCall(ep, 'tx', { tx_hash: hash, sender_account_id: senderId, wait_until: 'NONE' }, opts), 'tx');
      } catch (e) {
        if (e instanceof RpcError && /UNKNOWN_TRANSACTION|doesn't exist|does not exist/i.test(`${e.message} ${JSON.stringify(e.data ?? '')}`)) return null;
        throw e;
      }
    },
    { networkId: NEAR_NETWORK, what: 'tx' },
  );
}
