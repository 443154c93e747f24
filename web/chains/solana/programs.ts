import { ed25519 } from '@noble/curves/ed25519.js';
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

export function isOnCurve(bytes: Uint8Array): boolean {
  try {
    ed25519.Point.fromBytes(bytes, true);
    return true;
  } catch {
    return false;
  }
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
