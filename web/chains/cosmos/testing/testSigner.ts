import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import type { ChainSigner } from '../../chainAdapter';

export const TEST_PHRASE = `${'abandon '.repeat(11)}about`;
/** The signer's Cosmos Hub path of account 0. */
export const COSMOS_PATH = "m/44'/118'/0'/0/0";

let key: { privateKey: Uint8Array; publicKey: Uint8Array } | null = null;

/** The test phrase's Cosmos Hub key (derived once: the seed's PBKDF2 is slow). */
export function cosmosTestKey(): { privateKey: Uint8Array; publicKey: Uint8Array } {
  if (key) return key;
  const k = HDKey.fromMasterSeed(mnemonicToSeedSync(TEST_PHRASE)).derive(COSMOS_PATH);
  if (!k.privateKey || !k.publicKey) throw new Error('no key');
  key = { privateKey: k.privateKey, publicKey: k.publicKey };
  return key;
}

/** A signer over the test phrase's Cosmos Hub key: ECDSA over the given digest, low-s, r‖s. */
export function cosmosTestSigner(): ChainSigner & { digests: Uint8Array[] } {
  const k = cosmosTestKey();
  const digests: Uint8Array[] = [];
  return {
    digests,
    async getPublicKey(networkId) {
      return { networkId, scheme: 'secp256k1_ecdsa', publicKey: k.publicKey };
    },
    async signDigest(_n, _a, digest) {
      digests.push(digest);
      return { scheme: 'secp256k1_ecdsa', bytes: secp256k1.sign(digest, k.privateKey, { prehash: false, lowS: true }) };
    },
  };
}
