import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import type { ChainSigner } from '../../chainAdapter';

export const TEST_PHRASE = `${'abandon '.repeat(11)}about`;
/** The signer's THORChain path of account 0. */
export const THORCHAIN_PATH = "m/44'/931'/0'/0/0";

let key: { privateKey: Uint8Array; publicKey: Uint8Array } | null = null;

/** The test phrase's THORChain key (derived once: the seed's PBKDF2 is slow). */
export function thorTestKey(): { privateKey: Uint8Array; publicKey: Uint8Array } {
  if (key) return key;
  const k = HDKey.fromMasterSeed(mnemonicToSeedSync(TEST_PHRASE)).derive(THORCHAIN_PATH);
  if (!k.privateKey || !k.publicKey) throw new Error('no key');
  key = { privateKey: k.privateKey, publicKey: k.publicKey };
  return key;
}

/** A signer over the test phrase's THORChain key: ECDSA over the given digest, low-s, r‖s. */
export function thorTestSigner(): ChainSigner {
  const key = thorTestKey();
  return {
    async getPublicKey(networkId) {
      return { networkId, scheme: 'secp256k1_ecdsa', publicKey: key.publicKey };
    },
    async signDigest(_n, _a, digest) {
      return { scheme: 'secp256k1_ecdsa', bytes: secp256k1.sign(digest, key.privateKey, { prehash: false, lowS: true }) };
    },
  };
}
