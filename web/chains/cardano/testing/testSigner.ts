import * as CSL from '@emurgo/cardano-serialization-lib-nodejs';
import { mnemonicToEntropy } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import type { ChainSigner } from '../../chainAdapter';
import { TEST_PHRASE } from '../../stellar/testing/slip10';

const harden = (n: number) => (n | 0x8000_0000) >>> 0;

let keys: { payment: CSL.PrivateKey; publicKey: Uint8Array } | null = null;

/** The test phrase's Cardano account-0 keys, derived by the reference library (CIP-1852 over the Icarus master key). */
export function cardanoTestKeys(): { payment: CSL.PrivateKey; publicKey: Uint8Array } {
  if (keys) return keys;
  const root = CSL.Bip32PrivateKey.from_bip39_entropy(mnemonicToEntropy(TEST_PHRASE, wordlist), new Uint8Array());
  const account = root.derive(harden(1852)).derive(harden(1815)).derive(harden(0));
  const payment = account.derive(0).derive(0);
  const stake = account.derive(2).derive(0);
  const publicKey = new Uint8Array(64);
  publicKey.set(payment.to_public().to_raw_key().as_bytes(), 0);
  publicKey.set(stake.to_public().to_raw_key().as_bytes(), 32);
  keys = { payment: payment.to_raw_key(), publicKey };
  return keys;
}

/** A signer over those keys as the native signer answers: the 64-byte public key, Ed25519 with the payment key. */
export function cardanoTestSigner(): ChainSigner {
  const k = cardanoTestKeys();
  return {
    async getPublicKey(networkId) {
      return { networkId, scheme: 'ed25519', publicKey: k.publicKey };
    },
    async signDigest(_n, _a, bytes) {
      return { scheme: 'ed25519', bytes: k.payment.sign(bytes).to_bytes() };
    },
  };
}
