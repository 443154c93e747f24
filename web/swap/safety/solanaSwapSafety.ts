import { sha256 } from '@noble/hashes/sha2.js';
import { base58, base64 } from '@scure/base';
import {
  ASSOCIATED_TOKEN_PROGRAM_ID,
  COMPUTE_BUDGET_PROGRAM_ID,
  deriveAssociatedTokenAddress,
  MEMO_PROGRAM_ID,
  MEMO_V1_PROGRAM_ID,
  SPL_TOKEN_PROGRAM_ID,
  SYSTEM_PROGRAM_ID,
  TOKEN_2022_PROGRAM_ID,
} from '../../chains/solana/programs';
import {
  fail,
  ok,
  simulatePostState,
  type PostState,
  type PostTokenAccount,
  type PreState,
  type PreTokenAccount,
  type SolanaStateDeps,
  type SwapCheck,
} from '../../chains/solana/postState';
import type { TokenAccountExtension } from '../../chains/solana/rpc';
import { parseSolanaTransaction } from '../../chains/solana/solanaTransaction';
import { LIFI_SOLANA_BRIDGE_PROGRAMS, WSOL_MINT } from '../providers/solanaPrograms';

/*
 * Checks on a Solana swap transaction built by an outside service, run before
 * anything is signed: the transaction is a single-signer one paid by this
 * wallet, it calls only the programs the builder may call, and simulated
 * against the current chain state it moves no more of the wallet's funds than
 * the quote says and gives at least the quoted minimum. Amounts are bigint.
 */

export const JUPITER_V6_PROGRAM_ID = 'JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4';
export const LIFI_TRACKING_PROGRAM_ID = '3i5JeuZuUxeKtVysUnwQNGerJP2bSMX9fTFfS4Nxe3Br';

/** The most SOL a swap may cost beyond what it sells (fees, rent of new accounts, tips): 0.01 SOL. */
export const SOL_SPEND_ALLOWANCE_LAMPORTS = 10_000_000n;

export const SWAP_PROGRAM_ALLOWLIST: readonly string[] = [
  JUPITER_V6_PROGRAM_ID,
  SPL_TOKEN_PROGRAM_ID,
  TOKEN_2022_PROGRAM_ID,
  ASSOCIATED_TOKEN_PROGRAM_ID,
  SYSTEM_PROGRAM_ID,
  COMPUTE_BUDGET_PROGRAM_ID,
  MEMO_PROGRAM_ID,
];

export interface ProgramPolicy {
  builder: string;
  allowed: ReadonlySet<string>;
  required: string;
}

export const JUPITER_PROGRAM_POLICY: ProgramPolicy = {
  builder: 'Jupiter',
  allowed: new Set(SWAP_PROGRAM_ALLOWLIST),
  required: JUPITER_V6_PROGRAM_ID,
};

export const LIFI_SOLANA_PROGRAM_POLICY: ProgramPolicy = {
  builder: 'Li.Fi',
  allowed: new Set([...SWAP_PROGRAM_ALLOWLIST, MEMO_V1_PROGRAM_ID, LIFI_TRACKING_PROGRAM_ID, ...Object.values(LIFI_SOLANA_BRIDGE_PROGRAMS).flat()]),
  required: LIFI_TRACKING_PROGRAM_ID,
};

export type SolanaSwapBuy = { kind: 'solana'; mint: string; minOutputRaw: string; native: boolean } | { kind: 'other-chain' };

export interface SolanaSwapExpectation {
  /** The sell mint (`WSOL_MINT` when selling SOL). */
  inputMint: string;
  fromAmountRaw: string;
  sellsNativeSol: boolean;
  buy: SolanaSwapBuy;
  /** The platform fee the quote names, in basis points (Jupiter; none when absent). */
  platformFeeBps?: number;
}

export interface SolanaSwapPlan {
  txBase64: string;
  programs: ProgramPolicy;
  expectation: SolanaSwapExpectation;
}

/** Reads a compact 16-bit count: up to three bytes of 7 bits, lowest first; null when malformed. */
function compactU16(bytes: Uint8Array, at: number): { value: number; next: number } | null {
  let value = 0;
  for (let i = 0; i < 3; i++) {
    const b = bytes[at + i];
    if (b === undefined) return null;
    value |= (b & 0x7f) << (7 * i);
    if ((b & 0x80) === 0) return { value, next: at + i + 1 };
  }
  return null;
}

export interface TopLevelInstruction {
  program: string;
  /** The instruction's accounts; null for one resolved through an address lookup table. */
  accounts: (string | null)[];
  data: Uint8Array;
}

/**
 * The top-level instructions, in order: program, accounts and data. A program
 * index beyond the static keys (one resolved through an address lookup table)
 * is refused.
 */
export function topLevelInstructions(bytes: Uint8Array): SwapCheck<TopLevelInstruction[]> {
  const bad = (detail: string) => fail('unexpected_program', detail);
  const sigs = compactU16(bytes, 0);
  if (sigs === null) return bad('malformed signature count');
  let pos = sigs.next + sigs.value * 64;
  const first = bytes[pos];
  if (first === undefined || pos > bytes.length) return bad('truncated message');
  if ((first & 0x80) !== 0) pos += 1;
  pos += 3;
  const keyCount = compactU16(bytes, pos);
  if (keyCount === null) return bad('malformed key count');
  pos = keyCount.next;
  if (pos + keyCount.value * 32 > bytes.length) return bad('truncated account keys');
  const keys: string[] = [];
  for (let i = 0; i < keyCount.value; i++) keys.push(base58.encode(bytes.subarray(pos + i * 32, pos + i * 32 + 32)));
  pos += keyCount.value * 32 + 32;
  const ixCount = compactU16(bytes, pos);
  if (ixCount === null) return bad('malformed instruction count');
  pos = ixCount.next;
  const out: TopLevelInstruction[] = [];
  for (let n = 0; n < ixCount.value; n++) {
    const programIndex = bytes[pos];
    if (programIndex === undefined) return bad('truncated instruction');
    const accounts = compactU16(bytes, pos + 1);
    if (accounts === null || accounts.next + accounts.value > bytes.length) return bad('malformed instruction accounts');
    const data = compactU16(bytes, accounts.next + accounts.value);
    if (data === null || data.next + data.value > bytes.length) return bad('malformed instruction data');
    const program = keys[programIndex];
    if (program === undefined) return bad(`instruction ${n} calls a program resolved through an address lookup table`);
    const indexes = [...bytes.subarray(accounts.next, accounts.next + accounts.value)];
    out.push({ program, accounts: indexes.map((i) => keys[i] ?? null), data: bytes.subarray(data.next, data.next + data.value) });
    pos = data.next + data.value;
  }
  return ok(out);
}

/** The program of each top-level instruction, in order. */
export function topLevelPrograms(bytes: Uint8Array): SwapCheck<string[]> {
  const ixs = topLevelInstructions(bytes);
  return ixs.ok ? ok(ixs.value.map((i) => i.program)) : ixs;
}

/** Every program is allowed by the policy and the policy's required program is called. */
export function checkSolanaSwapPrograms(bytes: Uint8Array, policy: ProgramPolicy): SwapCheck {
  const programs = topLevelPrograms(bytes);
  if (!programs.ok) return programs;
  const unknown = programs.value.find((p) => !policy.allowed.has(p));
  if (unknown !== undefined) return fail('unexpected_program', `instruction calls unknown program ${unknown}`);
  if (!programs.value.includes(policy.required)) return fail('unexpected_program', `transaction never calls the ${policy.builder} program`);
  return ok(undefined);
}

/*
 * Jupiter's exact-input route instructions, told apart by their 8-byte
 * discriminator (the start of sha256 of "global:<name>"). The first forms
 * end with in_amount u64, quoted_out_amount u64, slippage_bps u16 and
 * platform_fee_bps u8, after the route plan; the v2 forms begin with
 * in_amount u64, quoted_out_amount u64, slippage_bps u16, platform_fee_bps
 * u16 and positive_slippage_bps u16, before it. The shared-accounts forms
 * put an id byte first. The token-ledger and exact-output forms are not
 * what a quote for a sold amount is built with, and are refused.
 */
type JupiterRouteForm = { shared: boolean; v2: boolean };
const JUPITER_ROUTE_FORMS: ReadonlyMap<string, JupiterRouteForm> = new Map(
  (
    [
      ['route', { shared: false, v2: false }],
      ['shared_accounts_route', { shared: true, v2: false }],
      ['route_v2', { shared: false, v2: true }],
      ['shared_accounts_route_v2', { shared: true, v2: true }],
    ] as const
  ).map(([name, form]) => [base58.encode(sha256(new TextEncoder().encode(`global:${name}`)).subarray(0, 8)), form]),
);
const BPS = 10_000n;

export interface JupiterSignedRoute {
  inAmount: bigint;
  quotedOutAmount: bigint;
  slippageBps: number;
  platformFeeBps: number;
  /** The least the route accepts: quoted_out_amount less the slippage, rounded down as the program does. */
  minimumOut: bigint;
}

/** The amounts a Jupiter route instruction signs; null when its data is not an exact-input route. */
export function readJupiterRoute(data: Uint8Array): JupiterSignedRoute | null {
  if (data.length < 8) return null;
  const form = JUPITER_ROUTE_FORMS.get(base58.encode(data.subarray(0, 8)));
  if (form === undefined) return null;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  let at: number;
  if (form.v2) {
    at = 8 + (form.shared ? 1 : 0);
    if (data.length < at + 8 + 8 + 2 + 2 + 2 + 4) return null;
  } else {
    at = data.length - 19;
    if (at < 8 + (form.shared ? 1 : 0) + 4) return null;
  }
  const inAmount = view.getBigUint64(at, true);
  const quotedOutAmount = view.getBigUint64(at + 8, true);
  const slippageBps = view.getUint16(at + 16, true);
  const platformFeeBps = form.v2 ? view.getUint16(at + 18, true) : view.getUint8(at + 18);
  if (BigInt(slippageBps) > BPS) return null;
  return { inAmount, quotedOutAmount, slippageBps, platformFeeBps, minimumOut: (quotedOutAmount * (BPS - BigInt(slippageBps))) / BPS };
}

/**
 * The Jupiter instruction signs the quote: each one is an exact-input route
 * selling the quoted amount, with no more platform fee than the quote names,
 * accepting no less than the minimum the person was shown. The simulation
 * sees only the chain as it is now; the signed minimum is what holds when
 * the price moves before the swap lands.
 */
export function checkJupiterRoute(bytes: Uint8Array, e: SolanaSwapExpectation): SwapCheck {
  const ixs = topLevelInstructions(bytes);
  if (!ixs.ok) return ixs;
  const bad = (detail: string) => fail('unexpected_transfer', detail);
  const routes = ixs.value.filter((ix) => ix.program === JUPITER_V6_PROGRAM_ID);
  if (routes.length !== 1) return fail('unexpected_program', `the transaction calls the Jupiter program ${routes.length} times, not once`);
  const route = readJupiterRoute(routes[0]!.data);
  if (route === null) return fail('unexpected_program', 'the Jupiter instruction is not an exact-input route the wallet can read');
  const sold = BigInt(e.fromAmountRaw);
  if (route.inAmount !== sold) return bad(`the Jupiter route sells ${route.inAmount}, not the quoted ${sold}`);
  const feeBps = e.platformFeeBps ?? 0;
  if (route.platformFeeBps > feeBps) return bad(`the Jupiter route takes a platform fee of ${route.platformFeeBps} bps, not the quoted ${feeBps}`);
  if (e.buy.kind === 'solana') {
    const min = BigInt(e.buy.minOutputRaw);
    if (route.minimumOut < min) return bad(`the Jupiter route accepts as little as ${route.minimumOut}, below the quoted minimum of ${min}`);
  }
  return ok(undefined);
}

/** Throws a "Swap rejected:" error when the shape or the programs are wrong. */
export function assertSolanaSwapShape(bytes: Uint8Array, policy: ProgramPolicy, walletPubkey: string): void {
  const parsed = parseSolanaTransaction(bytes);
  if ('kind' in parsed) throw new Error(`Swap rejected: ${policy.builder} returned a malformed transaction (${parsed.reason})`);
  const payer = parsed.staticAccountKeys[0];
  if (parsed.numRequiredSignatures !== 1 || payer === undefined || base58.encode(payer) !== walletPubkey) {
    throw new Error('Swap rejected: the transaction expects signers other than this wallet (possible tampered response).');
  }
  const programs = checkSolanaSwapPrograms(bytes, policy);
  if (!programs.ok) throw new Error(`Swap rejected: ${programs.detail} (possible tampered transaction).`);
}

export type { PostState, PostTokenAccount, PreState, PreTokenAccount, SwapCheck, SwapCheckKind } from '../../chains/solana/postState';
export { SIMULATION_CHUNK, simulatePostState } from '../../chains/solana/postState';
export { COMPUTE_BUDGET_PROGRAM_ID, MEMO_PROGRAM_ID, MEMO_V1_PROGRAM_ID, SYSTEM_PROGRAM_ID } from '../../chains/solana/programs';

export type SolanaSwapSafetyDeps = SolanaStateDeps;

function buyAssociatedAccounts(wallet: string, buy: SolanaSwapBuy): string[] {
  if (buy.kind !== 'solana' || buy.native) return [];
  return [deriveAssociatedTokenAddress(wallet, buy.mint, SPL_TOKEN_PROGRAM_ID), deriveAssociatedTokenAddress(wallet, buy.mint, TOKEN_2022_PROGRAM_ID)];
}

/*
 * Token-program instructions that change who controls a token account, or
 * close it or draw from it outside a transfer: approve, set authority, close,
 * freeze, approve checked, the Token-2022 account settings (confidential
 * transfers, reallocate, required memos, CPI guard) and lamport withdrawals.
 */
const TOKEN_AUTHORITY_INSTRUCTIONS: ReadonlyMap<number, string> = new Map([
  [4, 'change an authority on'], // Approve
  [6, 'change an authority on'], // SetAuthority
  [9, 'close'], // CloseAccount
  [10, 'freeze'], // FreezeAccount
  [13, 'change an authority on'], // ApproveChecked
  [27, 'change an authority on'], // ConfidentialTransferExtension
  [29, 'change an authority on'], // Reallocate
  [30, 'change an authority on'], // MemoTransferExtension
  [34, 'change an authority on'], // CpiGuardExtension
  [38, 'draw lamports from'], // WithdrawExcessLamports
  [45, 'draw lamports from'], // UnwrapLamports
]);
/** System instructions that hand an account to a program or give it data: assign, allocate and their seeded forms. */
const SYSTEM_REASSIGN_INSTRUCTIONS: ReadonlySet<number> = new Set([1, 8, 9, 10]);
const CLOSE_ACCOUNT = 9;

/**
 * Refuses a top-level instruction that changes an authority on, closes, or
 * reassigns an account of the wallet (the wallet itself or a token account
 * it holds). The one exception is the builder's own unwrap of SOL: closing
 * the wallet's wrapped-SOL account back into the wallet in a swap that
 * sells or buys native SOL.
 */
export function checkWalletInstructions(bytes: Uint8Array, walletAddress: string, walletAccounts: ReadonlySet<string>, e: SolanaSwapExpectation): SwapCheck {
  const ixs = topLevelInstructions(bytes);
  if (!ixs.ok) return ixs;
  const solSide = e.sellsNativeSol || (e.buy.kind === 'solana' && e.buy.native);
  const wsolAccount = deriveAssociatedTokenAddress(walletAddress, WSOL_MINT, SPL_TOKEN_PROGRAM_ID);
  for (const [n, ix] of ixs.value.entries()) {
    const target = ix.accounts[0] ?? null;
    if (ix.program === SYSTEM_PROGRAM_ID) {
      const kind = ix.data.length >= 4 ? new DataView(ix.data.buffer, ix.data.byteOffset, 4).getUint32(0, true) : -1;
      if (SYSTEM_REASSIGN_INSTRUCTIONS.has(kind) && target === walletAddress)
        return fail('unexpected_transfer', `instruction ${n} would reassign the wallet account`);
      continue;
    }
    if (ix.program !== SPL_TOKEN_PROGRAM_ID && ix.program !== TOKEN_2022_PROGRAM_ID) continue;
    const verb = TOKEN_AUTHORITY_INSTRUCTIONS.get(ix.data[0] ?? -1);
    if (verb === undefined) continue;
    // A close only pays its destination; the wallet named there is not the account closed.
    const controlled = ix.data[0] === CLOSE_ACCOUNT ? ix.accounts.filter((_a, i) => i !== 1) : ix.accounts;
    const touchesWallet = controlled.some((a) => a !== null && (a === walletAddress || walletAccounts.has(a)));
    if (!touchesWallet) continue;
    const unwrap = ix.data[0] === CLOSE_ACCOUNT && ix.program === SPL_TOKEN_PROGRAM_ID && solSide && target === wsolAccount && ix.accounts[1] === walletAddress;
    if (unwrap) continue;
    const named =
      target === null ? 'an account resolved through an address lookup table' : target === walletAddress ? 'the wallet account' : `token account ${target}`;
    return fail('unexpected_transfer', `instruction ${n} would ${verb} ${named}`);
  }
  return ok(undefined);
}

/** Counters a transfer itself moves (withheld fees, the hook's in-transfer flag); their settings are not compared. */
const COUNTER_EXTENSIONS: ReadonlySet<string> = new Set(['transferFeeAmount', 'confidentialTransferFeeAmount', 'transferHookAccount']);
/** Extensions a new account takes from its mint or its creation as an associated account; nobody else's control. */
const MINT_IMPOSED_EXTENSIONS: ReadonlySet<string> = new Set([
  'immutableOwner',
  'transferFeeAmount',
  'transferHookAccount',
  'nonTransferableAccount',
  'pausableAccount',
]);

function stableJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(stableJson).join(',')}]`;
  if (v !== null && typeof v === 'object') {
    const o = v as Record<string, unknown>;
    return `{${Object.keys(o)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${stableJson(o[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(v) ?? 'null';
}

function extensionSettings(list: readonly TokenAccountExtension[] | undefined): Map<string, string> {
  const out = new Map<string, string>();
  for (const x of list ?? []) out.set(x.extension, COUNTER_EXTENSIONS.has(x.extension) ? '' : stableJson(x.state ?? null));
  return out;
}

/** The first Token-2022 extension that would be added, removed or set otherwise, or null. */
function changedExtension(before: PreTokenAccount, after: PostTokenAccount): string | null {
  const pre = extensionSettings(before.extensions);
  const post = extensionSettings(after.extensions);
  for (const [name, setting] of post) {
    if (before.created) {
      if (!MINT_IMPOSED_EXTENSIONS.has(name)) return name;
    } else if (pre.get(name) !== setting) return name;
  }
  for (const name of pre.keys()) if (!post.has(name)) return name;
  return null;
}

/** The balance-change rules: authorities, closures, the SOL budget and the token deltas. */
export function checkSolanaSwapDeltas(pre: PreState, post: PostState, e: SolanaSwapExpectation, walletAddress: string): SwapCheck {
  const bad = (detail: string) => fail('unexpected_transfer', detail);
  if (post.walletOwnerProgram !== SYSTEM_PROGRAM_ID) return bad(`wallet account would be reassigned to program ${post.walletOwnerProgram}`);
  if (post.walletSpace !== undefined && post.walletSpace > 0) return bad('wallet account would be given data, after which it could no longer pay fees');
  for (const a of pre.tokens) {
    const after = post.tokens.get(a.address);
    if (after === undefined) continue;
    // An owner the simulation does not name cannot be shown to stay the wallet's.
    if (after.tokenOwner === undefined) return bad(`the simulation names no owner for token account ${a.address}`);
    if (after.tokenOwner !== walletAddress) return bad(`token account ${a.address} would change owner to ${after.tokenOwner}`);
    if (after.delegate !== undefined) {
      const grew = BigInt(after.delegatedAmount ?? '0') > BigInt(a.delegatedAmount ?? '0');
      if (after.delegate !== a.delegate || grew) return bad(`token account ${a.address} would be delegated to ${after.delegate}`);
    }
    if (after.closeAuthority !== undefined && after.closeAuthority !== a.closeAuthority) {
      return bad(`token account ${a.address} would give its close authority to ${after.closeAuthority}`);
    }
    const state = a.state ?? 'initialized';
    if (after.state !== undefined && after.state !== state) {
      return bad(after.state === 'frozen' ? `token account ${a.address} would be frozen` : `token account ${a.address} would change state to ${after.state}`);
    }
    const extension = changedExtension(a, after);
    if (extension !== null) return bad(`token account ${a.address} would change its ${extension} extension`);
  }
  const buysNativeSol = e.buy.kind === 'solana' && e.buy.native;
  const solSide = e.sellsNativeSol || buysNativeSol;
  const closable = new Set(buyAssociatedAccounts(walletAddress, e.buy));
  for (const a of pre.tokens) {
    if (post.tokens.has(a.address)) continue;
    if (closable.has(a.address) || (solSide && a.mint === WSOL_MINT)) continue;
    return bad(`token account ${a.address} would be closed`);
  }
  const before = new Map<string, bigint>();
  const after = new Map<string, bigint>();
  for (const a of pre.tokens) {
    before.set(a.mint, (before.get(a.mint) ?? 0n) + BigInt(a.amount));
    after.set(a.mint, (after.get(a.mint) ?? 0n) + BigInt(post.tokens.get(a.address)?.amount ?? '0'));
  }
  const sold = BigInt(e.fromAmountRaw);
  // Every swap has a SOL budget, whatever it sells or buys: a token-for-token
  // swap may spend fees and rent, never a transfer of the wallet's SOL.
  // Wrapped SOL counts as SOL only when the swap itself sells or buys SOL.
  const solBefore = pre.lamports + (solSide ? (before.get(WSOL_MINT) ?? 0n) : 0n);
  const solAfter = post.lamports + (solSide ? (after.get(WSOL_MINT) ?? 0n) : 0n);
  const fall = solBefore - solAfter;
  const allowed = SOL_SPEND_ALLOWANCE_LAMPORTS + (e.sellsNativeSol ? sold : 0n);
  if (fall > allowed) return bad(`SOL would drop by ${fall} lamports, more than the ${allowed} allowed for this swap`);
  if (buysNativeSol && e.buy.kind === 'solana') {
    const min = BigInt(e.buy.minOutputRaw);
    const rise = solAfter - solBefore;
    if (rise < min - SOL_SPEND_ALLOWANCE_LAMPORTS) return bad(`SOL would only grow by ${rise} lamports, below the quoted minimum of ${min}`);
  }
  const buyMint = e.buy.kind === 'solana' && !e.buy.native ? e.buy.mint : null;
  for (const [mint, b] of before) {
    if (solSide && mint === WSOL_MINT) continue;
    const a = after.get(mint) ?? 0n;
    if (mint === buyMint && e.buy.kind === 'solana') {
      const min = BigInt(e.buy.minOutputRaw);
      if (a - b < min) return bad(`buy token would only grow by ${a - b}, below the quoted minimum of ${min}`);
      continue;
    }
    if (a >= b) continue;
    const fall = b - a;
    if (mint === e.inputMint && !e.sellsNativeSol) {
      if (fall > sold) return bad(`sell token would drop by ${fall}, more than the quoted ${sold}`);
      continue;
    }
    return bad(`balance of ${mint} would drop by ${fall} even though it is not the sell token`);
  }
  if (buyMint !== null && !before.has(buyMint)) return bad('the buy token account was not part of the simulation');
  return ok(undefined);
}

/** Reads the pre-state, simulates and checks the balance changes. */
export async function assertSolanaSwapIsSafe(deps: SolanaSwapSafetyDeps, txBase64: string, e: SolanaSwapExpectation): Promise<SwapCheck> {
  const [lamports, listed] = await Promise.all([deps.getLamports(deps.walletAddress), deps.getTokenAccounts(deps.walletAddress)]);
  const tokens = [...listed];
  if (e.buy.kind === 'solana' && !e.buy.native) {
    for (const address of buyAssociatedAccounts(deps.walletAddress, e.buy)) {
      if (!tokens.some((t) => t.address === address)) tokens.push({ address, mint: e.buy.mint, amount: '0', created: true });
    }
  }
  const walletAccounts = new Set([...tokens.map((t) => t.address), deriveAssociatedTokenAddress(deps.walletAddress, WSOL_MINT, SPL_TOKEN_PROGRAM_ID)]);
  const instructions = checkWalletInstructions(base64.decode(txBase64), deps.walletAddress, walletAccounts, e);
  if (!instructions.ok) return instructions;
  const post = await simulatePostState(
    deps,
    txBase64,
    tokens.map((t) => t.address),
  );
  if (!post.ok) return post;
  return checkSolanaSwapDeltas({ lamports, tokens }, post.value, e, deps.walletAddress);
}

/** The whole check of a plan: shape and programs, then the simulated outcome; throws the refusal. */
export async function assertSolanaSwapOutcome(plan: SolanaSwapPlan, deps: SolanaSwapSafetyDeps): Promise<void> {
  const bytes = base64.decode(plan.txBase64);
  assertSolanaSwapShape(bytes, plan.programs, deps.walletAddress);
  if (plan.programs.required === JUPITER_V6_PROGRAM_ID) {
    const route = checkJupiterRoute(bytes, plan.expectation);
    if (!route.ok) throw new Error(`Swap rejected: ${route.detail} (possible tampered transaction).`);
  }
  const r = await assertSolanaSwapIsSafe(deps, plan.txBase64, plan.expectation);
  if (r.ok) return;
  if (r.kind === 'simulation_failed') throw new Error(`Swap would fail on-chain, not signing: ${r.detail}`);
  throw new Error(`Swap rejected: ${r.detail} (possible tampered transaction).`);
}
