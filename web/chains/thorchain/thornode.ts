import type { NetworkMode } from '../chainAdapter';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { endpointsOf, ProviderError, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { THORCHAIN_NETWORK } from './constants';

/*
 * Reads of THORNode's REST API (its own /thorchain routes and the Cosmos SDK
 * routes it serves), with failover across the network's THORNode providers.
 */

export interface ThorApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Providers to use instead of the registry's THORNode list (tests). */
  endpoints?: readonly Endpoint[];
  /** The two community sources asked when THORNode is unavailable (tests). */
  communityEndpoints?: readonly Endpoint[];
}

/** Every THORNode host, for reads and broadcasts. */
export function thornodeEndpoints(opts?: ThorApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(THORCHAIN_NETWORK, ['thornode', 'thornode-community'], opts?.mode);
}

/** THORNode's own hosts, without the community sources (the inbound state reads these first). */
export function primaryEndpoints(opts?: ThorApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(THORCHAIN_NETWORK, ['thornode'], opts?.mode);
}

export function communityEndpoints(opts?: ThorApiOptions): readonly Endpoint[] {
  return opts?.communityEndpoints ?? endpointsOf(THORCHAIN_NETWORK, ['thornode-community'], opts?.mode);
}

/** A GET across the THORNode providers; `notFound` answers a 404 (the node's "no such thing") instead of failing over. */
export async function thorGet<T = unknown>(
  path: string,
  what: string,
  opts?: ThorApiOptions,
  notFound?: () => T,
  endpoints: readonly Endpoint[] = thornodeEndpoints(opts),
): Promise<unknown> {
  return withFailover(
    endpoints,
    async (ep) => {
      try {
        return await requestJson(ep, { method: 'GET', path }, opts);
      } catch (e) {
        if (notFound && e instanceof ProviderError && e.status === 404) return notFound();
        throw e;
      }
    },
    { networkId: THORCHAIN_NETWORK, what },
  );
}

export function parseAnswer<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw new WalletError(`THORNode ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, THORCHAIN_NETWORK, r.error);
  return r.data;
}

const digits = z.string().regex(/^\d+$/);

// THORNode writes every field of a base account, zeros included: one missing is not an answer to sign from.
const AccountSchema = z.object({
  account: z
    .object({
      address: z.string(),
      account_number: digits,
      sequence: digits,
    })
    .passthrough(),
});

export interface AccountInfo {
  accountNumber: bigint;
  sequence: bigint;
}

const NO_ACCOUNT = Symbol('no account');

/** Account number and sequence; an account the chain has never seen has neither. */
export async function fetchAccount(address: string, opts?: ThorApiOptions): Promise<AccountInfo | null> {
  const a = await thorGet(`/cosmos/auth/v1beta1/accounts/${encodeURIComponent(address)}`, 'account', opts, () => NO_ACCOUNT);
  if (a === NO_ACCOUNT) return null;
  const acc = parseAnswer(AccountSchema, a, 'account').account;
  if (acc.address !== address)
    throw new WalletError('THORNode account: the node answered for another account', WalletErrorCode.INVALID_RPC_RESPONSE, THORCHAIN_NETWORK);
  return { accountNumber: BigInt(acc.account_number), sequence: BigInt(acc.sequence) };
}

const BalancesSchema = z.object({
  balances: z.array(z.object({ denom: z.string(), amount: digits })),
  pagination: z.object({ next_key: z.string().nullable().optional() }).passthrough().nullable().optional(),
});

/** Pages of balances read at most: an account holding more denominations than this is refused rather than read as holding no RUNE. */
const BALANCE_PAGES = 20;

/**
 * The address's RUNE in base units. The balances come in pages sorted by
 * denomination; an account with many others may list RUNE on a later one,
 * so pages are followed until RUNE shows or none is left.
 */
export async function fetchRuneBalance(address: string, opts?: ThorApiOptions): Promise<bigint> {
  const base = `/cosmos/bank/v1beta1/balances/${encodeURIComponent(address)}`;
  let key: string | null = null;
  for (let page = 0; page < BALANCE_PAGES; page++) {
    const path: string = key === null ? base : `${base}?pagination.key=${encodeURIComponent(key)}`;
    const b: z.infer<typeof BalancesSchema> = parseAnswer(BalancesSchema, await thorGet(path, 'balances', opts), 'balances');
    const rune = b.balances.find((x) => x.denom === 'rune');
    if (rune) return BigInt(rune.amount);
    const next: string | null | undefined = b.pagination?.next_key;
    if (typeof next !== 'string' || next === '') return 0n;
    key = next;
  }
  throw new WalletError('THORNode balances: more pages than the wallet reads', WalletErrorCode.INVALID_RPC_RESPONSE, THORCHAIN_NETWORK);
}

const HeightSchema = z.object({ block: z.object({ header: z.object({ height: z.string() }) }) });

/** The latest THORChain block height. */
export async function fetchLatestBlockHeight(opts?: ThorApiOptions): Promise<number> {
  const b = parseAnswer(HeightSchema, await thorGet('/cosmos/base/tendermint/v1beta1/blocks/latest', 'latest block', opts), 'latest block');
  const h = Number(b.block.header.height);
  if (!/^\d+$/.test(b.block.header.height) || !Number.isSafeInteger(h) || h <= 0) {
    throw new WalletError(
      `THORNode answered a block height that is not a positive number: ${b.block.header.height.slice(0, 40)}`,
      WalletErrorCode.INVALID_RPC_RESPONSE,
      THORCHAIN_NETWORK,
    );
  }
  return h;
}

const ThorNameSchema = z
  .object({
    name: z.string(),
    expire_block_height: z.union([z.number(), z.string().regex(/^\d+$/).transform(Number)]),
    owner: z.string(),
    preferred_asset: z.string().optional(),
    aliases: z
      .array(z.object({ chain: z.string(), address: z.string() }).passthrough())
      .optional()
      .nullable(),
  })
  .passthrough();

export interface ThorNameRecord {
  name: string;
  expire_block_height: number;
  owner: string;
  preferred_asset?: string;
  aliases?: Array<{ chain: string; address: string }>;
}

/*
 * THORNode's own words for a name it has no record of. A bare 404 is not
 * among them: a gateway answers that when it reached no node, and reading
 * it as "free" would offer a registration deposit for a name that is taken.
 */
const NAME_MISSING_RE = /doesn.?t exist|does not exist|name[^"]{0,40}not found/i;

/** THORNode's record of a THORName, or null when THORNode says the name does not exist. */
export async function fetchThorName(name: string, opts?: ThorApiOptions): Promise<ThorNameRecord | null> {
  let answer: unknown;
  try {
    answer = await thorGet(`/thorchain/thorname/${encodeURIComponent(name)}`, 'THORName', opts);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    // Some THORNode versions answer a missing name with an error text instead of 404.
    if (NAME_MISSING_RE.test(message) && !/HTTP 5\d\d/.test(message)) return null;
    throw new Error(`THORName lookup failed: ${message}`);
  }
  const r = ThorNameSchema.safeParse(answer);
  if (!r.success) {
    const message = typeof (answer as { message?: unknown })?.message === 'string' ? String((answer as { message: string }).message) : '';
    if (NAME_MISSING_RE.test(message)) return null;
    throw new Error('THORName lookup failed: THORNode answered a record the app cannot read');
  }
  const { name: n, expire_block_height, owner, preferred_asset, aliases } = r.data;
  // THORNode answers an unregistered name with an empty record.
  if (owner === '' && expire_block_height === 0) return null;
  const record: ThorNameRecord = { name: n, expire_block_height, owner };
  // THORNode writes an unset asset as "." (its empty asset's text).
  if (preferred_asset !== undefined && preferred_asset !== '' && preferred_asset !== '.') record.preferred_asset = preferred_asset;
  if (aliases) record.aliases = aliases.map((a) => ({ chain: a.chain, address: a.address }));
  return record;
}

const TxSchema = z
  .object({
    tx: z
      .object({
        body: z
          .object({
            messages: z.array(z.object({ memo: z.string().optional() }).passthrough()).optional(),
            memo: z.string().optional(),
          })
          .passthrough(),
      })
      .passthrough(),
    tx_response: z
      .object({ txhash: z.string().optional(), code: z.number().optional(), raw_log: z.string().optional(), height: z.string().optional() })
      .passthrough()
      .optional(),
  })
  .passthrough();

export type ThorTxAnswer = z.infer<typeof TxSchema>;

const NO_TX = Symbol('no tx');

/** A transaction by hash, or null when THORNode does not know it. */
export async function fetchTx(hash: string, opts?: ThorApiOptions): Promise<ThorTxAnswer | null> {
  const a = await thorGet(`/cosmos/tx/v1beta1/txs/${hash}`, 'transaction', opts, () => NO_TX);
  if (a === NO_TX) return null;
  return parseAnswer(TxSchema, a, 'transaction');
}

/** The first non-empty message memo of a transaction, else its body memo, else "". */
export async function fetchTxMemo(hash: string, opts?: ThorApiOptions): Promise<string> {
  if (typeof hash !== 'string' || !/^[0-9a-fA-F]{64}$/.test(hash)) throw new Error(`${String(hash)} is not a transaction hash`);
  const tx = await fetchTx(hash.toUpperCase(), opts);
  if (!tx) throw new WalletError(`THORNode does not know transaction ${hash}`, WalletErrorCode.PROVIDER_UNAVAILABLE, THORCHAIN_NETWORK);
  const fromMessage = (tx.tx.body.messages ?? []).map((m) => m.memo ?? '').find((m) => m !== '');
  return fromMessage ?? tx.tx.body.memo ?? '';
}
