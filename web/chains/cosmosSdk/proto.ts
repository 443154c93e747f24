/*
 * The protobuf messages every Cosmos SDK chain signs (Any, Coin, TxBody,
 * AuthInfo with one secp256k1 signer in the direct mode, SignDoc, TxRaw),
 * written by hand so that the page needs no protobuf runtime. Fields follow
 * proto3: a field at its default value (0, "", empty bytes, no items) is left
 * out. Chains add their own messages with `protoWriter`.
 */

export class Writer {
  private readonly parts: number[] = [];

  private varint(v: bigint): void {
    let n = v;
    while (n > 0x7fn) {
      this.parts.push(Number(n & 0x7fn) | 0x80);
      n >>= 7n;
    }
    this.parts.push(Number(n));
  }

  private tag(field: number, wire: number): void {
    this.varint(BigInt((field << 3) | wire));
  }

  uint(field: number, v: bigint | number): this {
    const n = BigInt(v);
    if (n < 0n) throw new Error('protobuf unsigned field below zero');
    if (n === 0n) return this;
    this.tag(field, 0);
    this.varint(n);
    return this;
  }

  bool(field: number, v: boolean): this {
    return v ? this.uint(field, 1) : this;
  }

  bytes(field: number, v: Uint8Array): this {
    if (v.length === 0) return this;
    this.tag(field, 2);
    this.varint(BigInt(v.length));
    for (const b of v) this.parts.push(b);
    return this;
  }

  /** An embedded message is written even when empty (it is present). */
  message(field: number, v: Uint8Array): this {
    this.tag(field, 2);
    this.varint(BigInt(v.length));
    for (const b of v) this.parts.push(b);
    return this;
  }

  string(field: number, v: string): this {
    return this.bytes(field, new TextEncoder().encode(v));
  }

  finish(): Uint8Array {
    return Uint8Array.from(this.parts);
  }
}

export const protoWriter = (): Writer => new Writer();
const w = protoWriter;

export interface Coin {
  denom: string;
  amount: string;
}

export const SECP256K1_PUBKEY_TYPE_URL = '/cosmos.crypto.secp256k1.PubKey';
export const SIGN_MODE_DIRECT = 1;

export function encodeAny(typeUrl: string, value: Uint8Array): Uint8Array {
  return w().string(1, typeUrl).bytes(2, value).finish();
}

export function encodeCoin(c: Coin): Uint8Array {
  return w().string(1, c.denom).string(2, c.amount).finish();
}

export function encodeTxBody(messages: Uint8Array[], memo: string): Uint8Array {
  const m = w();
  for (const msg of messages) m.message(1, msg);
  return m.string(2, memo).finish();
}

export function encodeAuthInfo(pubkey: Uint8Array, sequence: bigint, gasLimit: bigint, fee: Coin[] = []): Uint8Array {
  const pk = encodeAny(SECP256K1_PUBKEY_TYPE_URL, w().bytes(1, pubkey).finish());
  const modeInfo = w().message(1, w().uint(1, SIGN_MODE_DIRECT).finish()).finish();
  const signerInfo = w().message(1, pk).message(2, modeInfo).uint(3, sequence).finish();
  const feeMsg = w();
  for (const c of fee) feeMsg.message(1, encodeCoin(c));
  feeMsg.uint(2, gasLimit);
  return w().message(1, signerInfo).message(2, feeMsg.finish()).finish();
}

export function encodeSignDoc(bodyBytes: Uint8Array, authInfoBytes: Uint8Array, chainId: string, accountNumber: bigint): Uint8Array {
  return w().bytes(1, bodyBytes).bytes(2, authInfoBytes).string(3, chainId).uint(4, accountNumber).finish();
}

export function encodeTxRaw(bodyBytes: Uint8Array, authInfoBytes: Uint8Array, signatures: Uint8Array[]): Uint8Array {
  const m = w().bytes(1, bodyBytes).bytes(2, authInfoBytes);
  for (const s of signatures) m.message(3, s);
  return m.finish();
}
