import { HDKey } from '@scure/bip32';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import type { ChainSigner } from '../../chainAdapter';
import { testSeed } from '../../stellar/testing/slip10';

/** The signer's TRON path of account 0. */
export const TRON_PATH = "m/44'/195'/0'/0/0";

let key: { privateKey: Uint8Array; publicKey: Uint8Array } | null = null;

export function tronTestKey(): { privateKey: Uint8Array; publicKey: Uint8Array } {
  if (key) return key;
  const k = HDKey.fromMasterSeed(testSeed()).derive(TRON_PATH);
  if (!k.privateKey || !k.publicKey) throw new Error('no key');
  key = { privateKey: k.privateKey, publicKey: k.publicKey };
  return key;
}

/** A signer over the test phrase's TRON key as the native signer answers: r‖s‖recovery id (0 to 3), low-s. */
export function tronTestSigner(): ChainSigner {
  const k = tronTestKey();
  return {
    async getPublicKey(networkId) {
      return { networkId, scheme: 'secp256k1_recoverable', publicKey: k.publicKey };
    },
    async signDigest(_n, _a, digest) {
      const rec = secp256k1.sign(digest, k.privateKey, { prehash: false, lowS: true, format: 'recovered' });
      const out = new Uint8Array(65);
      out.set(rec.slice(1, 65));
      out[64] = rec[0]!;
      return { scheme: 'secp256k1_recoverable', bytes: out };
    },
  };
}
