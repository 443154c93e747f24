import { fromBech32, toBech32 } from '@cosmjs/encoding';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';
import type { NetworkMode } from '../chainAdapter';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { THORCHAIN_PREFIX } from './constants';

export function thorPrefix(mode: NetworkMode = currentNetworkMode()): string {
  return THORCHAIN_PREFIX[mode];
}

/** The bech32 account address of a compressed secp256k1 public key. */
export function thorAddressOf(publicKey: Uint8Array, mode?: NetworkMode): string {
  if (publicKey.length !== 33 || (publicKey[0] !== 2 && publicKey[0] !== 3)) {
    throw new Error('A THORChain public key is a 33-byte compressed secp256k1 key');
  }
  return toBech32(thorPrefix(mode), ripemd160(sha256(publicKey)));
}

/** The 20 account bytes of a THORChain address of this mode, or null. */
export function thorAccountBytes(address: unknown, mode?: NetworkMode): Uint8Array | null {
  if (typeof address !== 'string' || address.length > 90) return null;
  try {
    const { prefix, data } = fromBech32(address, 90);
    if (prefix !== thorPrefix(mode) || data.length !== 20) return null;
    return data;
  } catch {
    return null;
  }
}

export function isThorAddress(address: unknown, mode?: NetworkMode): boolean {
  return thorAccountBytes(address, mode) !== null;
}
