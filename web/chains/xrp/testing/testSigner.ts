import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import type { ChainSigner } from '../../chainAdapter';

export const TEST_PHRASE = `${'abandon '.repeat(11)}about`;
/** The signer's XRP Ledger path of account 0. */
export const XRP_PATH = "m/44'/144'/0'/0/0";

let key: { privateKey: Uint8Array; publicKey: Uint8Array } | null = null;

/** The test phrase's XRP Ledger key (derived once: the seed's PBKDF2 is slow). */
export function xrpTestKey(): { privateKey: Uint8Array; publicKey: Uint8Array } {
  if (key) return key;
  const k = HDKey.fromMasterSeed(mnemonicToSeedSync(TEST_PHRASE)).derive(XRP_PATH);
  if (!k.privateKey || !k.publicKey) throw new Error('no key');
  key = { privateKey: k.privateKey, publicKey: k.publicKey };
  return key;
}

/** A signer over the test phrase's XRP key as the native signer answers: ECDSA over the digest, low-s, r‖s. */
export function xrpTestSigner(): ChainSigner & { digests: Uint8Array[] } {
  const k = xrpTestKey();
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
