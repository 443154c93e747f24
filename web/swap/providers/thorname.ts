import type { ChainSigner, HistoryEntry, SignedTransaction, UnsignedTransaction } from '../../chains/chainAdapter';
import type { Result } from '../../core/errors/result';
import type { WalletError } from '../../core/errors/walletError';
import { baseToRune } from '../../chains/thorchain/amounts';
import { THORCHAIN_NATIVE_TX_FEE_BASE } from '../../chains/thorchain/constants';
import type { ThorNameRecord } from '../../chains/thorchain/thornode';

/*
 * THORNames: THORChain's on-chain names. Looking a name up, registering one
 * for the wallet's THORChain address with a deposit whose memo names it,
 * following the registration, and remembering the names the wallet owns.
 */

export const THORNAME_REGISTER_FEE_BASE = 1_000_000_000n;
export const THORNAME_FEE_PER_BLOCK_BASE = 20n;
export const THORCHAIN_BLOCKS_PER_YEAR = 5_256_000n;
export const THORCHAIN_CHAIN_ID = 'THOR';
export const THORNAME_MIN_LENGTH = 1;
export const THORNAME_MAX_LENGTH = 30;
export const THORNAME_PATTERN = /^[a-z0-9+_-]+$/;
export const MAX_KNOWN_NAMES = 20;
export const MAX_CHECKED_HASHES = 200;
export const THORCHAIN_RESERVE_ADDRESS = 'thor1dheycdevq39qlkxs2a6wuuzyn4aqxhve4qxtxt';
export const WATCH_ATTEMPTS = 10;
export const WATCH_INTERVAL_MS = 6_000;

export type ThorNameCheck =
  | { ok: true; name: string }
  | { ok: false; error: { kind: 'empty' } | { kind: 'too_long'; max: number } | { kind: 'invalid_chars' } };
export type ThorNameCheckError = Extract<ThorNameCheck, { ok: false }>['error'];

export type ThorNameLookup =
  | { status: 'available'; name: string }
  | { status: 'registered'; name: string; record: ThorNameRecord }
  | { kind: 'invalid_name'; error: ThorNameCheckError }
  | { kind: 'rpc'; message: string };

export interface ThorNameCost {
  registerFeeBase: bigint;
  prepaidBlocks: bigint;
  prepaidFeeBase: bigint;
  depositBase: bigint;
  networkFeeBase: bigint;
  totalBase: bigint;
}

export type ThorNameRegistration =
  | { status: 'idle' }
  | { status: 'confirming' }
  | { status: 'signing' }
  | { status: 'broadcasting' }
  | { status: 'sent'; txHash: string; name: string }
  | { status: 'error'; message: string };

export type OwnedThorName =
  | { status: 'owned'; name: string; record: ThorNameRecord }
  | { status: 'lost'; name: string; cause: 'free' | 'taken'; reason: string }
  | { status: 'unknown'; name: string; message: string };

/** The key-value storage the known-name lists live in. */
export interface ThorNameStorage {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
}

export function validateThorName(text: string): ThorNameCheck {
  const name = text.trim().toLowerCase();
  if (name.length < THORNAME_MIN_LENGTH) return { ok: false, error: { kind: 'empty' } };
  if (name.length > THORNAME_MAX_LENGTH) return { ok: false, error: { kind: 'too_long', max: THORNAME_MAX_LENGTH } };
  if (!THORNAME_PATTERN.test(name)) return { ok: false, error: { kind: 'invalid_chars' } };
  return { ok: true, name };
}

export function describeThorNameError(error: ThorNameCheckError): string {
  switch (error.kind) {
    case 'empty':
      return 'Enter a name';
    case 'too_long':
      return `Names have at most ${error.max} characters`;
    case 'invalid_chars':
      return 'Only letters, digits, "+", "_" and "-" are allowed';
  }
}

export interface ThorNameMemoParts {
  name: string;
  chain: string;
  address: string;
  owner?: string;
  preferredAsset?: string;
  expiry?: number;
}

/** "~:" and the parts joined with ":"; empty parts at the end are dropped, inner ones kept. */
export function buildThorNameMemo(p: ThorNameMemoParts): string {
  if (p.expiry !== undefined && !(Number.isSafeInteger(p.expiry) && p.expiry >= 0)) {
    throw new Error(`THORName expiry must be a non-negative block height, got ${p.expiry}`);
  }
  const parts = [p.name, p.chain, p.address, p.owner ?? '', p.preferredAsset ?? '', p.expiry === undefined ? '' : String(p.expiry)];
  for (const part of parts) if (part.includes(':')) throw new Error(`THORName memo part must not contain ":": ${part}`);
  while (parts.length > 0 && parts[parts.length - 1] === '') parts.pop();
  return `~:${parts.join(':')}`;
}

export function thorNameRegistrationCost(years: number): ThorNameCost {
  if (!Number.isInteger(years) || years < 1 || years > 100) throw new Error(`years must be an integer between 1 and 100, got ${years}`);
  const prepaidBlocks = THORCHAIN_BLOCKS_PER_YEAR * BigInt(years);
  const prepaidFeeBase = prepaidBlocks * THORNAME_FEE_PER_BLOCK_BASE;
  const depositBase = THORNAME_REGISTER_FEE_BASE + prepaidFeeBase;
  return {
    registerFeeBase: THORNAME_REGISTER_FEE_BASE,
    prepaidBlocks,
    prepaidFeeBase,
    depositBase,
    networkFeeBase: THORCHAIN_NATIVE_TX_FEE_BASE,
    totalBase: depositBase + THORCHAIN_NATIVE_TX_FEE_BASE,
  };
}

function messageOfThrown(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Never throws: an invalid name asks nothing, a failed read is an "rpc" result. */
export async function lookupThorName(text: string, fetchName: (name: string) => Promise<ThorNameRecord | null>): Promise<ThorNameLookup> {
  const check = validateThorName(text);
  if (!check.ok) return { kind: 'invalid_name', error: check.error };
  try {
    const record = await fetchName(check.name);
    return record ? { status: 'registered', name: check.name, record } : { status: 'available', name: check.name };
  } catch (e) {
    return { kind: 'rpc', message: messageOfThrown(e) };
  }
}

/** The part of the THORChain adapter a registration uses. */
export interface ThorNameDepositAdapter {
  buildDepositTransaction(req: { from: string; amount: string; memo: string }): Promise<Result<UnsignedTransaction, WalletError>>;
  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>>;
  broadcastTransaction(tx: SignedTransaction): Promise<Result<{ txHash: string }, WalletError>>;
}

export type ThorNameAuthorization = { status: 'confirmed' } | { status: 'declined' } | { status: 'refused'; message: string };

export interface ThorNameRegisterDeps {
  signer(): ChainSigner;
  onProgress(state: ThorNameRegistration): void;
  authorize(summary: { name: string; alias: string; deposit: string; networkFee: string }): Promise<ThorNameAuthorization>;
  adapter: ThorNameDepositAdapter;
  accountIndex: number;
}

/** Runs one registration to its final state; nothing is retried. */
export async function registerThorName(
  deps: ThorNameRegisterDeps,
  req: { name: string; alias: string; owner: string; years: number },
): Promise<ThorNameRegistration> {
  try {
    // The signed memo never carries a name THORChain would refuse, whatever the caller passed.
    const check = validateThorName(req.name);
    if (!check.ok) return { status: 'error', message: describeThorNameError(check.error) };
    const name = check.name;
    const cost = thorNameRegistrationCost(req.years);
    const signer = deps.signer();
    deps.onProgress({ status: 'confirming' });
    const auth = await deps.authorize({ name, alias: req.alias, deposit: baseToRune(cost.depositBase), networkFee: baseToRune(cost.networkFeeBase) });
    if (auth.status === 'declined') return { status: 'idle' };
    if (auth.status === 'refused') return { status: 'error', message: auth.message };
    const memo = buildThorNameMemo({ name, chain: THORCHAIN_CHAIN_ID, address: req.alias, owner: req.owner });
    const built = await deps.adapter.buildDepositTransaction({ from: req.owner, amount: baseToRune(cost.depositBase), memo });
    if (!built.ok) return { status: 'error', message: built.error.message };
    deps.onProgress({ status: 'signing' });
    const signed = await deps.adapter.signTransaction(built.value, signer, deps.accountIndex);
    if (!signed.ok) return { status: 'error', message: signed.error.message };
    deps.onProgress({ status: 'broadcasting' });
    const sent = await deps.adapter.broadcastTransaction(signed.value);
    if (!sent.ok) return { status: 'error', message: sent.error.message };
    return { status: 'sent', txHash: sent.value.txHash, name };
  } catch (e) {
    return { status: 'error', message: e instanceof Error ? e.message : 'Registration failed' };
  }
}

/** Up to ten lookups, one block apart, until THORChain shows the name. */
export async function watchThorNameRegistered(p: {
  name: string;
  lookup: (name: string) => Promise<ThorNameLookup>;
  sleep: (ms: number) => Promise<void>;
  isCancelled: () => boolean;
}): Promise<Extract<ThorNameLookup, { status: 'registered' }> | null> {
  for (let i = 0; i < WATCH_ATTEMPTS; i++) {
    await p.sleep(WATCH_INTERVAL_MS);
    if (p.isCancelled()) return null;
    const r = await p.lookup(p.name);
    if (p.isCancelled()) return null;
    if ('status' in r && r.status === 'registered') return r;
  }
  return null;
}

const knownKey = (owner: string) => `thorname:known:${owner}`;
const checkedKey = (owner: string) => `thorname:checked:${owner}`;

/** The database keys of what is kept about an owner's THORNames (the names it registered, the hashes checked). */
export function thorNameKeysOf(owner: string): string[] {
  return [knownKey(owner), checkedKey(owner)];
}

async function readList(storage: ThorNameStorage, key: string, ok: (v: unknown) => v is string): Promise<string[]> {
  try {
    const text = await storage.get(key);
    if (text === null) return [];
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) && v.every(ok) ? v : [];
  } catch {
    return [];
  }
}

const isKnownName = (v: unknown): v is string => typeof v === 'string' && v.length >= 1 && v.length <= THORNAME_MAX_LENGTH;
const isText = (v: unknown): v is string => typeof v === 'string';

export function listKnownThorNames(storage: ThorNameStorage, owner: string): Promise<string[]> {
  return readList(storage, knownKey(owner), isKnownName);
}

export async function rememberThorName(storage: ThorNameStorage, owner: string, name: string): Promise<string[]> {
  const n = name.trim().toLowerCase();
  const list = await listKnownThorNames(storage, owner);
  if (n === '') return list;
  const next = [n, ...list.filter((x) => x !== n)].slice(0, MAX_KNOWN_NAMES);
  await storage.set(knownKey(owner), JSON.stringify(next));
  return next;
}

export async function loadOwnedThorNames(storage: ThorNameStorage, owner: string, lookup: (name: string) => Promise<ThorNameLookup>): Promise<OwnedThorName[]> {
  const names = await listKnownThorNames(storage, owner);
  return Promise.all(
    names.map(async (name): Promise<OwnedThorName> => {
      const r = await lookup(name);
      if ('kind' in r) return { status: 'unknown', name, message: r.kind === 'rpc' ? r.message : 'not a valid THORName' };
      if (r.status === 'available') return { status: 'lost', name, cause: 'free', reason: 'expired — the name is free again' };
      if (r.record.owner !== owner) return { status: 'lost', name, cause: 'taken', reason: 'owned by another address' };
      return { status: 'owned', name, record: r.record };
    }),
  );
}

export function parseThorNameFromMemo(memo: string): string | null {
  const parts = memo.trim().split(':');
  const head = (parts[0] ?? '').trim().toLowerCase();
  if (head !== '~' && head !== 'n' && head !== 'name') return null;
  const name = (parts[1] ?? '').trim().toLowerCase();
  return name === '' ? null : name;
}

/** The owner's payments to THORChain's reserve, each hash once, in history order. */
export function thorNameCandidateHashes(history: readonly HistoryEntry[], owner: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const e of history) {
    if (e.from !== owner || e.to !== THORCHAIN_RESERVE_ADDRESS || !e.txHash || seen.has(e.txHash)) continue;
    seen.add(e.txHash);
    out.push(e.txHash);
  }
  return out;
}

/** Finds names registered earlier or elsewhere in the owner's reserve payments; a failed read is tried again next time. */
export async function discoverThorNames(p: {
  storage: ThorNameStorage;
  owner: string;
  txHashes: readonly string[];
  fetchMemo: (hash: string) => Promise<string>;
  lookup: (name: string) => Promise<ThorNameLookup>;
}): Promise<string[]> {
  const checked = await readList(p.storage, checkedKey(p.owner), isText);
  const examined = new Set(checked);
  const known = new Set(await listKnownThorNames(p.storage, p.owner));
  const found: string[] = [];
  let marked = false;
  for (const hash of p.txHashes) {
    if (examined.has(hash)) continue;
    let memo: string;
    try {
      memo = await p.fetchMemo(hash);
    } catch {
      continue;
    }
    const name = parseThorNameFromMemo(memo);
    if (name !== null && !known.has(name)) {
      const r = await p.lookup(name);
      if ('kind' in r) continue;
      if (r.status === 'registered' && r.record.owner === p.owner) {
        await rememberThorName(p.storage, p.owner, name);
        known.add(name);
        found.push(name);
      }
    }
    examined.add(hash);
    checked.push(hash);
    marked = true;
  }
  if (marked) await p.storage.set(checkedKey(p.owner), JSON.stringify(checked.slice(-MAX_CHECKED_HASHES)));
  return found;
}
