import { base58, base64 } from '@scure/base';
import { ASSOCIATED_TOKEN_PROGRAM_ID, deriveAssociatedTokenAddress, SPL_TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from '../chains/solana/programs';
import type { SimulationOutcome } from '../chains/solana/rpc';
import { parseSolanaTransaction } from '../signing/solanaTransaction';
import { LIFI_SOLANA_BRIDGE_PROGRAMS, WSOL_MINT } from './solanaPrograms';

/*
 * Checks on a Solana swap transaction built by an outside service, run before
 * anything is signed: the transaction is a single-signer one paid by this
 * wallet, it calls only the programs the builder may call, and simulated
 * against the current chain state it moves no more of the wallet's funds than
 * the quote says and gives at least the quoted minimum. Amounts are bigint.
 */

export const SYSTEM_PROGRAM_ID = '11111111111111111111111111111111';
export const COMPUTE_BUDGET_PROGRAM_ID = 'ComputeBudget111111111111111111111111111111';
export const MEMO_PROGRAM_ID = 'MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr';
export const MEMO_V1_PROGRAM_ID = 'Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo';
export const JUPITER_V6_PROGRAM_ID = 'JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4';
export const LIFI_TRACKING_PROGRAM_ID = '3i5JeuZuUxeKtVysUnwQNGerJP2bSMX9fTFfS4Nxe3Br';

/** The most SOL a swap may cost beyond what it sells (fees, rent of new accounts, tips): 0.01 SOL. */
export const SOL_SPEND_ALLOWANCE_LAMPORTS = 10_000_000n;
/** Accounts per simulation: the wallet and 63 token accounts. */
export const SIMULATION_CHUNK = 64;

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
  allowed: new Set([
    ...SWAP_PROGRAM_ALLOWLIST,
    MEMO_V1_PROGRAM_ID,
    LIFI_TRACKING_PROGRAM_ID,
    ...Object.values(LIFI_SOLANA_BRIDGE_PROGRAMS).flat(),
  ]),
  required: LIFI_TRACKING_PROGRAM_ID,
};

export type SolanaSwapBuy = { kind: 'solana'; mint: string; minOutputRaw: string; native: boolean } | { kind: 'other-chain' };

export interface SolanaSwapExpectation {
  /** The sell mint (`WSOL_MINT` when selling SOL). */
  inputMint: string;
  fromAmountRaw: string;
  sellsNativeSol: boolean;
  buy: SolanaSwapBuy;
}

export interface SolanaSwapPlan {
  txBase64: string;
  programs: ProgramPolicy;
  expectation: SolanaSwapExpectation;
}

export interface PreTokenAccount {
  address: string;
  mint: string;
  amount: string;
  delegate?: string;
  delegatedAmount?: string;
}

export interface PreState {
  lamports: bigint;
  tokens: PreTokenAccount[];
}

export interface PostTokenAccount {
  amount: string;
  tokenOwner?: string;
  delegate?: string;
  delegatedAmount?: string;
}

export interface PostState {
  lamports: bigint;
  walletOwnerProgram: string;
  /** A token account missing here no longer exists after the transaction. */
  tokens: Map<string, PostTokenAccount>;
}

export type SwapCheckKind = 'unexpected_program' | 'unexpected_transfer' | 'simulation_failed';
export type SwapCheck<T = undefined> = { ok: true; value: T } | { ok: false; kind: SwapCheckKind; detail: string };

const ok = <T>(value: T): SwapCheck<T> => ({ ok: true, value });
const fail = (kind: SwapCheckKind, detail: string): { ok: false; kind: SwapCheckKind; detail: string } => ({ ok: false, kind, detail });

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

/**
 * The program of each top-level instruction, in order. Instruction data is
 * skipped, not decoded; a program index beyond the static keys (one resolved
 * through an address lookup table) is refused.
 */
export function topLevelPrograms(bytes: Uint8Array): SwapCheck<string[]> {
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
  const programs: string[] = [];
  for (let n = 0; n < ixCount.value; n++) {
    const programIndex = bytes[pos];
    if (programIndex === undefined) return bad('truncated instruction');
    const accounts = compactU16(bytes, pos + 1);
    if (accounts === null || accounts.next + accounts.value > bytes.length) return bad('malformed instruction accounts');
    const data = compactU16(bytes, accounts.next + accounts.value);
    if (data === null || data.next + data.value > bytes.length) return bad('malformed instruction data');
    pos = data.next + data.value;
    const program = keys[programIndex];
    if (program === undefined) return bad(`instruction ${n} calls a program resolved through an address lookup table`);
    programs.push(program);
  }
  return ok(programs);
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

export interface SolanaSwapSafetyDeps {
  walletAddress: string;
  getLamports: (address: string) => Promise<bigint>;
  getTokenAccounts: (address: string) => Promise<PreTokenAccount[]>;
  simulate: (txBase64: string, addresses: readonly string[]) => Promise<SimulationOutcome>;
}

const FAILURE_LOG_RE = /failed|error|insufficient/i;

/** Simulates once per 63 token accounts (the wallet first each time) and gathers the post-state. */
export async function simulatePostState(
  deps: Pick<SolanaSwapSafetyDeps, 'walletAddress' | 'simulate'>,
  txBase64: string,
  accounts: readonly string[],
): Promise<SwapCheck<PostState>> {
  const size = SIMULATION_CHUNK - 1;
  const chunks: string[][] = [];
  for (let i = 0; i < accounts.length; i += size) chunks.push(accounts.slice(i, i + size));
  if (chunks.length === 0) chunks.push([]);
  let wallet: { lamports: bigint; owner: string } | null | undefined;
  const tokens = new Map<string, PostTokenAccount>();
  for (const chunk of chunks) {
    const asked = [deps.walletAddress, ...chunk];
    const sim = await deps.simulate(txBase64, asked);
    if (sim.err !== null && sim.err !== undefined) {
      const line = [...sim.logs].reverse().find((l) => FAILURE_LOG_RE.test(l));
      return fail('simulation_failed', `${JSON.stringify(sim.err)}${line === undefined ? '' : ` — ${line}`}`);
    }
    if (sim.reportedAccounts !== asked.length) return fail('simulation_failed', 'simulation did not report the requested accounts');
    if (wallet === undefined) {
      const w = sim.accounts[deps.walletAddress];
      wallet = w ? { lamports: BigInt(w.lamports), owner: w.owner } : null;
    }
    for (const address of chunk) {
      const a = sim.accounts[address];
      if (a === null) continue;
      if (a === undefined || a.amount === undefined || !/^[0-9]+$/.test(a.amount)) {
        return fail('simulation_failed', `could not read the simulated state of token account ${address}`);
      }
      const t: PostTokenAccount = { amount: a.amount };
      if (a.tokenOwner !== undefined) t.tokenOwner = a.tokenOwner;
      if (a.delegate !== undefined) t.delegate = a.delegate;
      if (a.delegatedAmount !== undefined) t.delegatedAmount = a.delegatedAmount;
      tokens.set(address, t);
    }
  }
  if (!wallet) return fail('unexpected_transfer', 'wallet account would no longer exist');
  return ok({ lamports: wallet.lamports, walletOwnerProgram: wallet.owner, tokens });
}

function buyAssociatedAccounts(wallet: string, buy: SolanaSwapBuy): string[] {
  if (buy.kind !== 'solana' || buy.native) return [];
  return [deriveAssociatedTokenAddress(wallet, buy.mint, SPL_TOKEN_PROGRAM_ID), deriveAssociatedTokenAddress(wallet, buy.mint, TOKEN_2022_PROGRAM_ID)];
}

/** The balance-change rules: authorities, closures, the SOL budget and the token deltas. */
export function checkSolanaSwapDeltas(pre: PreState, post: PostState, e: SolanaSwapExpectation, walletAddress: string): SwapCheck {
  const bad = (detail: string) => fail('unexpected_transfer', detail);
  if (post.walletOwnerProgram !== SYSTEM_PROGRAM_ID) return bad(`wallet account would be reassigned to program ${post.walletOwnerProgram}`);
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
      if (!tokens.some((t) => t.address === address)) tokens.push({ address, mint: e.buy.mint, amount: '0' });
    }
  }
  const post = await simulatePostState(deps, txBase64, tokens.map((t) => t.address));
  if (!post.ok) return post;
  return checkSolanaSwapDeltas({ lamports, tokens }, post.value, e, deps.walletAddress);
}

/** The whole check of a plan: shape and programs, then the simulated outcome; throws the refusal. */
export async function assertSolanaSwapOutcome(plan: SolanaSwapPlan, deps: SolanaSwapSafetyDeps): Promise<void> {
  assertSolanaSwapShape(base64.decode(plan.txBase64), plan.programs, deps.walletAddress);
  const r = await assertSolanaSwapIsSafe(deps, plan.txBase64, plan.expectation);
  if (r.ok) return;
  if (r.kind === 'simulation_failed') throw new Error(`Swap would fail on-chain, not signing: ${r.detail}`);
  throw new Error(`Swap rejected: ${r.detail} (possible tampered transaction).`);
}
