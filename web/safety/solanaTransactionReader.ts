import { base58, base64 } from '@scure/base';
import { SPL_TOKEN_PROGRAM_ID, SYSTEM_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from '../chains/solana/programs';
import { parseSolanaTransaction } from '../signing/solanaTransaction';
import type { Reading } from './readers/reading';
import { COMPUTE_BUDGET_PROGRAM_ID, MEMO_PROGRAM_ID, simulatePostState, type PreTokenAccount, type SolanaSwapSafetyDeps } from '../swap/solanaSwapSafety';

/*
 * What a Solana transaction that a dApp hands the wallet would do, read
 * before anything is signed: it must be paid by this wallet and need no other
 * signer; its instructions are decoded (SOL and SPL token transfers by name,
 * every other instruction as the program it calls); and simulated against the
 * current chain state (as the swap safety check simulates a swap), the
 * wallet's SOL and token balances before and after give the changes the person
 * sees. A transaction that would hand the wallet's account or a token account
 * to someone else, or fails in simulation, is refused.
 */

export type SolanaInstruction =
  | { kind: 'sol_transfer'; from: string; to: string; lamports: bigint }
  | { kind: 'token_transfer'; source: string; destination: string; authority: string; amount: bigint; mint?: string; decimals?: number }
  | { kind: 'compute_budget' }
  | { kind: 'memo'; text: string }
  | { kind: 'program'; program: string };

export interface SolanaTransactionReading {
  feePayer: string;
  instructions: SolanaInstruction[];
}

export type ReadRefusal = { ok: false; reason: string };

const refuse = (reason: string): ReadRefusal => ({ ok: false, reason });

function u64le(b: Uint8Array, at: number): bigint | null {
  if (b.length < at + 8) return null;
  let v = 0n;
  for (let i = 7; i >= 0; i--) v = (v << 8n) | BigInt(b[at + i] as number);
  return v;
}

interface RawInstruction {
  program: number;
  accounts: number[];
  data: Uint8Array;
}

/** The instructions of a message, indexes into its keys; the parse already checked every length. */
function rawInstructions(message: Uint8Array): { keys: string[]; instructions: RawInstruction[] } {
  let pos = 0;
  const shortvec = () => {
    let value = 0;
    for (let i = 0; i < 3; i++) {
      const b = message[pos++] as number;
      value |= (b & 0x7f) << (7 * i);
      if ((b & 0x80) === 0) break;
    }
    return value;
  };
  if (((message[0] as number) & 0x80) !== 0) pos = 1;
  pos += 3;
  const keyCount = shortvec();
  const keys: string[] = [];
  for (let i = 0; i < keyCount; i++) keys.push(base58.encode(message.subarray(pos + i * 32, pos + i * 32 + 32)));
  pos += keyCount * 32 + 32;
  const n = shortvec();
  const instructions: RawInstruction[] = [];
  for (let i = 0; i < n; i++) {
    const program = message[pos++] as number;
    const accountCount = shortvec();
    const accounts = Array.from(message.subarray(pos, pos + accountCount));
    pos += accountCount;
    const dataLength = shortvec();
    const data = message.subarray(pos, pos + dataLength);
    pos += dataLength;
    instructions.push({ program, accounts, data });
  }
  return { keys, instructions };
}

function decode(ix: RawInstruction, keys: string[]): SolanaInstruction | ReadRefusal {
  const program = keys[ix.program];
  if (program === undefined) return refuse('It calls a program Qarn cannot name (one taken from an address lookup table).');
  const key = (i: number) => {
    const k = ix.accounts[i];
    return k === undefined ? undefined : (keys[k] ?? 'an account from a lookup table');
  };
  const d = ix.data;
  if (program === SYSTEM_PROGRAM_ID && d.length === 12 && d[0] === 2 && d[1] === 0 && d[2] === 0 && d[3] === 0) {
    const lamports = u64le(d, 4);
    const from = key(0);
    const to = key(1);
    if (lamports !== null && from && to) return { kind: 'sol_transfer', from, to, lamports };
  }
  if (program === SPL_TOKEN_PROGRAM_ID || program === TOKEN_2022_PROGRAM_ID) {
    if (d.length === 9 && d[0] === 3) {
      const amount = u64le(d, 1);
      const [source, destination, authority] = [key(0), key(1), key(2)];
      if (amount !== null && source && destination && authority) return { kind: 'token_transfer', source, destination, authority, amount };
    }
    if (d.length === 10 && d[0] === 12) {
      const amount = u64le(d, 1);
      const [source, mint, destination, authority] = [key(0), key(1), key(2), key(3)];
      if (amount !== null && source && mint && destination && authority) {
        return { kind: 'token_transfer', source, destination, authority, amount, mint, decimals: d[9] as number };
      }
    }
  }
  if (program === COMPUTE_BUDGET_PROGRAM_ID) return { kind: 'compute_budget' };
  if (program === MEMO_PROGRAM_ID) {
    try {
      return { kind: 'memo', text: new TextDecoder('utf-8', { fatal: true }).decode(d) };
    } catch {
      return { kind: 'program', program };
    }
  }
  return { kind: 'program', program };
}

/** Reads the transaction's shape and instructions; refuses a foreign fee payer, a second signer and anything malformed. */
export function readSolanaTransaction(bytes: Uint8Array, walletAddress: string): { ok: true; value: SolanaTransactionReading } | ReadRefusal {
  const parsed = parseSolanaTransaction(bytes);
  if ('kind' in parsed) return refuse(`The transaction cannot be read (${parsed.reason}).`);
  const payer = parsed.staticAccountKeys[0];
  const feePayer = payer ? base58.encode(payer) : '';
  if (feePayer !== walletAddress) return refuse(`The transaction's fee is paid by ${feePayer}, not by this wallet.`);
  if (parsed.numRequiredSignatures !== 1) return refuse(`The transaction needs ${parsed.numRequiredSignatures} signers; Qarn signs only transactions this wallet signs alone.`);
  const { keys, instructions } = rawInstructions(parsed.message);
  const out: SolanaInstruction[] = [];
  for (const ix of instructions) {
    const d = decode(ix, keys);
    if ('ok' in d) return d;
    out.push(d);
  }
  return { ok: true, value: { feePayer, instructions: out } };
}

const SOL_DECIMALS = 9;

/** A base-unit amount in its token's units, without floating point. */
export function unitsText(raw: bigint, decimals: number): string {
  const neg = raw < 0n;
  const abs = neg ? -raw : raw;
  const s = abs.toString().padStart(decimals + 1, '0');
  const whole = s.slice(0, s.length - decimals);
  const frac = decimals ? s.slice(s.length - decimals).replace(/0+$/, '') : '';
  return `${neg ? '−' : ''}${whole}${frac ? `.${frac}` : ''}`;
}

/** One line per instruction, as the prompt and the permit summary show them. */
export function instructionLines(reading: SolanaTransactionReading): string[] {
  return reading.instructions.map((ix) => {
    switch (ix.kind) {
      case 'sol_transfer':
        return `Send ${unitsText(ix.lamports, SOL_DECIMALS)} SOL from ${ix.from} to ${ix.to}`;
      case 'token_transfer':
        return ix.mint !== undefined && ix.decimals !== undefined
          ? `Send ${unitsText(ix.amount, ix.decimals)} of token ${ix.mint} from ${ix.source} to ${ix.destination}`
          : `Send ${ix.amount.toString()} base units of a token from ${ix.source} to ${ix.destination}`;
      case 'compute_budget':
        return 'Set the compute budget';
      case 'memo':
        return `Memo: ${ix.text.slice(0, 120)}`;
      case 'program':
        return `Call program ${ix.program}`;
      default: {
        const never: never = ix;
        return never;
      }
    }
  });
}

export interface BalanceChange {
  /** "SOL", or the mint of a token. */
  asset: string;
  decimals: number;
  delta: bigint;
}

export interface SolanaSimulationDeps extends SolanaSwapSafetyDeps {
  /** The decimals of a mint (from the wallet's token accounts). */
  decimalsOf?: (mint: string) => number | undefined;
}

/**
 * Simulates the transaction and answers the wallet's balance changes (SOL,
 * fee included, and each token it holds), or the refusal: a failed simulation,
 * the wallet account handed to a program, a token account given to another
 * owner or delegated.
 */
export async function simulateWalletChanges(
  deps: SolanaSimulationDeps,
  txBase64: string,
): Promise<{ ok: true; value: BalanceChange[] } | ReadRefusal> {
  const [lamports, tokens] = await Promise.all([deps.getLamports(deps.walletAddress), deps.getTokenAccounts(deps.walletAddress)]);
  const post = await simulatePostState(deps, txBase64, tokens.map((t: PreTokenAccount) => t.address));
  if (!post.ok) return refuse(post.kind === 'simulation_failed' ? `The transaction would fail: ${post.detail}` : `The transaction would ${post.detail}.`);
  const after = post.value;
  if (after.walletOwnerProgram !== SYSTEM_PROGRAM_ID) return refuse(`The transaction would hand this wallet's account to program ${after.walletOwnerProgram}.`);
  const byMint = new Map<string, bigint>();
  for (const t of tokens) {
    const a = after.tokens.get(t.address);
    if (a !== undefined) {
      if (a.tokenOwner !== undefined && a.tokenOwner !== deps.walletAddress) return refuse(`The transaction would give token account ${t.address} to ${a.tokenOwner}.`);
      if (a.delegate !== undefined && (a.delegate !== t.delegate || BigInt(a.delegatedAmount ?? '0') > BigInt(t.delegatedAmount ?? '0'))) {
        return refuse(`The transaction would let ${a.delegate} spend from token account ${t.address}.`);
      }
    }
    const delta = BigInt(a?.amount ?? '0') - BigInt(t.amount);
    byMint.set(t.mint, (byMint.get(t.mint) ?? 0n) + delta);
  }
  const changes: BalanceChange[] = [{ asset: 'SOL', decimals: SOL_DECIMALS, delta: after.lamports - lamports }];
  for (const [mint, delta] of byMint) if (delta !== 0n) changes.push({ asset: mint, decimals: deps.decimalsOf?.(mint) ?? 0, delta });
  return { ok: true, value: changes };
}

/** The balance changes as lines: "SOL −0.010005 (fee included)", "Token <mint> +5". */
export function changeLines(changes: readonly BalanceChange[]): string[] {
  return changes.map((c) => {
    const amount = `${c.delta > 0n ? '+' : ''}${unitsText(c.delta, c.decimals)}`;
    return c.asset === 'SOL' ? `SOL ${amount} (fee included)` : `Token ${c.asset} ${amount}`;
  });
}

/** The base64 text of transaction bytes, as the node takes them. */
export const transactionBase64 = (bytes: Uint8Array): string => base64.encode(bytes);

/**
 * The reading of a dApp's Solana transaction for the prompt and the native
 * summary: each decoded instruction and each simulated balance change; a call
 * of a program Qarn does not decode asks for a close look.
 */
export function solanaTransactionReading(tx: SolanaTransactionReading, changes: readonly BalanceChange[], sends: boolean): Reading {
  const undecoded = tx.instructions.some((ix) => ix.kind === 'program');
  return {
    title: sends ? 'Send a Solana transaction' : 'Sign a Solana transaction',
    network: 'Solana',
    lines: [
      { label: 'Network', value: 'Solana' },
      ...instructionLines(tx).map((value) => ({ label: 'Instruction', value })),
      ...changeLines(changes).map((value) => ({ label: 'Balance change', value })),
    ],
    rank: undecoded ? 'caution' : 'plain',
    reasons: undecoded ? ['It calls a program Qarn does not decode; the balance changes come from a simulation'] : [],
  };
}
