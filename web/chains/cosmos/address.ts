import { fromBech32, toBech32 } from '@cosmjs/encoding';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { COSMOS_PREFIX } from './constants';

/** The bech32 account address of a compressed secp256k1 public key. */
export function cosmosAddressOf(publicKey: Uint8Array): string {
  if (publicKey.length !== 33 || (publicKey[0] !== 2 && publicKey[0] !== 3)) {
    throw new Error('A Cosmos Hub public key is a 33-byte compressed secp256k1 key');
  }
  return toBech32(COSMOS_PREFIX, ripemd160(sha256(publicKey)));
}

/**
 * Whether the text is a hub address: "cosmos" bech32 over 20 account bytes
 * or 32 bytes (module and interchain accounts).
 */
export function isCosmosAddress(address: unknown): boolean {
  if (typeof address !== 'string' || address.length > 90) return false;
  try {
    const { prefix, data } = fromBech32(address, 90);
    return prefix === COSMOS_PREFIX && (data.length === 20 || data.length === 32) && address === address.toLowerCase();
  } catch {
    return false;
  }
}
