import { callCommand } from '../commands';

export type SignatureScheme = 'secp256k1_ecdsa' | 'secp256k1_recoverable' | 'ed25519' | 'sr25519';

export interface UtxoKeyPath {
  change: number;
  index: number;
}

/** The part of the native signer that adapters use. */
export interface ChainSigner {
  getPublicKey(networkId: string, accountIndex: number, keyPath?: UtxoKeyPath): Promise<{ networkId: string; scheme: SignatureScheme; publicKey: Uint8Array }>;
  signDigest(networkId: string, accountIndex: number, digest: Uint8Array, keyPath?: UtxoKeyPath): Promise<{ scheme: string; bytes: Uint8Array }>;
}

export const DEFAULT_WALLET_ID = 'wallet-1';
export const NO_PERMIT_MESSAGE = 'The signature was not confirmed in Qarn Wallet, so nothing was signed.';

export const SCHEME_BY_NETWORK: Readonly<Record<string, SignatureScheme>> = Object.freeze({
  ethereum: 'secp256k1_recoverable',
  polygon: 'secp256k1_recoverable',
  bsc: 'secp256k1_recoverable',
  arbitrum: 'secp256k1_recoverable',
  optimism: 'secp256k1_recoverable',
  avalanche: 'secp256k1_recoverable',
  base: 'secp256k1_recoverable',
  linea: 'secp256k1_recoverable',
  tron: 'secp256k1_recoverable',
  bitcoin: 'secp256k1_ecdsa',
  litecoin: 'secp256k1_ecdsa',
  dogecoin: 'secp256k1_ecdsa',
  xrp: 'secp256k1_ecdsa',
  cosmos: 'secp256k1_ecdsa',
  thorchain: 'secp256k1_ecdsa',
  solana: 'ed25519',
  ton: 'ed25519',
  stellar: 'ed25519',
  near: 'ed25519',
  sui: 'ed25519',
  aptos: 'ed25519',
  polkadot: 'ed25519',
  cardano: 'ed25519',
});

export type WalletIdSource = string | (() => string);

export interface NativeSigner extends ChainSigner {
  proveOwnership(
    pushToken: string,
    entries: Array<{ networkId: string; address: string }>,
  ): Promise<Array<{ networkId: string; publicKey: string; signature: string }>>;
  deriveManyPublicKeys(accountIndex: number, networkIds: string[]): Promise<Array<{ networkId: string; scheme: string; publicKey: Uint8Array }>>;
}

export function hexToBytes(hex: string): Uint8Array {
  const h = hex.startsWith('0x') || hex.startsWith('0X') ? hex.slice(2) : hex;
  if (h.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(h)) throw new Error('public key is not hex');
  const out = new Uint8Array(h.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(h.slice(i * 2, i * 2 + 2), 16);
  return out;
}

function keyPathArgs(keyPath?: UtxoKeyPath): { change?: number; index?: number } {
  return keyPath ? { change: keyPath.change, index: keyPath.index } : {};
}

function rethrow(e: unknown): never {
  if (typeof e === 'object' && e !== null && (e as { kind?: unknown }).kind === 'no_permit') throw new Error(NO_PERMIT_MESSAGE);
  throw e;
}

/** The signer_* commands; the wallet is resolved at every call, never bound at creation. */
export class NativeSignerAdapter implements NativeSigner {
  constructor(private readonly walletId: WalletIdSource = DEFAULT_WALLET_ID) {}

  private wallet(): string {
    return typeof this.walletId === 'function' ? this.walletId() : this.walletId;
  }

  async getPublicKey(networkId: string, accountIndex: number, keyPath?: UtxoKeyPath) {
    const scheme = Object.hasOwn(SCHEME_BY_NETWORK, networkId) ? SCHEME_BY_NETWORK[networkId] : undefined;
    if (!scheme) throw new Error(`Unknown network: ${networkId}`);
    try {
      const a = await callCommand('signer_get_public_key', { networkId, accountIndex, walletId: this.wallet(), ...keyPathArgs(keyPath) });
      return { networkId, scheme, publicKey: hexToBytes(a.pubkey_hex) };
    } catch (e) {
      return rethrow(e);
    }
  }

  async signDigest(networkId: string, accountIndex: number, digest: Uint8Array, keyPath?: UtxoKeyPath) {
    try {
      const a = await callCommand('signer_sign_digest', {
        networkId,
        accountIndex,
        walletId: this.wallet(),
        digest: Array.from(digest),
        ...keyPathArgs(keyPath),
      });
      return { scheme: a.scheme, bytes: Uint8Array.from(a.bytes) };
    } catch (e) {
      return rethrow(e);
    }
  }

  async proveOwnership(pushToken: string, entries: Array<{ networkId: string; address: string }>) {
    try {
      const a = await callCommand('signer_prove_ownership', {
        walletId: this.wallet(),
        pushToken,
        entries: entries.map((x) => ({ network_id: x.networkId, address: x.address })),
      });
      return a.map((p) => ({ networkId: p.network_id, publicKey: p.pubkey_hex, signature: p.signature_hex }));
    } catch (e) {
      return rethrow(e);
    }
  }

  async deriveManyPublicKeys(accountIndex: number, networkIds: string[]) {
    try {
      const a = await callCommand('signer_derive_many_pubkeys', { walletId: this.wallet(), accountIndex, networkIds });
      return a.map((p) => ({ networkId: p.network_id, scheme: p.scheme, publicKey: hexToBytes(p.pubkey_hex) }));
    } catch (e) {
      return rethrow(e);
    }
  }
}
