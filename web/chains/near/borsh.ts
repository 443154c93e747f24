import { base58 } from '@scure/base';

/*
 * The borsh encoding of a NEAR transaction with transfer actions, written by
 * hand: strings as a u32 length and UTF-8 bytes, integers little-endian,
 * enums as a one-byte variant index.
 */

class Borsh {
  private readonly out: number[] = [];

  u8(v: number): this {
    this.out.push(v & 0xff);
    return this;
  }

  uint(v: bigint, bytes: number): this {
    if (v < 0n || v >= 1n << BigInt(bytes * 8)) throw new Error(`value does not fit ${bytes * 8} bits`);
    let n = v;
    for (let i = 0; i < bytes; i++) {
      this.out.push(Number(n & 0xffn));
      n >>= 8n;
    }
    return this;
  }

  raw(b: Uint8Array): this {
    for (const x of b) this.out.push(x);
    return this;
  }

  string(s: string): this {
    const b = new TextEncoder().encode(s);
    return this.uint(BigInt(b.length), 4).raw(b);
  }

  finish(): Uint8Array {
    return Uint8Array.from(this.out);
  }
}

export interface NearTransferTx {
  signerId: string;
  /** The signer's 32-byte Ed25519 public key. */
  publicKey: Uint8Array;
  nonce: bigint;
  receiverId: string;
  /** A recent block hash (base58) that dates the transaction. */
  blockHash: string;
  /** yoctoNEAR. */
  deposit: bigint;
}

const KEY_TYPE_ED25519 = 0;
const ACTION_TRANSFER = 3;

export function encodeNearTransfer(tx: NearTransferTx): Uint8Array {
  const hash = base58.decode(tx.blockHash);
  if (hash.length !== 32) throw new Error('a NEAR block hash is 32 bytes');
  if (tx.publicKey.length !== 32) throw new Error('a NEAR Ed25519 key is 32 bytes');
  return new Borsh()
    .string(tx.signerId)
    .u8(KEY_TYPE_ED25519)
    .raw(tx.publicKey)
    .uint(tx.nonce, 8)
    .string(tx.receiverId)
    .raw(hash)
    .uint(1n, 4)
    .u8(ACTION_TRANSFER)
    .uint(tx.deposit, 16)
    .finish();
}

/** A signed transaction: the transaction, then the signature as {key type, 64 bytes}. */
export function encodeNearSigned(tx: Uint8Array, signature: Uint8Array): Uint8Array {
  return new Borsh().raw(tx).u8(KEY_TYPE_ED25519).raw(signature).finish();
}
