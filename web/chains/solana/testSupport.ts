import { ed25519 } from '@noble/curves/ed25519.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { mnemonicToSeedSync } from '@scure/bip39';
import type { ChainSigner } from '../chainAdapter';

/* Test helper (never imported by the page): the native signer's Solana key of the standard test phrase. */

export const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

/** SLIP-0010 Ed25519 along m/44'/501'/{account}'/0'. */
export function solanaSecret(account = 0): Uint8Array {
  let node = hmac(sha512, new TextEncoder().encode('ed25519 seed'), mnemonicToSeedSync(TEST_PHRASE));
  for (const index of [44, 501, account, 0]) {
    const data = new Uint8Array(37);
    data.set(node.subarray(0, 32), 1);
    new DataView(data.buffer).setUint32(33, (index + 0x80000000) >>> 0);
    node = hmac(sha512, node.subarray(32), data);
  }
  return node.slice(0, 32);
}

export function solanaSigner(): ChainSigner & { signatures: number } {
  const secret = solanaSecret();
  const signer = {
    signatures: 0,
    async getPublicKey(networkId: string, _account: number) {
      return { networkId, scheme: 'ed25519' as const, publicKey: ed25519.getPublicKey(secret) };
    },
    async signDigest(_networkId: string, _account: number, message: Uint8Array) {
      signer.signatures += 1;
      return { scheme: 'ed25519', bytes: ed25519.sign(message, secret) };
    },
  };
  return signer;
}
