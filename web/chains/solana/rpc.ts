import { base64 } from '@scure/base';
import { z } from '../../core/zod';
import { anyObject, readFields } from '../../core/broadcast/answerSchema';
import type { NetworkMode } from '../chainAdapter';
import { currentNetworkMode } from '../../core/stores/networkMode';
import type { Endpoint } from '../registry';
import { endpointsOf, jsonRpcCall, ProviderError, withFailover, type RequestOptions } from '../providers';
import { SPL_TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from './programs';

/*
 * Solana JSON-RPC over the network's public providers, first good answer
 * wins. Every result is checked against a schema before use.
 */

export type FetchFn = typeof fetch;
export type Commitment = 'processed' | 'confirmed' | 'finalized';

export interface SolanaRpcDeps {
  fetch?: FetchFn;
  mode?: () => NetworkMode;
}

let requestId = 0;

/** The body of one JSON-RPC request (the broadcast sends it itself). */
export function rpcBody(method: string, params: unknown[]): string {
  requestId += 1;
  return JSON.stringify({ jsonrpc: '2.0', id: requestId, method, params });
}

export class SolanaRpc {
  constructor(private readonly deps: SolanaRpcDeps = {}) {}

  requestOptions(): RequestOptions {
    return this.deps.fetch ? { fetchImpl: this.deps.fetch } : {};
  }

  mode(): NetworkMode {
    return this.deps.mode?.() ?? currentNetworkMode();
  }

  endpoints(mode: NetworkMode = this.mode()): Endpoint[] {
    return endpointsOf('solana', ['solana-rpc'], mode);
  }

  /**
   * One call with failover across the providers. A node's own RPC error is
   * final (the next node would say the same); an answer off the schema moves
   * on to the next provider.
   */
  call<T>(method: string, params: unknown[], schema: z.ZodType<T>): Promise<T> {
    return withFailover(
      this.endpoints(),
      async (ep) => {
        const result = await jsonRpcCall(ep, method, params, this.requestOptions());
        const parsed = schema.safeParse(result);
        if (!parsed.success) throw new ProviderError(`${ep.id}: unexpected ${method} result`, 'invalid_answer', ep.id);
        return parsed.data;
      },
      { networkId: 'solana', what: method },
    );
  }
}

const amountText = z.string().regex(/^\d+$/);
const withContext = <T extends z.ZodTypeAny>(value: T) => z.object({ context: z.object({ slot: z.number() }).optional(), value });

const parsedTokenAccount = z.object({
  program: z.string(),
  parsed: z.object({
    type: z.string(),
    info: z.object({
      mint: z.string(),
      owner: z.string(),
      tokenAmount: z.object({ amount: amountText, decimals: z.number() }),
      delegate: z.string().optional(),
      delegatedAmount: z.object({ amount: amountText }).optional(),
      state: z.string().optional(),
      isNative: z.boolean().optional(),
      closeAuthority: z.string().optional(),
      extensions: z.array(z.object({ extension: z.string(), state: z.unknown().optional() })).optional(),
    }),
  }),
});

export interface TokenAccount {
  address: string;
  mint: string;
  owner: string;
  amount: string;
  decimals: number;
  delegate?: string;
  delegatedAmount?: string;
  state?: string;
  isNative?: boolean;
  closeAuthority?: string;
  /** Token-2022 account extensions, as the node parses them. */
  extensions?: TokenAccountExtension[];
  tokenProgram: string;
}

export interface TokenAccountExtension {
  extension: string;
  state?: unknown;
}

const tokenAccountsSchema = withContext(
  z.array(
    z.object({
      pubkey: z.string(),
      account: z.object({ owner: z.string(), lamports: z.number(), data: parsedTokenAccount }),
    }),
  ),
);

const accountInfoSchema = z
  .object({
    lamports: z.number(),
    owner: z.string(),
    // A parsed token account or mint, or [base64, "base64"]; read field by field below.
    data: z.unknown(),
    executable: z.boolean().optional(),
    space: z.number().optional(),
  })
  .nullable();

export interface SimulatedAccount {
  lamports: number;
  owner: string;
  /** The bytes of data the account holds, when the node says. */
  space?: number;
  mint?: string;
  amount?: string;
  tokenOwner?: string;
  delegate?: string;
  delegatedAmount?: string;
  closeAuthority?: string;
  state?: string;
  extensions?: TokenAccountExtension[];
}

export interface SimulationOutcome {
  err: unknown;
  logs: string[];
  accounts: Record<string, SimulatedAccount | null>;
  /** How many account states the node reported (it should be as many as were asked for). */
  reportedAccounts: number;
}

const simulationSchema = withContext(
  z.object({
    err: z.unknown().nullable().optional(),
    logs: z.array(z.string()).nullable().optional(),
    accounts: z.array(accountInfoSchema).nullable().optional(),
  }),
);

/** The account's data size: the node's `space`, else the length of data sent as base64. */
function spaceOf(a: { space?: number | undefined; data: unknown }): { space?: number } {
  if (a.space !== undefined) return { space: a.space };
  const d = a.data;
  if (Array.isArray(d) && d[1] === 'base64' && typeof d[0] === 'string') {
    const text = d[0];
    const pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    return { space: (text.length / 4) * 3 - pad };
  }
  return {};
}

function tokenFields(data: unknown): Partial<SimulatedAccount> {
  const p = parsedTokenAccount.safeParse(data);
  if (!p.success || p.data.parsed.type !== 'account') return {};
  const info = p.data.parsed.info;
  const out: Partial<SimulatedAccount> = { mint: info.mint, amount: info.tokenAmount.amount, tokenOwner: info.owner };
  if (info.delegate) out.delegate = info.delegate;
  if (info.delegatedAmount) out.delegatedAmount = info.delegatedAmount.amount;
  if (info.closeAuthority) out.closeAuthority = info.closeAuthority;
  if (info.state) out.state = info.state;
  if (info.extensions) out.extensions = info.extensions;
  return out;
}

const defaultRpc = new SolanaRpc();

/** The lamports of an address at a commitment. */
export async function getBalance(address: string, commitment: Commitment = 'confirmed', rpc: SolanaRpc = defaultRpc): Promise<bigint> {
  const r = await rpc.call('getBalance', [address, { commitment }], withContext(z.number().int().nonnegative()));
  return BigInt(r.value);
}

/** The owner's token accounts under one token program, parsed. */
export async function getTokenAccountsByOwner(
  owner: string,
  tokenProgram: string = SPL_TOKEN_PROGRAM_ID,
  commitment: Commitment = 'confirmed',
  rpc: SolanaRpc = defaultRpc,
): Promise<TokenAccount[]> {
  const r = await rpc.call('getTokenAccountsByOwner', [owner, { programId: tokenProgram }, { commitment, encoding: 'jsonParsed' }], tokenAccountsSchema);
  return r.value
    .filter((a) => a.account.data.parsed.type === 'account')
    .map((a) => {
      const info = a.account.data.parsed.info;
      const t: TokenAccount = {
        address: a.pubkey,
        mint: info.mint,
        owner: info.owner,
        amount: info.tokenAmount.amount,
        decimals: info.tokenAmount.decimals,
        tokenProgram,
      };
      if (info.delegate) t.delegate = info.delegate;
      if (info.delegatedAmount) t.delegatedAmount = info.delegatedAmount.amount;
      if (info.state) t.state = info.state;
      if (info.isNative !== undefined) t.isNative = info.isNative;
      if (info.closeAuthority) t.closeAuthority = info.closeAuthority;
      if (info.extensions) t.extensions = info.extensions;
      return t;
    });
}

/** Token accounts of both token programs. */
export async function getAllTokenAccounts(owner: string, commitment: Commitment = 'confirmed', rpc: SolanaRpc = defaultRpc): Promise<TokenAccount[]> {
  const [classic, t22] = await Promise.all([
    getTokenAccountsByOwner(owner, SPL_TOKEN_PROGRAM_ID, commitment, rpc),
    getTokenAccountsByOwner(owner, TOKEN_2022_PROGRAM_ID, commitment, rpc),
  ]);
  return [...classic, ...t22];
}

export interface AccountInfo {
  lamports: bigint;
  owner: string;
  /** The parsed data of a token account or mint, when the node parsed it. */
  parsed?: { program: string; type: string; info: Record<string, unknown> };
}

/** Account data the node parsed (a token account or mint): its program, its type and the fields as sent. */
const ParsedData = z.looseObject({ program: z.string(), parsed: z.looseObject({ type: z.string(), info: z.unknown().optional() }) });

export async function getAccountInfo(address: string, commitment: Commitment = 'confirmed', rpc: SolanaRpc = defaultRpc): Promise<AccountInfo | null> {
  const r = await rpc.call('getAccountInfo', [address, { commitment, encoding: 'jsonParsed' }], withContext(accountInfoSchema));
  if (!r.value) return null;
  const out: AccountInfo = { lamports: BigInt(r.value.lamports), owner: r.value.owner };
  const d = ParsedData.safeParse(r.value.data);
  if (d.success) out.parsed = { program: d.data.program, type: d.data.parsed.type, info: readFields(anyObject, d.data.parsed.info) };
  return out;
}

/** An account's owner and raw data (read as base64), or null when the address holds no account. */
export async function getAccountData(
  address: string,
  commitment: Commitment = 'confirmed',
  rpc: SolanaRpc = defaultRpc,
): Promise<{ owner: string; data: Uint8Array } | null> {
  const r = await rpc.call('getAccountInfo', [address, { commitment, encoding: 'base64' }], withContext(accountInfoSchema));
  if (!r.value) return null;
  const d = r.value.data;
  if (!Array.isArray(d) || d[1] !== 'base64' || typeof d[0] !== 'string') throw new Error(`the node did not send the data of ${address} as base64`);
  let data: Uint8Array;
  try {
    data = base64.decode(d[0]);
  } catch {
    throw new Error(`the node sent unreadable data for ${address}`);
  }
  return { owner: r.value.owner, data };
}

/** The epoch the network is in. */
export async function getEpoch(commitment: Commitment = 'confirmed', rpc: SolanaRpc = defaultRpc): Promise<bigint> {
  const r = await rpc.call('getEpochInfo', [{ commitment }], z.object({ epoch: z.number().int().nonnegative() }));
  return BigInt(r.epoch);
}

/**
 * Simulates a transaction (base64) with signature checks off and the recent
 * blockhash replaced, at "confirmed", and reports the parsed state of the
 * given accounts afterwards (null for an account that would not exist).
 */
export async function simulateTransactionWithAccounts(txBase64: string, addresses: readonly string[], rpc: SolanaRpc = defaultRpc): Promise<SimulationOutcome> {
  const r = await rpc.call(
    'simulateTransaction',
    [
      txBase64,
      {
        encoding: 'base64',
        sigVerify: false,
        replaceRecentBlockhash: true,
        commitment: 'confirmed',
        accounts: { encoding: 'jsonParsed', addresses: [...addresses] },
      },
    ],
    simulationSchema,
  );
  const accounts: Record<string, SimulatedAccount | null> = {};
  const list = r.value.accounts ?? [];
  list.forEach((a, i) => {
    const address = addresses[i];
    if (address === undefined) return;
    accounts[address] = a ? { lamports: a.lamports, owner: a.owner, ...spaceOf(a), ...tokenFields(a.data) } : null;
  });
  return { err: r.value.err ?? null, logs: r.value.logs ?? [], accounts, reportedAccounts: list.length };
}

const transactionSchema = z
  .object({
    slot: z.number().optional(),
    blockTime: z.number().nullable().optional(),
    meta: z
      .object({
        err: z.unknown().nullable().optional(),
        fee: z.number().optional(),
        preBalances: z.array(z.number()).optional(),
        postBalances: z.array(z.number()).optional(),
        preTokenBalances: z.array(z.unknown()).nullable().optional(),
        postTokenBalances: z.array(z.unknown()).nullable().optional(),
      })
      .passthrough()
      .nullable(),
    transaction: z.unknown(),
  })
  .passthrough()
  .nullable();

export type SolanaTransactionRecord = NonNullable<z.infer<typeof transactionSchema>>;

/** A transaction with its meta at "confirmed", or null when the node does not know it. */
export async function getTransaction(signature: string, rpc: SolanaRpc = defaultRpc): Promise<SolanaTransactionRecord | null> {
  return rpc.call('getTransaction', [signature, { encoding: 'jsonParsed', commitment: 'confirmed', maxSupportedTransactionVersion: 0 }], transactionSchema);
}

export async function getLatestBlockhash(rpc: SolanaRpc = defaultRpc): Promise<{ blockhash: string; lastValidBlockHeight: number }> {
  const r = await rpc.call(
    'getLatestBlockhash',
    [{ commitment: 'confirmed' }],
    withContext(z.object({ blockhash: z.string(), lastValidBlockHeight: z.number() })),
  );
  return r.value;
}

export async function getMinimumBalanceForRentExemption(size: number, rpc: SolanaRpc = defaultRpc): Promise<bigint> {
  return BigInt(await rpc.call('getMinimumBalanceForRentExemption', [size, { commitment: 'confirmed' }], z.number().int().nonnegative()));
}

const statusSchema = withContext(
  z.array(z.object({ err: z.unknown().nullable().optional(), confirmationStatus: z.string().nullable().optional() }).nullable()),
);

export async function getSignatureStatus(signature: string, rpc: SolanaRpc = defaultRpc) {
  const r = await rpc.call('getSignatureStatuses', [[signature], { searchTransactionHistory: true }], statusSchema);
  return r.value[0] ?? null;
}

const signaturesSchema = z.array(
  z.object({ signature: z.string(), slot: z.number(), err: z.unknown().nullable().optional(), blockTime: z.number().nullable().optional() }),
);

export async function getSignaturesForAddress(address: string, limit: number, rpc: SolanaRpc = defaultRpc) {
  return rpc.call('getSignaturesForAddress', [address, { limit, commitment: 'confirmed' }], signaturesSchema);
}
