import { getBytes, hashMessage, hexlify, isHexString, toUtf8String } from 'ethers';
import { EVM_NETWORKS } from '../chains/chainAdapterFactory';
import { evmChainId, networkName } from '../chains/registry';
import { FORWARDED_READS, type ReadAnswer } from './readForwarding';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { TokenLookup } from '../portfolio/addToken';
import type { UserToken } from '../core/stores/userTokens';
import {
  evmNetworkFacts,
  normaliseTypedData,
  readingSummary,
  readMessage,
  readNormalisedTypedData,
  registryToken,
  typedDataTokens,
  type NormalisedTypedData,
  type Reading,
  type TokenFacts,
} from '../safety/readers';
import { base58, base64 } from '@scure/base';
import type { SiteFeeFields } from './siteFees';
import { readSolanaTransaction, solanaTransactionReading, type BalanceChange } from '../safety/solanaTransactionReader';
import { blocklistReason, imitationOf, imitationWarning } from '../safety/tokenSafety';

/*
 * The answers to the requests that dApp pages send through their provider.
 * The native core forwards each request as "dapp:message" with the origin it
 * committed for the page; the router answers it with a host message for that
 * page's generation. Anything that reveals an address needs a grant for that
 * origin and the active wallet (or the person's yes in a prompt naming the
 * origin); anything that signs needs the person's approval, the PIN and a
 * native "dapp" permit every time.
 */

export interface DappRequestEvent {
  label: string;
  origin: string | null;
  url: string | null;
  generation: number;
  phishing?: { bypass?: string; matched?: string | null };
  request: { id: number; method: string; params: unknown };
}

export interface ProviderErrorBody {
  code: number;
  message: string;
  data?: unknown;
}

export type HostAnswer = { id: number; result: unknown } | { id: number; error: ProviderErrorBody };

/** What the approval dialog shows; the PIN and the native permit follow a yes. */
export interface ApprovalAsk {
  kind: 'personal_sign' | 'typed_data' | 'transaction' | 'solana_message' | 'solana_transaction';
  origin: string;
  address: string;
  network: string;
  /** What the readers made of the request: its lines, rank and reasons (the native summary is built from the same). */
  reading: Reading;
  /** True when nothing confirmed the origin (a WalletConnect claim). */
  unverified?: boolean;
}

export type SendOutcome = { ok: true; txHash: string } | { ok: false; declined: boolean; message?: string; refusal?: PermitRefusal };

/** A transaction built and read, waiting for the person's yes; `send` signs it under a permit with those summary lines. */
export interface PreparedTransaction {
  reading: Reading;
  send(summary: string[]): Promise<SendOutcome>;
}

/** A signer's answer; a refusal of the native permit comes with it. */
export type SignOutcome = { ok: true; signature: Uint8Array } | { ok: false; declined: boolean; refusal?: PermitRefusal };

export interface TransactionAsk {
  network: string;
  from: string;
  /** Absent for a contract deployment (EIP-1474), whose data is the init code. */
  to?: string;
  value?: string;
  data?: string;
  gas?: string;
  /** The fee fields the site set, used when they lie within the wallet's band. */
  fees?: SiteFeeFields;
  /** The nonce the site named: the transaction is sent with it or not at all. */
  nonce?: bigint;
  origin: string;
}

/** A prepared transaction, or why it could not be built: `error` is the node's answer to pass on (a revert, code 3 with its data). */
export type PrepareOutcome = { ok: true; prepared: PreparedTransaction } | { ok: false; message: string; error?: ProviderErrorBody };

export interface RouterDeps {
  reply(label: string, generation: number, message: unknown): Promise<unknown>;
  activeWalletId(): string | null;
  isGranted(walletId: string, origin: string): boolean;
  grant(walletId: string, origin: string): void;
  evmAddress(walletId: string): Promise<string>;
  solanaAddress(walletId: string): Promise<string | null>;
  /** The connect prompt naming the origin; true when the person allows it. */
  askConnect(origin: string, walletId: string): Promise<boolean>;
  /** The approval dialog with the PIN; true when approved. */
  approve(ask: ApprovalAsk): Promise<boolean>;
  /** Signs a 32-byte digest under a native "dapp" permit for the network. */
  signDigest(network: string, digest: Uint8Array, summary: string[]): Promise<SignOutcome>;
  /** Builds and reads a transaction (fee and gas limit included) before it is shown; signing follows the person's yes. */
  prepareTransaction(ask: TransactionAsk): Promise<PrepareOutcome>;
  approvals: { begin(): void; end(): void };
  isTestnet(): boolean;
  /** What the contract of an ERC-20 token on a network says it is, as Add token reads it. */
  lookUpToken(network: string, contract: string): Promise<TokenLookup>;
  /** The prompt naming the origin and the token with its warnings; true when the person adds it. */
  askWatchAsset(origin: string, token: UserToken, warnings: string[]): Promise<boolean>;
  /** Whether the person turned this token away before (it stays hidden when added). */
  isRejectedToken?(network: string, contract: string): boolean;
  /** Adds the token to the wallet's list, as Add token does. */
  addToken(walletId: string, token: UserToken): void;
  /** Signs message bytes with the wallet's Solana key under a native "dapp" permit on "solana". */
  signSolanaMessage(message: Uint8Array, summary: string[]): Promise<SignOutcome>;
  /** Simulates a Solana transaction (base64) and answers the wallet's balance changes, or the refusal. */
  simulateSolana(txBase64: string, walletAddress: string): Promise<{ ok: true; value: BalanceChange[] } | { ok: false; reason: string }>;
  /** Signs the wallet's slot of a Solana transaction under a native "dapp" permit on "solana". */
  signSolanaTransaction(
    tx: Uint8Array,
    walletAddress: string,
    summary: string[],
  ): Promise<{ ok: true; signed: Uint8Array } | { ok: false; declined: boolean; refusal?: PermitRefusal }>;
  /** Broadcasts a signed Solana transaction; answers its signature (base58). */
  sendSolanaTransaction(signed: Uint8Array): Promise<{ ok: true; signature: string } | { ok: false; message: string }>;
  /** Sends a read of the forwarded list to the network's providers; answers the node's result or error. */
  forwardRead(network: string, method: string, params: unknown): Promise<ReadAnswer>;
  /** Milliseconds of a monotonic clock, for the read budget. */
  now?(): number;
  /** The active wallet's name for the native summary. */
  walletLabel(): string;
  /** Symbol and decimals of a token the registry does not list, from the contract itself. */
  tokenFacts?(network: string, address: string): Promise<TokenFacts | null>;
  /** Told when a site switched its chain, so the browser can say so while that site is open. */
  chainSwitched?(origin: string, network: string): void;
}

export const USER_REJECTED: ProviderErrorBody = { code: 4001, message: 'User rejected the request.' };
export const UNAUTHORIZED: ProviderErrorBody = { code: 4100, message: 'The requested account and/or method has not been authorized by the user.' };
export const UNSUPPORTED: ProviderErrorBody = { code: 4200, message: 'Qarn does not support this method.' };
/**
 * The answer to the wallet methods that viem tries when another fails: wallet_sendTransaction
 * after eth_sendTransaction was refused as invalid, and wallet_sendCalls (EIP-5792) before it
 * falls back to eth_sendTransaction. Only "method not found" (JSON-RPC -32601) makes it give up
 * on them: answered 4200, viem shows "not supported" in place of the first refusal's sentence,
 * and a site's batched calls never reach eth_sendTransaction.
 */
export const METHOD_NOT_FOUND: ProviderErrorBody = { code: -32601, message: 'Qarn does not support this method.' };
const LIBRARY_FALLBACK_PROBES = new Set(['wallet_sendTransaction', 'wallet_sendCalls']);
export const UNKNOWN_CHAIN: ProviderErrorBody = { code: 4902, message: 'Unrecognized chain ID.' };
export const SIGN_FAILED: ProviderErrorBody = { code: -32603, message: 'Qarn could not sign this request.' };
/** The "dapp" permit covers Ethereum only among the EVM networks. */
export const DAPP_SIGNING_NETWORK = 'ethereum';

export const READS_LIMITED: ProviderErrorBody = { code: -32005, message: 'Qarn is receiving too many reads from this page.' };
/** The largest host message the native side delivers into a page, in bytes. */
export const HOST_MESSAGE_MAX = 100_000;
export const ANSWER_TOO_LARGE: ProviderErrorBody = { code: -32005, message: 'The answer is larger than Qarn can pass to the page (100 kB).' };
/** The per-view read budget: a burst of READ_BURST reads, refilled at READS_PER_SECOND. */
export const READ_BURST = 60;
export const READS_PER_SECOND = 10;

const invalidParams = (message: string): ProviderErrorBody => ({ code: -32602, message });

/**
 * A refusal of the native permit as the page's EIP-1193 error: the person's
 * no is 4001, a locked or changed wallet 4100, another confirmation or
 * signature in the way -32002 (resource unavailable), spacing and cooldowns
 * -32005 (limit exceeded), each with the text the wallet shows; only a request
 * the signer could not read is an internal error.
 */
export function permitRefusalError(refusal: PermitRefusal): ProviderErrorBody {
  const message = permitRefusalMessage(refusal);
  switch (refusal.kind) {
    case 'declined':
    case 'too_fast':
    case 'dialog_timed_out':
      return USER_REJECTED;
    case 'vault_locked':
    case 'wallet_changed':
    case 'no_active_wallet':
      return { code: 4100, message: refusal.kind === 'no_active_wallet' ? UNAUTHORIZED.message : message };
    case 'dialog_open':
    case 'busy':
      return { code: -32002, message };
    case 'rate_limited':
    case 'cooling_down':
      return { code: -32005, message };
    case 'too_many_signatures':
    case 'invalid_request':
    case 'failed':
      return SIGN_FAILED;
    default: {
      const never: never = refusal;
      return never;
    }
  }
}

/** "0x" hex of the chain id of an EVM network in the current mode. */
export function chainHexOf(network: string, testnet: boolean): string {
  return `0x${evmChainId(network, testnet ? 'testnet' : 'mainnet').toString(16)}`;
}

/** The EVM network with that chain id ("0x" hex, any case), or null. */
export function networkOfChainHex(hex: unknown, testnet: boolean): string | null {
  if (typeof hex !== 'string' || !/^0x[0-9a-fA-F]{1,16}$/.test(hex)) return null;
  const id = Number.parseInt(hex.slice(2), 16);
  return EVM_NETWORKS.find((n) => evmChainId(n, testnet ? 'testnet' : 'mainnet') === id) ?? null;
}

/**
 * The refusal of a transaction whose own chainId is not the chain it would be
 * signed for (it would be built for the view's chain whatever it says), or
 * null when it names none or the same one.
 */
export function chainIdRefusal(chainId: unknown, network: string, testnet: boolean): string | null {
  if (chainId === undefined || chainId === null) return null;
  const want = BigInt(evmChainId(network, testnet ? 'testnet' : 'mainnet'));
  let given: bigint | null = null;
  try {
    if ((typeof chainId === 'string' && /^(0x[0-9a-fA-F]{1,16}|\d{1,20})$/.test(chainId)) || (typeof chainId === 'number' && Number.isSafeInteger(chainId)))
      given = BigInt(chainId);
  } catch {
    given = null;
  }
  if (given === null) return `The site's transaction names the chain "${String(chainId).slice(0, 40)}", which is not a chain id. Nothing was sent.`;
  if (given === want) return null;
  const other = EVM_NETWORKS.find((n) => BigInt(evmChainId(n, testnet ? 'testnet' : 'mainnet')) === given);
  return `The site's transaction is for chain ${given.toString()}${other ? ` (${networkName(other)})` : ''}, but this view is on ${networkName(network)} (chain ${want.toString()}). Nothing was sent.`;
}

/** Transaction types the wallet builds a dApp's request as: legacy, EIP-2930 and EIP-1559 (it always sends the last). */
const SENDABLE_TYPES = new Set([0n, 1n, 2n]);

/**
 * Why a dApp's transaction asks for something the wallet would leave out of
 * what it signs, or null. The wallet builds the transaction itself from the
 * fields it reads; an account delegation (EIP-7702) or blobs (EIP-4844) would
 * be dropped silently, sending another transaction than the one asked for.
 */
export function transactionKindRefusal(tx: Record<string, unknown>): string | null {
  const present = (v: unknown) => v !== undefined && v !== null && !(Array.isArray(v) && v.length === 0);
  if (present(tx.authorizationList))
    return 'The site asks to delegate this account to a contract (an EIP-7702 authorization), which Qarn does not sign. Nothing was sent.';
  if (present(tx.blobVersionedHashes) || present(tx.blobs) || present(tx.maxFeePerBlobGas))
    return "The site's transaction carries blobs, which Qarn does not send. Nothing was sent.";
  if (tx.type === undefined || tx.type === null) return null;
  let type: bigint | null = null;
  try {
    if ((typeof tx.type === 'string' && /^(0x[0-9a-fA-F]{1,2}|\d{1,3})$/.test(tx.type)) || (typeof tx.type === 'number' && Number.isSafeInteger(tx.type)))
      type = BigInt(tx.type);
  } catch {
    type = null;
  }
  if (type !== null && SENDABLE_TYPES.has(type)) return null;
  return `The site's transaction is of type ${String(tx.type).slice(0, 12)}, which Qarn does not send. Nothing was sent.`;
}

const UINT256_MAX = 2n ** 256n - 1n;

/**
 * Why the value, call data or nonce of a dApp's transaction cannot be taken
 * as the site gave them, or null. The wallet builds the transaction itself
 * from the fields it reads: a value or data it could not read would be left
 * out, and a transaction without the value or without the call would be sent
 * in its place. Data and input both given must agree, as nodes require.
 */
export function transactionFieldRefusal(tx: Record<string, unknown>): string | null {
  const given = (v: unknown) => v !== undefined && v !== null;
  for (const k of ['value', 'data', 'input'] as const) {
    const v = tx[k];
    if (given(v) && typeof v !== 'string')
      return `The site's transaction gives its ${k} as ${Array.isArray(v) ? 'a list' : typeof v === 'object' ? 'an object' : `a ${typeof v}`}, not as "0x" hex. Nothing was sent.`;
  }
  const bytes = (v: unknown) => (typeof v === 'string' ? (v === '' ? '0x' : v.toLowerCase()) : null);
  const data = bytes(tx.data);
  const input = bytes(tx.input);
  if (data !== null && input !== null && data !== input) return "The site's transaction carries two different call data (data and input). Nothing was sent.";
  if (typeof tx.value === 'string' && tx.value.trim() !== '') {
    const t = tx.value.trim();
    const value = /^(0x[0-9a-fA-F]+|\d+)$/.test(t) ? BigInt(t) : null;
    if (value === null) return `The site's transaction value "${t.slice(0, 40)}" is not a number. Nothing was sent.`;
    if (value > UINT256_MAX) return "The site's transaction value is larger than any amount a transaction can carry. Nothing was sent.";
  }
  if (given(tx.nonce) && siteNonce(tx) === undefined)
    return `The site's transaction names the nonce "${String(tx.nonce).slice(0, 40)}", which is not a number. Nothing was sent.`;
  return null;
}

/** The nonce a dApp's transaction names ("0x" hex, decimal text or a safe integer), or undefined when it names none it can read. */
export function siteNonce(tx: Record<string, unknown>): bigint | undefined {
  const n = tx.nonce;
  if (typeof n === 'number') return Number.isSafeInteger(n) && n >= 0 ? BigInt(n) : undefined;
  if (typeof n !== 'string' || !/^(0x[0-9a-fA-F]{1,16}|\d{1,20})$/.test(n)) return undefined;
  return BigInt(n);
}

/** An EIP-191 signature as the page expects it: r, s and v (27 or 28), as "0x" hex. */
export function signatureHex(sig: Uint8Array): string {
  if (sig.length !== 65) throw new Error(`the signer answered ${sig.length} bytes`);
  const v = sig[64] ?? 0;
  const out = new Uint8Array(sig);
  out[64] = v >= 27 ? v : v + 27;
  return hexlify(out);
}

/** The message of personal_sign as bytes: "0x" hex is its bytes, any other text its UTF-8. */
export function personalMessageBytes(data: string): Uint8Array {
  return isHexString(data) && data.length % 2 === 0 ? getBytes(data) : new TextEncoder().encode(data);
}

/** The message as the approval shows it: its text when it is readable UTF-8, else its hex. */
export function personalMessageText(bytes: Uint8Array): string {
  try {
    const text = toUtf8String(bytes);
    // eslint-disable-next-line no-control-regex
    if (!/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(text)) return text;
  } catch {
    // not UTF-8
  }
  return hexlify(bytes);
}

function sameAddress(a: unknown, b: string): boolean {
  return typeof a === 'string' && a.toLowerCase() === b.toLowerCase();
}

/** The EIP-712 digest of typed data, from the payload the readers read; throws the refusal's sentence. */
export function typedDataDigest(raw: unknown): Uint8Array {
  const n = normaliseTypedData(raw);
  if (!n.ok) throw new Error(n.reason);
  return n.value.digest;
}

interface ViewState {
  /** Reads left in the view's budget, and when it was last refilled. */
  reads: number;
  readsAt: number;
  /** What the wallet's own token lookups for this view learned, by network and lower-case address. */
  tokens: Map<string, Promise<unknown>>;
}

/** What one token lookup for a signing request costs of the view's read budget (it reads symbol and decimals). */
export const TOKEN_LOOKUP_READS = 2;

export interface DappRouter {
  handle(ev: DappRequestEvent): Promise<HostAnswer>;
  route(ev: DappRequestEvent): Promise<void>;
  /** The chain a site sees: the one it chose last, else Ethereum. */
  networkOf(origin: string | null): string;
  forgetView(label: string): void;
  /** Tells a new document of a view the chain of its origin. */
  pushChain(label: string, origin: string | null, generation: number): Promise<void>;
  /** Tells a view's page the accounts it may see now (after a wallet switch or a revoked grant). */
  pushAccounts(label: string, origin: string | null, generation: number): Promise<void>;
}

export function createDappRouter(deps: RouterDeps): DappRouter {
  const views = new Map<string, ViewState>();
  /** The chain each site chose, by origin, as the grant is kept by origin: every document of the site sees it. */
  const chains = new Map<string, string>();
  const chainOf = (origin: string | null): string => (origin ? chains.get(origin) : undefined) ?? DAPP_SIGNING_NETWORK;
  const connecting = new Map<string, Promise<boolean>>();

  const now = deps.now ?? (() => performance.now());

  const view = (label: string): ViewState => {
    let v = views.get(label);
    if (!v) {
      v = { reads: READ_BURST, readsAt: now(), tokens: new Map() };
      views.set(label, v);
    }
    return v;
  };

  /** Takes `n` reads from the view's budget; false (taking nothing) when fewer are left. */
  const takeRead = (v: ViewState, n = 1): boolean => {
    const t = now();
    v.reads = Math.min(READ_BURST, v.reads + (Math.max(0, t - v.readsAt) * READS_PER_SECOND) / 1000);
    v.readsAt = t;
    if (v.reads < n) return false;
    v.reads -= n;
    return true;
  };

  /**
   * A token lookup the wallet makes for a page's request: answered from what
   * the view already learned, else paid from the view's read budget, so that
   * signing requests cannot make the wallet read past the page's budget.
   * Null when the budget is spent.
   */
  const viewLookup = <T>(label: string, network: string, address: string, run: () => Promise<T>): Promise<T> | null => {
    const v = view(label);
    const key = `${network} ${address.toLowerCase()}`;
    const known = v.tokens.get(key) as Promise<T> | undefined;
    if (known) return known;
    if (!takeRead(v, TOKEN_LOOKUP_READS)) return null;
    const p = run();
    v.tokens.set(key, p);
    // A lookup that failed is not kept: the next request may try again.
    p.catch(() => v.tokens.delete(key));
    return p;
  };

  const grantedAccounts = async (origin: string | null): Promise<string[]> => {
    const walletId = deps.activeWalletId();
    if (!walletId || !origin || !deps.isGranted(walletId, origin)) return [];
    return [await deps.evmAddress(walletId)];
  };

  /** One prompt per origin and wallet at a time; a second request waits for the first's answer. */
  const connect = (origin: string, walletId: string): Promise<boolean> => {
    const key = `${walletId} ${origin}`;
    let p = connecting.get(key);
    if (!p) {
      p = deps.askConnect(origin, walletId).finally(() => connecting.delete(key));
      connecting.set(key, p);
    }
    return p;
  };

  /** Facts of the tokens typed data names (its verifying contract and Permit2's tokens), by lower-case address;
   * null when the view's read budget cannot pay for a lookup. */
  const typedDataTokenFacts = async (t: NormalisedTypedData, network: string, label: string): Promise<Map<string, TokenFacts> | null> => {
    const out = new Map<string, TokenFacts>();
    for (const a of typedDataTokens(t).slice(0, 8)) {
      let f = registryToken(network, a);
      if (!f && deps.tokenFacts) {
        const lookup = viewLookup(label, network, a, () => deps.tokenFacts!(network, a));
        if (!lookup) return null;
        f = await lookup.catch(() => null);
      }
      if (f) out.set(a.toLowerCase(), f);
    }
    return out;
  };

  /**
   * Runs a signing request of a wallet under the approval count, with the person's yes first.
   * The request named that wallet's account: once another wallet is active (the person
   * switched while the request was read or asked) the signer would use the other one's key,
   * so it is refused, before the prompt and after the yes.
   */
  const approved = async <T>(walletId: string, ask: ApprovalAsk, run: () => Promise<T>): Promise<T | ProviderErrorBody> => {
    deps.approvals.begin();
    try {
      if (deps.activeWalletId() !== walletId) return UNAUTHORIZED;
      if (!(await deps.approve(ask))) return USER_REJECTED;
      if (deps.activeWalletId() !== walletId) return UNAUTHORIZED;
      return await run();
    } finally {
      deps.approvals.end();
    }
  };

  const signed = async (walletId: string, ask: ApprovalAsk, digest: Uint8Array, summary: string[]): Promise<string | ProviderErrorBody> =>
    approved(walletId, ask, async () => {
      const r = await deps.signDigest(DAPP_SIGNING_NETWORK, digest, summary);
      if (!r.ok) return r.refusal ? permitRefusalError(r.refusal) : r.declined ? USER_REJECTED : SIGN_FAILED;
      return signatureHex(r.signature);
    });

  /** The granted wallet and its address, or the refusal for a page that was not connected. */
  const connectedAccount = async (origin: string | null): Promise<{ walletId: string; address: string } | ProviderErrorBody> => {
    const walletId = deps.activeWalletId();
    if (!walletId || !origin || !deps.isGranted(walletId, origin)) return UNAUTHORIZED;
    return { walletId, address: await deps.evmAddress(walletId) };
  };

  /** The page's accounts, after the connect prompt when the origin has no grant for the active wallet. */
  async function requestAccounts(ev: DappRequestEvent): Promise<string[] | ProviderErrorBody> {
    const { origin, label } = ev;
    const walletId = deps.activeWalletId();
    if (!walletId || !origin) return UNAUTHORIZED;
    if (!deps.isGranted(walletId, origin)) {
      if (!(await connect(origin, walletId))) return USER_REJECTED;
      if (deps.activeWalletId() !== walletId) return USER_REJECTED;
      deps.grant(walletId, origin);
      const sol = await deps.solanaAddress(walletId).catch(() => null);
      if (sol) await deps.reply(label, ev.generation, { update: 'solanaAccounts', data: [sol] }).catch(() => {});
    }
    return [await deps.evmAddress(walletId)];
  }

  /** The EIP-2255 permissions of an origin: eth_accounts while it holds a grant for the active wallet. */
  function permissionsOf(origin: string | null, accounts: string[]): unknown[] {
    if (!origin || accounts.length === 0) return [];
    return [{ parentCapability: 'eth_accounts', invoker: origin, caveats: [{ type: 'restrictReturnedAccounts', value: accounts }] }];
  }

  /**
   * wallet_watchAsset for an ERC-20 token on the view's chain: the token is
   * what its contract says it is (the page's symbol and decimals must agree
   * with it), flagged as Add token flags it, and added only after the person
   * says yes; a token the person hid before stays hidden.
   */
  async function watchAsset(ev: DappRequestEvent): Promise<unknown> {
    const raw = Array.isArray(ev.request.params) ? ev.request.params[0] : ev.request.params;
    const p = (typeof raw === 'object' && raw !== null ? raw : {}) as { type?: unknown; options?: Record<string, unknown> };
    if (p.type !== 'ERC20') return invalidParams('Qarn adds ERC20 tokens only.');
    const o = typeof p.options === 'object' && p.options !== null ? p.options : {};
    if (typeof o.address !== 'string') return invalidParams('wallet_watchAsset needs the token contract address.');
    const account = await connectedAccount(ev.origin);
    if ('code' in account) return account;
    const network = chainOf(ev.origin);
    const lookup = viewLookup(ev.label, network, o.address, () => deps.lookUpToken(network, o.address as string));
    if (!lookup) return READS_LIMITED;
    const found = await lookup;
    if (!found.ok) return invalidParams(found.reason);
    const token = found.token;
    if (o.decimals !== undefined && Number(o.decimals) !== token.decimals) {
      return invalidParams(`The page says this token has ${String(o.decimals)} decimals; its contract says ${token.decimals}.`);
    }
    if (o.symbol !== undefined && o.symbol !== token.symbol) {
      return invalidParams(`The page calls this token ${String(o.symbol)}; its contract says ${token.symbol}.`);
    }
    // Flagged as Add token flags it: a look-alike of a listed token, a blocklisted contract, a token the person hid.
    const warnings: string[] = [];
    const imitated = imitationOf(token);
    if (imitated) warnings.push(imitationWarning(imitated, networkName(network)));
    const blocked = blocklistReason(network, token.contractAddress);
    if (blocked !== null)
      warnings.push(
        `This contract is on Qarn's list of scam tokens${blocked ? ` (${blocked})` : ''}. Once added it stays hidden until you show it under Hidden tokens.`,
      );
    if (deps.isRejectedToken?.(network, token.contractAddress))
      warnings.push('You hid this token before. Adding it keeps it under Hidden tokens until you show it again there.');
    deps.approvals.begin();
    try {
      if (!(await deps.askWatchAsset(ev.origin as string, token, warnings))) return USER_REJECTED;
      if (deps.activeWalletId() !== account.walletId) return USER_REJECTED;
      deps.addToken(account.walletId, token);
      return true;
    } finally {
      deps.approvals.end();
    }
  }

  /** The wallet's Solana address when the origin holds a grant for the active wallet. */
  async function solanaAccount(origin: string | null): Promise<{ walletId: string; address: string } | ProviderErrorBody> {
    const walletId = deps.activeWalletId();
    if (!walletId || !origin || !deps.isGranted(walletId, origin)) return UNAUTHORIZED;
    const address = await deps.solanaAddress(walletId);
    if (!address) return { code: -32603, message: 'Qarn could not read the Solana address of this wallet.' };
    return { walletId, address };
  }

  const SOLANA_CHAINS = { mainnet: 'solana:mainnet', testnet: 'solana:devnet' } as const;

  /** The Solana requests of the wallet-standard wallet. */
  async function solana(ev: DappRequestEvent): Promise<unknown> {
    const { origin } = ev;
    const p = (typeof ev.request.params === 'object' && ev.request.params !== null && !Array.isArray(ev.request.params) ? ev.request.params : {}) as Record<
      string,
      unknown
    >;
    if (ev.request.method === 'solana_connect') {
      const walletId = deps.activeWalletId();
      if (!walletId || !origin) return UNAUTHORIZED;
      if (!deps.isGranted(walletId, origin)) {
        // A silent connect (an app reconnecting on load) never prompts.
        if (p.silent === true) return { accounts: [] };
        if (!(await connect(origin, walletId))) return USER_REJECTED;
        if (deps.activeWalletId() !== walletId) return USER_REJECTED;
        deps.grant(walletId, origin);
      }
      const account = await solanaAccount(origin);
      return 'code' in account ? account : { accounts: [account.address] };
    }
    const account = await solanaAccount(origin);
    if ('code' in account) return account;
    if (p.account !== account.address) return UNAUTHORIZED;
    let bytes: Uint8Array;
    try {
      bytes = base64.decode(typeof p.message === 'string' ? p.message : typeof p.transaction === 'string' ? p.transaction : '!');
    } catch {
      return invalidParams('The request carries no readable bytes.');
    }
    if (ev.request.method === 'solana_signMessage') {
      // Only readable text is signed: bytes that are not text could be a transaction in disguise.
      const text = personalMessageText(bytes);
      if (bytes.length === 0 || text === hexlify(bytes)) return invalidParams('Qarn signs only readable text messages on Solana.');
      const reading = readMessage(bytes, { networkName: 'Solana' });
      return approved(
        account.walletId,
        { kind: 'solana_message', origin: origin as string, address: account.address, network: 'solana', reading },
        async () => {
          const r = await deps.signSolanaMessage(bytes, readingSummary(reading, { walletLabel: deps.walletLabel(), site: origin as string }));
          if (!r.ok) return r.refusal ? permitRefusalError(r.refusal) : r.declined ? USER_REJECTED : SIGN_FAILED;
          if (r.signature.length !== 64) return SIGN_FAILED;
          return { signature: base64.encode(r.signature) };
        },
      );
    }
    const want = SOLANA_CHAINS[deps.isTestnet() ? 'testnet' : 'mainnet'];
    if (p.chain !== undefined && p.chain !== want) return { code: 4901, message: `Qarn signs Solana transactions for ${want} only.` };
    const decoded = readSolanaTransaction(bytes, account.address);
    if (!decoded.ok) return invalidParams(decoded.reason);
    const simulated = await deps.simulateSolana(base64.encode(bytes), account.address);
    if (!simulated.ok) return invalidParams(simulated.reason);
    const send = ev.request.method === 'solana_signAndSendTransaction';
    const reading = solanaTransactionReading(decoded.value, simulated.value, send);
    return approved(
      account.walletId,
      { kind: 'solana_transaction', origin: origin as string, address: account.address, network: 'solana', reading },
      async () => {
        const summary = readingSummary(reading, { walletLabel: deps.walletLabel(), site: origin as string });
        const r = await deps.signSolanaTransaction(bytes, account.address, summary);
        if (!r.ok) return r.refusal ? permitRefusalError(r.refusal) : r.declined ? USER_REJECTED : SIGN_FAILED;
        if (!send) return { transaction: base64.encode(r.signed) };
        const sent = await deps.sendSolanaTransaction(r.signed);
        if (!sent.ok) return { code: -32603, message: sent.message };
        return { signature: base64.encode(base58.decode(sent.signature)) };
      },
    );
  }

  /** A request's handler: the event, its positional params (empty when they are not a list) and the mode. */
  type MethodHandler = (ev: DappRequestEvent, list: unknown[], testnet: boolean) => unknown;

  async function requestPermissions(ev: DappRequestEvent, list: unknown[]): Promise<unknown> {
    const asked = list[0];
    if (typeof asked !== 'object' || asked === null || Array.isArray(asked) || Object.keys(asked).length === 0) {
      return invalidParams('wallet_requestPermissions needs the permissions asked for.');
    }
    if (Object.keys(asked).some((k) => k !== 'eth_accounts')) return invalidParams('Qarn grants the eth_accounts permission only.');
    const accounts = await requestAccounts(ev);
    if (!Array.isArray(accounts)) return accounts;
    return permissionsOf(ev.origin as string, accounts);
  }

  /** wallet_switchEthereumChain and wallet_addEthereumChain: one answer, which differs only for a chain the wallet lacks. */
  async function switchChain(ev: DappRequestEvent, list: unknown[], testnet: boolean): Promise<unknown> {
    const { origin, label } = ev;
    const { method } = ev.request;
    // A chain the wallet knows is switched to; the wallet never takes a page's RPC address or chain record.
    const target = (list[0] as { chainId?: unknown } | undefined)?.chainId;
    if (typeof target !== 'string' || !/^0x[0-9a-fA-F]{1,16}$/.test(target) || /^0x0+$/.test(target)) {
      return invalidParams(`${method} needs a chain id as "0x" hex.`);
    }
    const network = networkOfChainHex(target, testnet);
    // A chain the wallet does not offer: a switch says so (EIP-3326), an add is answered as a person's
    // refusal, so that a site cannot probe which chains the wallet has (EIP-3085).
    if (!network) return method === 'wallet_addEthereumChain' ? USER_REJECTED : UNKNOWN_CHAIN;
    if (!origin) return UNAUTHORIZED;
    if (chainOf(origin) !== network) {
      chains.set(origin, network);
      deps.chainSwitched?.(origin, network);
      await deps.reply(label, ev.generation, { update: 'chain', data: chainHexOf(network, testnet) }).catch(() => {});
    }
    return null;
  }

  async function personalSign(ev: DappRequestEvent, list: unknown[]): Promise<unknown> {
    const { origin } = ev;
    const [data, address] = list;
    if (typeof data !== 'string') return invalidParams('personal_sign needs a message and an address.');
    const account = await connectedAccount(origin);
    if ('code' in account) return account;
    if (!sameAddress(address, account.address)) return UNAUTHORIZED;
    const bytes = personalMessageBytes(data);
    const reading = readMessage(bytes, { networkName: networkName(chainOf(origin)) });
    return signed(
      account.walletId,
      { kind: 'personal_sign', origin: origin as string, address: account.address, network: chainOf(origin), reading },
      getBytes(hashMessage(bytes)),
      readingSummary(reading, { walletLabel: deps.walletLabel(), site: origin as string }),
    );
  }

  async function signTypedData(ev: DappRequestEvent, list: unknown[], testnet: boolean): Promise<unknown> {
    const { origin, label } = ev;
    const [address, raw] = list;
    if (raw === undefined) return invalidParams('eth_signTypedData_v4 needs an address and typed data.');
    const account = await connectedAccount(origin);
    if ('code' in account) return account;
    if (!sameAddress(address, account.address)) return UNAUTHORIZED;
    // One normalisation gives both what is read and what is hashed; what it refuses never reaches a prompt.
    const typed = normaliseTypedData(raw);
    if (!typed.ok) return invalidParams(typed.reason);
    const facts = evmNetworkFacts(chainOf(origin), testnet);
    const tokens = await typedDataTokenFacts(typed.value, facts.network, label);
    if (!tokens) return READS_LIMITED;
    const reading = readNormalisedTypedData(typed.value, { ...facts, token: (a) => tokens.get(a.toLowerCase()) ?? null });
    if (reading.refusal) return invalidParams(reading.refusal);
    return signed(
      account.walletId,
      { kind: 'typed_data', origin: origin as string, address: account.address, network: facts.network, reading },
      typed.value.digest,
      readingSummary(reading, { walletLabel: deps.walletLabel(), site: origin as string }),
    );
  }

  async function sendTransaction(ev: DappRequestEvent, list: unknown[], testnet: boolean): Promise<unknown> {
    const { origin } = ev;
    const tx = list[0] as Record<string, unknown> | undefined;
    if (typeof tx !== 'object' || tx === null) return invalidParams('eth_sendTransaction needs a transaction.');
    const account = await connectedAccount(origin);
    if ('code' in account) return account;
    if (!sameAddress(tx.from, account.address)) return UNAUTHORIZED;
    const network = chainOf(origin);
    if (network !== DAPP_SIGNING_NETWORK) {
      return { code: 4901, message: `Qarn sends dApp transactions on ${networkName(DAPP_SIGNING_NETWORK)} only.` };
    }
    const text = (k: string): string | undefined => (typeof tx[k] === 'string' ? (tx[k] as string) : undefined);
    // Without a recipient the transaction creates a contract from its data (EIP-1474).
    const deploy = tx.to === undefined || tx.to === null || tx.to === '';
    if (!deploy && typeof tx.to !== 'string') return invalidParams('The recipient must be an address.');
    const data = text('data') ?? text('input');
    if (deploy && (data === undefined || data === '0x' || data === ''))
      return invalidParams('A transaction without a recipient needs the code of the contract it deploys.');
    const otherChain = chainIdRefusal(tx.chainId, network, testnet) ?? transactionKindRefusal(tx) ?? transactionFieldRefusal(tx);
    if (otherChain) return invalidParams(otherChain);
    const ask: TransactionAsk = {
      network,
      from: account.address,
      ...(deploy ? {} : { to: tx.to as string }),
      value: text('value'),
      data,
      gas: text('gas') ?? text('gasLimit'),
      fees: { maxFeePerGas: text('maxFeePerGas'), maxPriorityFeePerGas: text('maxPriorityFeePerGas'), gasPrice: text('gasPrice') },
      nonce: siteNonce(tx),
      origin: origin as string,
    };
    const prepared = await deps.prepareTransaction(ask);
    if (!prepared.ok) return prepared.error ?? { code: -32603, message: prepared.message };
    const { reading } = prepared.prepared;
    if (reading.refusal) return invalidParams(reading.refusal);
    return approved(
      account.walletId,
      { kind: 'transaction', origin: origin as string, address: account.address, network, reading },
      async (): Promise<string | ProviderErrorBody> => {
        const r = await prepared.prepared.send(readingSummary(reading, { walletLabel: deps.walletLabel(), site: origin as string }));
        if (r.ok) return r.txHash;
        if (r.refusal) return permitRefusalError(r.refusal);
        return r.declined ? USER_REJECTED : { code: -32603, message: r.message ?? 'Qarn could not send this transaction.' };
      },
    );
  }

  /** The methods the wallet answers itself; a Map, so that a method named like an object property finds nothing. */
  const METHODS: ReadonlyMap<string, MethodHandler> = new Map<string, MethodHandler>([
    ['eth_chainId', (ev, _list, testnet) => chainHexOf(chainOf(ev.origin), testnet)],
    ['net_version', (ev, _list, testnet) => String(evmChainId(chainOf(ev.origin), testnet ? 'testnet' : 'mainnet'))],
    ['eth_accounts', (ev) => grantedAccounts(ev.origin)],
    ['eth_requestAccounts', (ev) => requestAccounts(ev)],
    ['wallet_requestPermissions', requestPermissions],
    ['wallet_getPermissions', async (ev) => permissionsOf(ev.origin, await grantedAccounts(ev.origin))],
    ['wallet_switchEthereumChain', switchChain],
    ['wallet_addEthereumChain', switchChain],
    ['wallet_watchAsset', (ev) => watchAsset(ev)],
    ['solana_connect', solana],
    ['solana_signMessage', solana],
    ['solana_signTransaction', solana],
    ['solana_signAndSendTransaction', solana],
    ['personal_sign', personalSign],
    ['eth_signTypedData_v4', signTypedData],
    ['eth_sendTransaction', sendTransaction],
    ...[...LIBRARY_FALLBACK_PROBES].map((m): [string, MethodHandler] => [m, () => METHOD_NOT_FOUND]),
  ]);

  async function answer(ev: DappRequestEvent): Promise<unknown> {
    const { method, params } = ev.request;
    const list = Array.isArray(params) ? params : [];
    const testnet = deps.isTestnet();
    const handler = METHODS.get(method);
    return handler ? handler(ev, list, testnet) : UNSUPPORTED;
  }

  /** A read of the forwarded list: it needs only a committed page and goes to the view's own chain, whatever the page names. */
  async function read(ev: DappRequestEvent): Promise<HostAnswer> {
    const id = ev.request.id;
    if (!ev.origin) return { id, error: UNAUTHORIZED };
    if (!takeRead(view(ev.label))) return { id, error: READS_LIMITED };
    const a = await deps.forwardRead(chainOf(ev.origin), ev.request.method, ev.request.params);
    return 'error' in a ? { id, error: a.error } : { id, result: a.result };
  }

  const isError = (v: unknown): v is ProviderErrorBody =>
    typeof v === 'object' &&
    v !== null &&
    typeof (v as ProviderErrorBody).code === 'number' &&
    typeof (v as ProviderErrorBody).message === 'string' &&
    Object.keys(v).every((k) => k === 'code' || k === 'message' || k === 'data');

  async function handle(ev: DappRequestEvent): Promise<HostAnswer> {
    const id = ev.request.id;
    try {
      if (FORWARDED_READS.has(ev.request.method)) return await read(ev);
      const v = await answer(ev);
      return isError(v) ? { id, error: v } : { id, result: v };
    } catch (e) {
      console.warn('[dapp] request failed:', ev.request.method, e instanceof Error ? e.message : String(e));
      return { id, error: { code: -32603, message: 'Internal error.' } };
    }
  }

  return {
    handle,
    async route(ev) {
      let a = await handle(ev);
      // The native side delivers host messages of at most HOST_MESSAGE_MAX bytes; a larger answer would never arrive.
      if (new TextEncoder().encode(JSON.stringify(a)).length > HOST_MESSAGE_MAX) a = { id: a.id, error: ANSWER_TOO_LARGE };
      try {
        await deps.reply(ev.label, ev.generation, a);
      } catch (e) {
        // The page left that document; its answer has nowhere to go.
        console.debug('[dapp] answer not delivered:', e);
      }
    },
    networkOf: chainOf,
    forgetView: (label) => void views.delete(label),
    async pushChain(label, origin, generation) {
      await deps.reply(label, generation, { update: 'chain', data: chainHexOf(chainOf(origin), deps.isTestnet()) }).catch(() => {});
    },
    async pushAccounts(label, origin, generation) {
      const accounts = await grantedAccounts(origin).catch(() => []);
      await deps.reply(label, generation, { update: 'accounts', data: accounts }).catch(() => {});
      const walletId = deps.activeWalletId();
      const sol = accounts.length && walletId ? await deps.solanaAddress(walletId).catch(() => null) : null;
      await deps.reply(label, generation, { update: 'solanaAccounts', data: sol ? [sol] : [] }).catch(() => {});
    },
  };
}
