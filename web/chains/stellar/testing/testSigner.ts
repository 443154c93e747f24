import { ed25519 } from '@noble/curves/ed25519.js';
import type { ChainSigner } from '../../chainAdapter';
import { slip10Ed25519 } from './slip10';

/** The signer's Stellar path of account 0. */
export const STELLAR_PATH = "m/44'/148'/0'";

let key: { privateKey: Uint8Array; publicKey: Uint8Array } | null = null;

export function stellarTestKey(): { privateKey: Uint8Array; publicKey: Uint8Array } {
  key ??= slip10Ed25519(STELLAR_PATH);
  return key;
}

/** A signer over the test phrase's Stellar key as the native signer answers: pure Ed25519 over the given bytes. */
export function stellarTestSigner(): ChainSigner {
  const k = stellarTestKey();
  return {
    async getPublicKey(networkId) {
      return { networkId, scheme: 'ed25519', publicKey: k.publicKey };
    },
    async signDigest(_n, _a, bytes) {
      return { scheme: 'ed25519', bytes: ed25519.sign(bytes, k.privateKey) };
    },
  };
}
