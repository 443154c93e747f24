import { hmac } from '@noble/hashes/hmac.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { mnemonicToSeedSync } from '@scure/bip39';

export const TEST_PHRASE = `${'abandon '.repeat(11)}about`;

let seed: Uint8Array | null = null;

/** The test phrase's BIP-39 seed (derived once: its PBKDF2 is slow). */
export function testSeed(): Uint8Array {
  seed ??= mnemonicToSeedSync(TEST_PHRASE);
  return seed;
}

/** SLIP-0010 for Ed25519 along a path of hardened segments: the 32-byte private key and its public key. */
export function slip10Ed25519(path: string, s: Uint8Array = testSeed()): { privateKey: Uint8Array; publicKey: Uint8Array } {
  let I = hmac(sha512, new TextEncoder().encode('ed25519 seed'), s);
  for (const seg of path.replace(/^m\//, '').split('/')) {
    if (!seg.endsWith("'")) throw new Error(`unhardened segment ${seg}`);
    const index = (Number(seg.slice(0, -1)) + 0x8000_0000) >>> 0;
    const data = new Uint8Array(37);
    data.set(I.slice(0, 32), 1);
    new DataView(data.buffer).setUint32(33, index, false);
    I = hmac(sha512, I.slice(32), data);
  }
  const privateKey = I.slice(0, 32);
  return { privateKey, publicKey: ed25519.getPublicKey(privateKey) };
}
