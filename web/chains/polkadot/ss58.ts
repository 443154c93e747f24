import { blake2b } from '@noble/hashes/blake2.js';
import { base58 } from '@scure/base';

/*
 * SS58 addresses of 32-byte account ids: the network prefix (one byte below
 * 64), the id and the first two bytes of BLAKE2b-512 over "SS58PRE", the
 * prefix and the id, in Base58. Polkadot and its Asset Hub use prefix 0,
 * Westend prefix 42.
 */

const SS58PRE = new TextEncoder().encode('SS58PRE');

function checksum(data: Uint8Array): Uint8Array {
  const input = new Uint8Array(SS58PRE.length + data.length);
  input.set(SS58PRE);
  input.set(data, SS58PRE.length);
  return blake2b(input, { dkLen: 64 }).slice(0, 2);
}

export function encodeSs58(accountId: Uint8Array, prefix: number): string {
  if (accountId.length !== 32 || prefix < 0 || prefix > 63) throw new Error('an SS58 account is 32 bytes under a one-byte prefix');
  const data = new Uint8Array(33);
  data[0] = prefix;
  data.set(accountId, 1);
  const out = new Uint8Array(35);
  out.set(data);
  out.set(checksum(data), 33);
  return base58.encode(out);
}

/** The account id of an SS58 address with the given prefix, or null. */
export function decodeSs58(text: string, prefix: number): Uint8Array | null {
  if (typeof text !== 'string' || text.length < 46 || text.length > 50) return null;
  let b: Uint8Array;
  try {
    b = base58.decode(text);
  } catch {
    return null;
  }
  if (b.length !== 35 || b[0] !== prefix) return null;
  const sum = checksum(b.slice(0, 33));
  if (b[33] !== sum[0] || b[34] !== sum[1]) return null;
  return b.slice(1, 33);
}
