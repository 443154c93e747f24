import { base58, base64 } from '@scure/base';
import { publicKeyBytes } from './programs';

/*
 * Legacy Solana messages and wire transactions: the account list sorted as
 * the runtime expects (writable signers with the fee payer first, read-only
 * signers, writable accounts, read-only accounts), compact-u16 lengths, and
 * one zeroed signature slot per signer until the signatures are written.
 */

export interface AccountMeta {
  address: string;
  signer: boolean;
  writable: boolean;
}

export interface Instruction {
  programId: string;
  accounts: AccountMeta[];
  data: Uint8Array;
}

export function compactU16(n: number): number[] {
  if (!Number.isInteger(n) || n < 0 || n > 0xffff) throw new Error(`length ${n} out of range`);
  const out: number[] = [];
  let v = n;
  for (;;) {
    const byte = v & 0x7f;
    v >>= 7;
    if (v === 0) {
      out.push(byte);
      return out;
    }
    out.push(byte | 0x80);
  }
}

/** The message bytes of a legacy transaction paid by `feePayer`. */
export function compileLegacyMessage(feePayer: string, instructions: readonly Instruction[], recentBlockhash: string): Uint8Array {
  const metas = new Map<string, { signer: boolean; writable: boolean; order: number }>();
  const touch = (address: string, signer: boolean, writable: boolean) => {
    const m = metas.get(address);
    if (m) {
      m.signer ||= signer;
      m.writable ||= writable;
    } else metas.set(address, { signer, writable, order: metas.size });
  };
  touch(feePayer, true, true);
  for (const ix of instructions) {
    for (const a of ix.accounts) touch(a.address, a.signer, a.writable);
    touch(ix.programId, false, false);
  }
  const rank = (m: { signer: boolean; writable: boolean }) => (m.signer ? (m.writable ? 0 : 1) : m.writable ? 2 : 3);
  const keys = [...metas.entries()].sort((a, b) => {
    if (a[0] === feePayer) return -1;
    if (b[0] === feePayer) return 1;
    return rank(a[1]) - rank(b[1]) || a[1].order - b[1].order;
  });
  const index = new Map(keys.map(([k], i) => [k, i]));
  const signers = keys.filter(([, m]) => m.signer);
  const header = [signers.length, signers.filter(([, m]) => !m.writable).length, keys.filter(([, m]) => !m.signer && !m.writable).length];
  const out: number[] = [...header, ...compactU16(keys.length)];
  for (const [k] of keys) out.push(...publicKeyBytes(k));
  const blockhash = base58.decode(recentBlockhash);
  if (blockhash.length !== 32) throw new Error('the recent blockhash is not 32 bytes');
  out.push(...blockhash);
  out.push(...compactU16(instructions.length));
  for (const ix of instructions) {
    out.push(index.get(ix.programId) as number);
    out.push(...compactU16(ix.accounts.length));
    for (const a of ix.accounts) out.push(index.get(a.address) as number);
    out.push(...compactU16(ix.data.length));
    out.push(...ix.data);
  }
  return Uint8Array.from(out);
}

/** The wire form of a message with `signers` zeroed signature slots. */
export function unsignedWire(message: Uint8Array): Uint8Array {
  const signers = message[0] ?? 0;
  const prefix = compactU16(signers);
  const out = new Uint8Array(prefix.length + signers * 64 + message.length);
  out.set(prefix, 0);
  out.set(message, prefix.length + signers * 64);
  return out;
}

/** The transaction id of a wire transaction (base64): its first signature in base58, or null when absent or all zero. */
export function solanaTxIdFromWire(wireBase64: string): string | null {
  let bytes: Uint8Array;
  try {
    bytes = base64.decode(wireBase64);
  } catch {
    return null;
  }
  let count = 0;
  let at = 0;
  for (let i = 0; i < 3; i++) {
    const b = bytes[at++];
    if (b === undefined) return null;
    count |= (b & 0x7f) << (7 * i);
    if ((b & 0x80) === 0) break;
    if (i === 2) return null;
  }
  if (count === 0 || bytes.length < at + 64) return null;
  const sig = bytes.subarray(at, at + 64);
  if (sig.every((b) => b === 0)) return null;
  return base58.encode(sig);
}

export function u64le(v: bigint): Uint8Array {
  if (v < 0n || v >= 1n << 64n) throw new Error('amount out of the u64 range');
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, v, true);
  return out;
}
