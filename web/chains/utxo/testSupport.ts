import { HDKey } from '@scure/bip32';
import { mnemonicToSeedSync } from '@scure/bip39';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import type { ChainSigner, UtxoKeyPath } from '../chainAdapter';
import { Ok, type Result } from '../../core/errors/result';
import type { StorageAdapter, StorageError } from '../../core/platform/adapters/storage';

/*
 * Test helpers (never imported by the page): a signer over the standard test
 * phrase with the native signer's paths, and a database held in a map.
 */

export const TEST_PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

const ACCOUNT0_PREFIX: Record<string, string> = {
  bitcoin: "m/84'/0'/0'",
  litecoin: "m/84'/2'/0'",
  dogecoin: "m/44'/3'/0'",
};

let root: HDKey | null = null;
function master(): HDKey {
  root ??= HDKey.fromMasterSeed(mnemonicToSeedSync(TEST_PHRASE));
  return root;
}

export function utxoKey(networkId: string, keyPath: UtxoKeyPath = { change: 0, index: 0 }): HDKey {
  const prefix = ACCOUNT0_PREFIX[networkId];
  if (!prefix) throw new Error(`no test path for ${networkId}`);
  return master().derive(`${prefix}/${keyPath.change}/${keyPath.index}`);
}

export interface CountingSigner extends ChainSigner {
  signatures: number;
}

/** Signs like the native signer: RFC 6979 ECDSA over the given digest, 64 bytes, low S. */
export function phraseSigner(): CountingSigner {
  const signer: CountingSigner = {
    signatures: 0,
    async getPublicKey(networkId, accountIndex, keyPath) {
      if (accountIndex !== 0) throw new Error('account 0 only');
      return { networkId, scheme: 'secp256k1_ecdsa', publicKey: utxoKey(networkId, keyPath).publicKey as Uint8Array };
    },
    async signDigest(networkId, accountIndex, digest, keyPath) {
      if (accountIndex !== 0) throw new Error('account 0 only');
      signer.signatures += 1;
      const key = utxoKey(networkId, keyPath).privateKey as Uint8Array;
      return { scheme: 'secp256k1_ecdsa', bytes: secp256k1.sign(digest, key, { prehash: false, lowS: true }) };
    },
  };
  return signer;
}

export function memoryStorage(db = new Map<string, string>()): StorageAdapter & { db: Map<string, string> } {
  const notFound = (key: string): Result<string, StorageError> => ({ ok: false, error: { kind: 'not_found', key } });
  return {
    db,
    initialized: true,
    init: async () => Ok(undefined),
    get: async (key) => (db.has(key) ? Ok(db.get(key) as string) : notFound(key)),
    set: async (key, value) => {
      db.set(key, value);
      return Ok(undefined);
    },
    remove: async (key) => {
      db.delete(key);
      return Ok(undefined);
    },
    getAllKeys: async () => Ok([...db.keys()]),
    close: async () => Ok(undefined),
    clear: async () => {
      db.clear();
      return Ok(undefined);
    },
  };
}

export type Route = (request: { method: string; url: URL; body: string }) => Response | Promise<Response>;

/** A fetch that answers from routes keyed "METHOD host/path" (the path without the query). */
export function routedFetch(routes: Record<string, Route>): typeof fetch & { calls: string[] } {
  const calls: string[] = [];
  const f = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
    const method = (init?.method ?? 'GET').toUpperCase();
    const key = `${method} ${url.host}${url.pathname}`;
    calls.push(key);
    const route = routes[key];
    if (!route) return new Response('Not Found', { status: 404 });
    return route({ method, url, body: typeof init?.body === 'string' ? init.body : '' });
  }) as typeof fetch & { calls: string[] };
  f.calls = calls;
  return f;
}

export const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
export const text = (body: string, status = 200) => new Response(body, { status });
