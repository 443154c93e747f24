import type { NetworkMode } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { endpointsOf, ProviderError, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { ATOM_DENOM, COSMOS_NETWORK } from './constants';

/* Reads of the hub's Cosmos SDK REST routes, with failover across its providers. */

export interface CosmosApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Providers to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function cosmosEndpoints(opts?: CosmosApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(COSMOS_NETWORK, ['cosmos-rest'], opts?.mode);
}

const NOT_FOUND = Symbol('not found');

async function cosmosGet(path: string, what: string, opts?: CosmosApiOptions, notFoundOk = false): Promise<unknown> {
  return withFailover(
    cosmosEndpoints(opts),
    async (ep) => {
      try {
        return await requestJson(ep, { method: 'GET', path }, opts);
      } catch (e) {
        if (notFoundOk && e instanceof ProviderError && e.status === 404) return NOT_FOUND;
        throw e;
      }
    },
    { networkId: COSMOS_NETWORK, what },
  );
}

function parse<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw new WalletError(`Cosmos Hub ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, COSMOS_NETWORK, r.error);
  return r.data;
}

const digits = z.string().regex(/^\d+$/);

// The SDK writes every field of a base account, zeros included: one missing is not an answer to sign from.
const BaseAccount = z
  .object({
    '@type': z.string().optional(),
    address: z.string(),
    account_number: digits,
    sequence: digits,
    pub_key: z.object({ '@type': z.string(), key: z.string().optional() }).passthrough().nullable().optional(),
  })
  .passthrough();

const AccountSchema = z.object({ account: z.record(z.string(), z.unknown()) });

export interface CosmosAccount {
  type: string;
  accountNumber: bigint;
  sequence: bigint;
  /** The key the chain has recorded for the account (base64), once it has signed. */
  pubKeyType: string | null;
  pubKey: string | null;
}

/**
 * The account's number and sequence, or null when the hub has never seen it.
 * Vesting accounts carry their base account inside.
 */
export async function fetchCosmosAccount(address: string, opts?: CosmosApiOptions): Promise<CosmosAccount | null> {
  const a = await cosmosGet(`/cosmos/auth/v1beta1/accounts/${encodeURIComponent(address)}`, 'account', opts, true);
  if (a === NOT_FOUND) return null;
  const outer = parse(AccountSchema, a, 'account').account;
  const type = typeof outer['@type'] === 'string' ? outer['@type'] : '';
  let inner: unknown = outer;
  const vesting = outer.base_vesting_account as Record<string, unknown> | undefined;
  if (vesting && typeof vesting === 'object') inner = vesting.base_account;
  const base = parse(BaseAccount, inner, 'account');
  if (base.address !== address)
    throw new WalletError('Cosmos Hub account: the node answered for another account', WalletErrorCode.INVALID_RPC_RESPONSE, COSMOS_NETWORK);
  return {
    type,
    accountNumber: BigInt(base.account_number),
    sequence: BigInt(base.sequence),
    pubKeyType: base.pub_key?.['@type'] ?? null,
    pubKey: base.pub_key?.key ?? null,
  };
}

// The hub answers a by-denom query with the coin even at zero, so an answer without uatom is no reading of the balance.
const BalanceSchema = z.object({ balance: z.object({ denom: z.literal(ATOM_DENOM), amount: digits }) });

/** The account's ATOM in uatom (0 for an account the hub has never seen). */
export async function fetchAtomBalance(address: string, opts?: CosmosApiOptions): Promise<bigint> {
  const path = `/cosmos/bank/v1beta1/balances/${encodeURIComponent(address)}/by_denom?denom=${ATOM_DENOM}`;
  const b = parse(BalanceSchema, await cosmosGet(path, 'balance', opts), 'balance');
  return BigInt(b.balance.amount);
}

const TxSchema = z
  .object({
    tx_response: z
      .object({
        txhash: z.string(),
        code: z.number().int().nonnegative(),
        raw_log: z.string().optional(),
        height: z.string().optional(),
      })
      .passthrough(),
  })
  .passthrough();

/**
 * A transaction by hash, or null when the providers do not know it. Only an
 * answer naming this very transaction with its result code counts: anything
 * else could settle a send as confirmed that never landed.
 */
export async function fetchCosmosTx(hash: string, opts?: CosmosApiOptions): Promise<z.infer<typeof TxSchema> | null> {
  const a = await cosmosGet(`/cosmos/tx/v1beta1/txs/${hash}`, 'transaction', opts, true);
  if (a === NOT_FOUND) return null;
  const tx = parse(TxSchema, a, 'transaction');
  if (tx.tx_response.txhash.toUpperCase() !== hash.toUpperCase()) {
    throw new WalletError('Cosmos Hub transaction: the node answered another transaction', WalletErrorCode.INVALID_RPC_RESPONSE, COSMOS_NETWORK);
  }
  return tx;
}
