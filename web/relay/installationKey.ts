import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import type { RequestSigner } from './protocol';

/** The installation's Ed25519 signer from its 32-byte seed (hex); the seed stays in the closure. */
export function installationSigner(seedHex: string): RequestSigner & { scheme: 'ed25519' } {
  const secretKey = hexToBytes(seedHex);
  return { scheme: 'ed25519', installation: bytesToHex(ed25519.getPublicKey(secretKey)), sign: (message) => ed25519.sign(message, secretKey) };
}
