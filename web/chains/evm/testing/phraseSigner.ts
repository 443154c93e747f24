import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import { SigningKey, getBytes, hexlify } from 'ethers';
import type { ChainSigner } from '../../chainAdapter';
import { TEST_PHRASE } from './anvil';

/*
 * Test helper: a ChainSigner over the standard test phrase with the native
 * signer's EVM path (m/44'/60'/0'/0/{account}), answering the same forms:
 * a compressed public key and a 65-byte r || s || recovery id signature.
 */

export const EVM_TEST_PATH = "m/44'/60'/0'/0/0";
/** The standard test phrase's first EVM address. */
export const REFERENCE_ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';

const keys = new Map<string, string>();

/** The phrase's key at the path (derived once per phrase and path: the seed takes a while). */
export function testPrivateKey(phrase = TEST_PHRASE, path = EVM_TEST_PATH): string {
  const memo = keys.get(`${phrase}|${path}`);
  if (memo) return memo;
  const key = HDKey.fromMasterSeed(mnemonicToSeedSync(phrase)).derive(path);
  if (!key.privateKey) throw new Error('no private key');
  const hex = hexlify(key.privateKey);
  keys.set(`${phrase}|${path}`, hex);
  return hex;
}

export function phraseSigner(phrase = TEST_PHRASE): ChainSigner & { signed: number } {
  const key = new SigningKey(testPrivateKey(phrase));
  const signer = {
    signed: 0,
    async getPublicKey(networkId: string) {
      return { networkId, scheme: 'secp256k1_recoverable' as const, publicKey: getBytes(key.compressedPublicKey) };
    },
    async signDigest(_networkId: string, _account: number, digest: Uint8Array) {
      signer.signed++;
      const sig = key.sign(digest);
      const bytes = new Uint8Array(65);
      bytes.set(getBytes(sig.r), 0);
      bytes.set(getBytes(sig.s), 32);
      bytes[64] = sig.yParity;
      return { scheme: 'secp256k1_recoverable', bytes };
    },
  };
  return signer;
}
