import { secp256k1 } from '@noble/curves/secp256k1.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { createBase58check } from '@scure/base';

/*
 * TRON addresses: 0x41 and the last 20 bytes of Keccak-256 of the
 * uncompressed public key (without its 0x04 prefix), in Base58Check ("T…").
 */

const b58c = createBase58check(sha256);
const PREFIX = 0x41;

export function tronAddressBytes(publicKey: Uint8Array): Uint8Array {
  const point = secp256k1.Point.fromBytes(publicKey).toBytes(false);
  const out = new Uint8Array(21);
  out[0] = PREFIX;
  out.set(keccak_256(point.subarray(1)).subarray(12), 1);
  return out;
}

export function tronAddressOf(publicKey: Uint8Array): string {
  return b58c.encode(tronAddressBytes(publicKey));
}

/** The 21 address bytes of a "T…" address, or null when the text is not one. */
export function decodeTronAddress(text: string): Uint8Array | null {
  if (typeof text !== 'string' || !/^T[1-9A-HJ-NP-Za-km-z]{33}$/.test(text)) return null;
  try {
    const b = b58c.decode(text);
    return b.length === 21 && b[0] === PREFIX ? b : null;
  } catch {
    return null;
  }
}
