import { blake2b } from '@noble/hashes/blake2.js';
import { bech32 } from '@scure/base';
import type { NetworkMode } from '../chainAdapter';

/*
 * Shelley addresses. The wallet's own is the base address of its payment
 * and stake keys (the signer's 64-byte Cardano public key is the two keys
 * one after the other): a header byte (type 0, the network id), then the
 * BLAKE2b-224 hashes of both keys, in bech32 with "addr" or "addr_test".
 */

const BECH32_LIMIT = 1023;

export function blake2b224(b: Uint8Array): Uint8Array {
  return blake2b(b, { dkLen: 28 });
}

export function networkIdOf(mode: NetworkMode): number {
  return mode === 'mainnet' ? 1 : 0;
}

export function hrpOf(mode: NetworkMode): string {
  return mode === 'mainnet' ? 'addr' : 'addr_test';
}

export function cardanoBaseAddress(publicKey: Uint8Array, mode: NetworkMode): string {
  if (publicKey.length !== 64) throw new Error('a Cardano account key is the 32-byte payment key and the 32-byte stake key');
  const bytes = new Uint8Array(57);
  bytes[0] = networkIdOf(mode);
  bytes.set(blake2b224(publicKey.subarray(0, 32)), 1);
  bytes.set(blake2b224(publicKey.subarray(32, 64)), 29);
  return bech32.encode(hrpOf(mode), bech32.toWords(bytes), BECH32_LIMIT);
}

/** The bytes of a Shelley payment address of the given network (base, pointer or enterprise), or null. */
export function decodeCardanoAddress(text: string, mode: NetworkMode): Uint8Array | null {
  if (typeof text !== 'string' || !text.startsWith(`${hrpOf(mode)}1`)) return null;
  let bytes: Uint8Array;
  try {
    const d = bech32.decode(text as `${string}1${string}`, BECH32_LIMIT);
    if (d.prefix !== hrpOf(mode)) return null;
    bytes = bech32.fromWords(d.words);
  } catch {
    return null;
  }
  const type = (bytes[0] ?? 0xff) >> 4;
  const network = (bytes[0] ?? 0xff) & 0x0f;
  if (network !== networkIdOf(mode)) return null;
  if (type <= 3 && bytes.length === 57) return bytes;
  if ((type === 6 || type === 7) && bytes.length === 29) return bytes;
  if ((type === 4 || type === 5) && bytes.length > 29 && bytes.length <= 29 + 30) return bytes;
  return null;
}
