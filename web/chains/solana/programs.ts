import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';

/*
 * Solana program ids and program-derived addresses. An associated token
 * account is the address derived by the associated token account program from
 * the owner, the token program and the mint.
 */

export const SYSTEM_PROGRAM_ID = '11111111111111111111111111111111';
export const SPL_TOKEN_PROGRAM_ID = 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
export const TOKEN_2022_PROGRAM_ID = 'TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb';
export const ASSOCIATED_TOKEN_PROGRAM_ID = 'ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL';
export const WSOL_MINT = 'So11111111111111111111111111111111111111112';
export const COMPUTE_BUDGET_PROGRAM_ID = 'ComputeBudget111111111111111111111111111111';
export const MEMO_PROGRAM_ID = 'MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr';
export const MEMO_V1_PROGRAM_ID = 'Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo';

const PDA_MARKER = new TextEncoder().encode('ProgramDerivedAddress');

/** The 32 bytes of a base58 public key; throws for text that is not one. */
export function publicKeyBytes(address: string): Uint8Array {
  let bytes: Uint8Array;
  try {
    bytes = base58.decode(address);
  } catch {
    throw new Error(`not a Solana address: ${address.slice(0, 60)}`);
  }
  if (bytes.length !== 32) throw new Error(`not a Solana address: ${address.slice(0, 60)}`);
  return bytes;
}

const P = 2n ** 255n - 19n;

function modPow(base: bigint, exp: bigint): bigint {
  let result = 1n;
  let b = base % P;
  let e = exp;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % P;
    b = (b * b) % P;
    e >>= 1n;
  }
  return result;
}

// The Edwards curve constant d = -121665 / 121666.
const D = ((P - 121665n) * modPow(121666n, P - 2n)) % P;

/**
 * Whether 32 bytes decompress to a point of the Ed25519 curve, as the Solana
 * runtime decides it: the sign bit is ignored and y is read modulo p; the
 * point exists when (y² − 1) / (d·y² + 1) has a square root.
 */
export function isOnCurve(bytes: Uint8Array): boolean {
  if (bytes.length !== 32) return false;
  let y = 0n;
  for (let i = 31; i >= 0; i--) y = (y << 8n) | BigInt(bytes[i] as number);
  y &= (1n << 255n) - 1n;
  y %= P;
  const y2 = (y * y) % P;
  const u = (y2 - 1n + P) % P;
  const v = (D * y2 + 1n) % P;
  const x2 = (u * modPow(v, P - 2n)) % P;
  return x2 === 0n || modPow(x2, (P - 1n) / 2n) === 1n;
}

/** The program address of the seeds with the highest bump that lies off the curve. */
export function findProgramAddress(seeds: readonly Uint8Array[], programId: string): { address: string; bump: number } {
  const program = publicKeyBytes(programId);
  for (let bump = 255; bump >= 0; bump--) {
    const parts = [...seeds, Uint8Array.of(bump), program, PDA_MARKER];
    const buf = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      buf.set(p, at);
      at += p.length;
    }
    const hash = sha256(buf);
    if (!isOnCurve(hash)) return { address: base58.encode(hash), bump };
  }
  throw new Error('no program address for these seeds');
}

/** The associated token account of an owner for a mint under a token program. */
export function deriveAssociatedTokenAddress(owner: string, mint: string, tokenProgram: string = SPL_TOKEN_PROGRAM_ID): string {
  return findProgramAddress([publicKeyBytes(owner), publicKeyBytes(tokenProgram), publicKeyBytes(mint)], ASSOCIATED_TOKEN_PROGRAM_ID).address;
}
