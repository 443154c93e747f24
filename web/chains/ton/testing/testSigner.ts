import { deriveEd25519Path, keyPairFromSeed, sign } from '@ton/crypto';
import { mnemonicToSeedSync } from '@scure/bip39';
import type { ChainSigner } from '../../chainAdapter';

/** The standard test phrase ("abandon" eleven times, then "about"). */
export const TEST_PHRASE = `${'abandon '.repeat(11)}about`;

/** The TON key of the test phrase at the signer's path m/44'/607'/0' (SLIP-0010, Ed25519). */
let seed: Buffer | null = null;

/** The BIP-39 seed of the test phrase (computed once: its PBKDF2 is slow). */
export function testSeed(): Buffer {
  seed ??= Buffer.from(mnemonicToSeedSync(TEST_PHRASE));
  return seed;
}

export async function tonTestKey(): Promise<{ publicKey: Buffer; secretKey: Buffer }> {
  return keyPairFromSeed(await deriveEd25519Path(testSeed(), [44, 607, 0]));
}

/** A signer over the test phrase's TON key, recording what it signed. */
export async function tonTestSigner(): Promise<ChainSigner & { signed: Uint8Array[] }> {
  const key = await tonTestKey();
  const signed: Uint8Array[] = [];
  return {
    signed,
    async getPublicKey(networkId) {
      return { networkId, scheme: 'ed25519', publicKey: new Uint8Array(key.publicKey) };
    },
    async signDigest(_networkId, _account, digest) {
      signed.push(digest);
      return { scheme: 'ed25519', bytes: new Uint8Array(sign(Buffer.from(digest), key.secretKey)) };
    },
  };
}
