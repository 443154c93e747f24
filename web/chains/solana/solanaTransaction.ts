import { base58 } from '@scure/base';
import type { ChainSigner } from '../chainAdapter';

/*
 * Solana wire transactions: signature slots, then the message (legacy or
 * version 0). The parser checks every length before it reads, so a truncated
 * or padded transaction is "malformed" and never reaches the signer.
 */

export const SIGNATURE_BYTES = 64;
export const PUBKEY_BYTES = 32;

export interface ParsedSolanaTransaction {
  signatures: Uint8Array[];
  numRequiredSignatures: number;
  staticAccountKeys: Uint8Array[];
  version: 'legacy' | 0;
  numInstructions: number;
  /** The message bytes: what every signer signs. */
  message: Uint8Array;
  /** Where the signature slots start (after their count). */
  signaturesOffset: number;
}

export interface Malformed {
  kind: 'malformed';
  reason: string;
}

class Reader {
  pos = 0;
  constructor(readonly bytes: Uint8Array) {}
  left(): number {
    return this.bytes.length - this.pos;
  }
  u8(what: string): number {
    if (this.left() < 1) throw new Error(`truncated ${what}`);
    return this.bytes[this.pos++] as number;
  }
  /** The compact-u16 length prefix: 7 bits a byte, at most three bytes. */
  shortvec(what: string): number {
    let value = 0;
    for (let i = 0; i < 3; i++) {
      const b = this.u8(what);
      value |= (b & 0x7f) << (7 * i);
      if ((b & 0x80) === 0) {
        if (i > 0 && b === 0) throw new Error(`non-canonical length of ${what}`);
        if (value > 0xffff) throw new Error(`length of ${what} out of range`);
        return value;
      }
    }
    throw new Error(`length of ${what} out of range`);
  }
  take(n: number, what: string): Uint8Array {
    if (this.left() < n) throw new Error(`truncated ${what}`);
    const out = this.bytes.subarray(this.pos, this.pos + n);
    this.pos += n;
    return out;
  }
}

export function parseSolanaTransaction(bytes: Uint8Array): ParsedSolanaTransaction | Malformed {
  const r = new Reader(bytes);
  try {
    const slots = r.shortvec('signature count');
    if (slots === 0) return { kind: 'malformed', reason: 'no signature slots' };
    const signaturesOffset = r.pos;
    if (r.left() < slots * SIGNATURE_BYTES) return { kind: 'malformed', reason: 'truncated signatures' };
    const signatures = Array.from({ length: slots }, () => r.take(SIGNATURE_BYTES, 'signatures'));
    const messageStart = r.pos;
    let version: 'legacy' | 0 = 'legacy';
    const first = r.u8('message header');
    if (first & 0x80) {
      const v = first & 0x7f;
      if (v !== 0) return { kind: 'malformed', reason: `unsupported message version ${v}` };
      version = 0;
    } else {
      r.pos -= 1;
    }
    const numRequiredSignatures = r.u8('message header');
    r.u8('message header');
    r.u8('message header');
    if (numRequiredSignatures !== slots) {
      return { kind: 'malformed', reason: `signature slots (${slots}) differ from required signatures (${numRequiredSignatures})` };
    }
    const keyCount = r.shortvec('account keys');
    const staticAccountKeys = Array.from({ length: keyCount }, () => r.take(PUBKEY_BYTES, 'account keys'));
    if (keyCount < numRequiredSignatures) return { kind: 'malformed', reason: 'fewer account keys than signers' };
    r.take(32, 'recent blockhash');
    const numInstructions = r.shortvec('instructions');
    for (let i = 0; i < numInstructions; i++) {
      r.u8('instruction');
      r.take(r.shortvec('instruction accounts'), 'instruction accounts');
      r.take(r.shortvec('instruction data'), 'instruction data');
    }
    if (version === 0) {
      const lookups = r.shortvec('address table lookups');
      for (let i = 0; i < lookups; i++) {
        r.take(PUBKEY_BYTES, 'address table lookup');
        r.take(r.shortvec('address table lookup'), 'address table lookup');
        r.take(r.shortvec('address table lookup'), 'address table lookup');
      }
    }
    if (r.left() !== 0) return { kind: 'malformed', reason: 'trailing bytes after the message' };
    return {
      signatures,
      numRequiredSignatures,
      staticAccountKeys,
      version,
      numInstructions,
      message: bytes.subarray(messageStart),
      signaturesOffset,
    };
  } catch (e) {
    return { kind: 'malformed', reason: e instanceof Error ? e.message : String(e) };
  }
}

function equalBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function keyBytes(k: Uint8Array | string): Uint8Array {
  return typeof k === 'string' ? base58.decode(k) : k;
}

export interface SolanaTransactionSummary {
  version: 'legacy' | 0;
  numInstructions: number;
  numAccounts: number;
  feePayer: string;
  walletPaysFee: boolean;
  /** The wallet's signature slot, or -1 when the wallet is not a signer. */
  walletSignerIndex: number;
}

export function describeSolanaTransaction(parsed: ParsedSolanaTransaction, walletPubkey: Uint8Array | string): SolanaTransactionSummary {
  const wallet = keyBytes(walletPubkey);
  const signers = parsed.staticAccountKeys.slice(0, parsed.numRequiredSignatures);
  const walletSignerIndex = signers.findIndex((k) => equalBytes(k, wallet));
  const payer = parsed.staticAccountKeys[0];
  return {
    version: parsed.version,
    numInstructions: parsed.numInstructions,
    numAccounts: parsed.staticAccountKeys.length,
    feePayer: payer ? base58.encode(payer) : '',
    walletPaysFee: walletSignerIndex === 0,
    walletSignerIndex,
  };
}

export type SignSolanaFailure = Malformed | { kind: 'not_a_signer' } | { kind: 'sign_failed'; message: string };

/** Signs the message with the wallet's Ed25519 key and writes the signature into the wallet's slot. */
export async function signSolanaTransaction(
  ctx: { signer: ChainSigner; accountIndex: number; walletPubkey: Uint8Array | string },
  bytes: Uint8Array,
): Promise<Uint8Array | SignSolanaFailure> {
  const parsed = parseSolanaTransaction(bytes);
  if ('kind' in parsed) return parsed;
  const { walletSignerIndex } = describeSolanaTransaction(parsed, ctx.walletPubkey);
  if (walletSignerIndex < 0) return { kind: 'not_a_signer' };
  let sig: { scheme: string; bytes: Uint8Array };
  try {
    sig = await ctx.signer.signDigest('solana', ctx.accountIndex, parsed.message);
  } catch (e) {
    return { kind: 'sign_failed', message: e instanceof Error ? e.message : String(e) };
  }
  if (sig.scheme !== 'ed25519' || sig.bytes.length !== SIGNATURE_BYTES) {
    return { kind: 'sign_failed', message: `expected a 64-byte ed25519 signature, got ${sig.bytes.length} bytes of ${sig.scheme}` };
  }
  const out = Uint8Array.from(bytes);
  out.set(sig.bytes, parsed.signaturesOffset + walletSignerIndex * SIGNATURE_BYTES);
  return out;
}
