import type { HistoryEntry } from '../chainAdapter';
import { maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { formatRawAmount } from '../../core/amount/amounts';
import { endpointsOf, requestJson, withFailover } from '../providers';
import { getExplorerTxUrl, type Endpoint } from '../registry';
import { tokenRegistry } from '../tokens';
import { aptosEndpoints, fetchAptosAccount, type AptosApiOptions } from './api';
import { APT_DECIMALS, APT_SYMBOL, APT_TOKEN_ID, APTOS_NETWORK } from './constants';

/*
 * An account's past APT and registry-token transfers. What it sent comes from
 * the fullnode's /accounts/{addr}/transactions (the account's own
 * transactions, by sequence number). What it received comes from the indexer's
 * fungible_asset_activities (deposits into the account's stores, coin and
 * fungible-asset alike), since fullnodes keep no per-account index of
 * deposits; the hash and sender of each such transaction are read from the
 * fullnode by version. Every answer is checked against its schema; an answer
 * that does not fit is an error, never a partial history.
 */

const MAX_LIMIT = 50;
/** Version lookups run this many at a time. */
const LOOKUP_CONCURRENCY = 5;

const APT_COIN_TYPE = '0x1::aptos_coin::AptosCoin';
/** APT as a fungible asset: its metadata object lives at 0xa. */
const APT_FA = `0x${'a'.padStart(64, '0')}`;
const DEPOSIT_TYPES = ['0x1::fungible_asset::Deposit', '0x1::coin::DepositEvent', '0x1::coin::CoinDeposit'];

const HISTORY_QUERY = `query AccountDeposits($owner: String!, $types: [String!]!, $limit: Int!) {
  fungible_asset_activities(
    where: { owner_address: { _eq: $owner }, type: { _in: $types }, is_gas_fee: { _eq: false }, is_transaction_success: { _eq: true } }
    order_by: { transaction_version: desc }
    limit: $limit
  ) { transaction_version amount asset_type type }
}`;

export interface AptosHistoryOptions extends AptosApiOptions {
  /** Indexer providers to use instead of the registry's list (tests). */
  indexerEndpoints?: readonly Endpoint[];
}

export function aptosIndexerEndpoints(opts?: AptosHistoryOptions): readonly Endpoint[] {
  return opts?.indexerEndpoints ?? endpointsOf(APTOS_NETWORK, ['aptos-indexer'], opts?.mode);
}

function invalid(what: string): WalletError {
  return new WalletError(`Aptos ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, APTOS_NETWORK);
}

function parse<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw invalid(what);
  return r.data;
}

const digits = z.string().regex(/^\d+$/);
/** The indexer answers big numbers as JSON numbers or digit strings; only exact ones are taken. */
const exactUint = z.union([digits, z.number().int().nonnegative().refine(Number.isSafeInteger)]).transform((v) => BigInt(v));
const shortAddr = z.string().regex(/^0x[0-9a-fA-F]{1,64}$/);

/** "0x" and 64 lower-case hex digits, from any length of hex; null for anything else. */
function longAddress(text: unknown): string | null {
  if (typeof text !== 'string' || !/^0x[0-9a-fA-F]{1,64}$/.test(text)) return null;
  return `0x${text.slice(2).toLowerCase().padStart(64, '0')}`;
}

const UserTxSchema = z
  .object({
    type: z.string(),
    version: digits,
    hash: z.string().regex(/^0x[0-9a-fA-F]{64}$/),
    sender: shortAddr,
    success: z.boolean(),
    gas_used: digits,
    gas_unit_price: digits,
    timestamp: digits,
    payload: z.object({ type: z.string() }).passthrough().optional(),
  })
  .passthrough();
type UserTx = z.infer<typeof UserTxSchema>;

/** A transaction as /transactions/by_version answers it: a user transaction, or some other kind. */
const AnyTxSchema = z.union([UserTxSchema, z.object({ type: z.string().refine((t) => t !== 'user_transaction'), version: digits }).passthrough()]);
const isUserTx = (t: z.infer<typeof AnyTxSchema>): t is UserTx => t.type === 'user_transaction';

const EntryPayload = z
  .object({
    type: z.literal('entry_function_payload'),
    function: z.string(),
    type_arguments: z.array(z.string()),
    arguments: z.array(z.unknown()),
  })
  .passthrough();

const ActivitiesSchema = z
  .object({
    data: z.object({
      fungible_asset_activities: z.array(
        z.object({ transaction_version: exactUint, amount: exactUint, asset_type: z.string().nullable(), type: z.string() }).passthrough(),
      ),
    }),
  })
  .passthrough();

interface Asset {
  tokenId: string;
  symbol: string;
  decimals: number;
  contractAddress?: string;
}

const APT: Asset = { tokenId: APT_TOKEN_ID, symbol: APT_SYMBOL, decimals: APT_DECIMALS };

/** The asset an activity's asset_type or a transfer's metadata names: APT or a registry token; null otherwise. */
function assetOf(typeOrMetadata: string | null | undefined): Asset | null {
  if (typeOrMetadata === APT_COIN_TYPE) return APT;
  const a = longAddress(typeOrMetadata);
  if (a === null) return null;
  if (a === APT_FA) return APT;
  const t = tokenRegistry.getAll().find((x) => x.networkId === APTOS_NETWORK && !x.isNative && longAddress(x.contractAddress) === a);
  return t ? { tokenId: t.id, symbol: t.symbol, decimals: t.decimals, ...(t.contractAddress ? { contractAddress: t.contractAddress } : {}) } : null;
}

/** A Move function id with its address in short form ("0x1::coin::transfer"). */
function functionId(text: string): string {
  const m = /^0x0*([0-9a-fA-F]+)::(\w+)::(\w+)$/.exec(text);
  return m ? `0x${m[1]!.toLowerCase()}::${m[2]}::${m[3]}` : text;
}

const ObjectArg = objectOf({ inner: maybeString });

/** An Object<Metadata> argument as JSON: {"inner": "0x.."} or the address itself. */
function objectArg(v: unknown): string | null {
  if (typeof v === 'string') return v;
  return readFields(ObjectArg, v).inner ?? null;
}

interface Transfer {
  asset: Asset;
  to: string;
  amount: bigint;
}

/** The transfer an entry function call makes: APT or a registry token to one recipient; null for any other call. */
function transferOf(payload: unknown): Transfer | null {
  const p = EntryPayload.safeParse(payload);
  if (!p.success) return null;
  const { type_arguments: targs, arguments: args } = p.data;
  const amountOf = (v: unknown) => (typeof v === 'string' && /^\d+$/.test(v) ? BigInt(v) : null);
  const fn = functionId(p.data.function);
  let asset: Asset | null = null;
  let to: unknown;
  let amount: bigint | null = null;
  if (fn === '0x1::aptos_account::transfer') {
    [asset, to, amount] = [APT, args[0], amountOf(args[1])];
  } else if (fn === '0x1::aptos_account::transfer_coins' || fn === '0x1::coin::transfer') {
    [asset, to, amount] = [targs[0] === APT_COIN_TYPE ? APT : null, args[0], amountOf(args[1])];
  } else if (fn === '0x1::primary_fungible_store::transfer' || fn === '0x1::aptos_account::transfer_fungible_assets') {
    [asset, to, amount] = [assetOf(objectArg(args[0])), args[1], amountOf(args[2])];
  }
  const recipient = longAddress(to);
  if (!asset || recipient === null || amount === null) return null;
  return { asset, to: recipient, amount };
}

function entry(t: UserTx, from: string, to: string, asset: Asset, amount: bigint, fee: bigint, direction: HistoryEntry['direction']): HistoryEntry {
  return {
    txHash: t.hash.toLowerCase(),
    networkId: APTOS_NETWORK,
    from,
    to,
    amount: formatRawAmount(amount, asset.decimals),
    amountRaw: amount.toString(),
    symbol: asset.symbol,
    tokenId: asset.tokenId,
    ...(asset.contractAddress ? { contractAddress: asset.contractAddress } : {}),
    timestamp: Math.floor(Number(t.timestamp) / 1_000_000),
    status: t.success ? 'confirmed' : 'failed',
    fee: formatRawAmount(fee, APT_DECIMALS),
    blockNumber: Number(t.version),
    explorerUrl: getExplorerTxUrl(APTOS_NETWORK, t.hash.toLowerCase()),
    direction,
  };
}

async function fullnodeGet(path: string, what: string, opts?: AptosHistoryOptions): Promise<unknown> {
  return withFailover(aptosEndpoints(opts), (ep) => requestJson(ep, { method: 'GET', path }, opts), { networkId: APTOS_NETWORK, what });
}

async function sentTransfers(me: string, n: number, opts?: AptosHistoryOptions): Promise<{ entries: HistoryEntry[]; versions: Set<string> }> {
  const account = await fetchAptosAccount(me, opts);
  const versions = new Set<string>();
  if (!account || account.sequenceNumber === 0n) return { entries: [], versions };
  const start = account.sequenceNumber > BigInt(n) ? account.sequenceNumber - BigInt(n) : 0n;
  const txs = parse(
    z.array(z.unknown()),
    await fullnodeGet(`/accounts/${me}/transactions?start=${start}&limit=${n}`, 'account transactions', opts),
    'account transactions',
  );
  const entries: HistoryEntry[] = [];
  for (const raw of txs) {
    const t = parse(AnyTxSchema, raw, 'account transactions');
    if (!isUserTx(t) || longAddress(t.sender) !== me) continue;
    versions.add(t.version);
    const transfer = transferOf(t.payload);
    if (!transfer) continue;
    const fee = BigInt(t.gas_used) * BigInt(t.gas_unit_price);
    entries.push(entry(t, me, transfer.to, transfer.asset, transfer.amount, fee, transfer.to === me ? 'self' : 'sent'));
  }
  return { entries, versions };
}

async function receivedTransfers(me: string, n: number, skip: ReadonlySet<string>, opts?: AptosHistoryOptions): Promise<HistoryEntry[]> {
  const body = JSON.stringify({ query: HISTORY_QUERY, variables: { owner: me, types: DEPOSIT_TYPES, limit: n } });
  const answer = await withFailover(aptosIndexerEndpoints(opts), (ep) => requestJson(ep, { method: 'POST', path: '', body }, opts), {
    networkId: APTOS_NETWORK,
    what: 'deposits',
  });
  const activities = parse(ActivitiesSchema, answer, 'deposits').data.fungible_asset_activities;
  // One entry per transaction: the first known asset it deposited, summed over its deposits of that asset.
  const byVersion = new Map<string, { asset: Asset; amount: bigint }>();
  for (const a of activities) {
    if (!DEPOSIT_TYPES.includes(a.type)) continue;
    const asset = assetOf(a.asset_type);
    const version = a.transaction_version.toString();
    if (!asset || a.amount === 0n || skip.has(version)) continue;
    const seen = byVersion.get(version);
    if (!seen) byVersion.set(version, { asset, amount: a.amount });
    else if (seen.asset.tokenId === asset.tokenId) seen.amount += a.amount;
  }
  const wanted = [...byVersion.keys()].slice(0, n);
  const txs: Array<z.infer<typeof AnyTxSchema>> = [];
  for (let i = 0; i < wanted.length; i += LOOKUP_CONCURRENCY) {
    const batch = wanted.slice(i, i + LOOKUP_CONCURRENCY);
    txs.push(
      ...(await Promise.all(
        batch.map(async (v) => parse(AnyTxSchema, await fullnodeGet(`/transactions/by_version/${v}`, 'transaction', opts), 'transaction')),
      )),
    );
  }
  const out: HistoryEntry[] = [];
  wanted.forEach((version, i) => {
    const t = txs[i]!;
    if (t.version !== version) throw invalid('transaction');
    // Deposits from a system transaction have no sender to show; a deposit of its own send is listed with the sends.
    if (!isUserTx(t) || longAddress(t.sender) === me) return;
    const d = byVersion.get(version)!;
    out.push(entry(t, longAddress(t.sender)!, me, d.asset, d.amount, 0n, 'received'));
  });
  return out;
}

export async function fetchAptosHistory(address: string, limit: number, opts?: AptosHistoryOptions): Promise<HistoryEntry[]> {
  const me = longAddress(address);
  if (me === null) throw new WalletError('Invalid Aptos address', WalletErrorCode.INVALID_ADDRESS, APTOS_NETWORK);
  const n = Math.max(1, Math.min(MAX_LIMIT, Math.floor(limit)));
  const sent = await sentTransfers(me, n, opts);
  const received = await receivedTransfers(me, n, sent.versions, opts);
  return [...sent.entries, ...received].sort((a, b) => b.blockNumber - a.blockNumber).slice(0, n);
}
