import { sha256 } from '@noble/hashes/sha2.js';
import { decodeAccountId } from './strkey';

/*
 * The XDR of the one transaction shape this wallet sends: a v1 envelope with
 * a time bound, an optional text or id memo and one lumen operation (a payment, or
 * the account creation of a first transfer), and the signature base that the
 * network signs (SHA-256 of the network id, the envelope type and the
 * transaction).
 */

export interface StellarTxFields {
  passphrase: string;
  source: string;
  sequence: bigint;
  fee: number;
  operation: 'payment' | 'createAccount';
  destination: string;
  amount: bigint;
  memo: string | null;
  /** How the memo travels: text (MEMO_TEXT), or an unsigned 64-bit number (MEMO_ID) written in decimal. */
  memoType?: 'text' | 'id';
  maxTime: number;
}

const ENVELOPE_TYPE_TX = 2;
const KEY_TYPE_ED25519 = 0;
const PRECOND_TIME = 1;
const MEMO_NONE = 0;
const MEMO_TEXT = 1;
const MEMO_ID = 2;
const CREATE_ACCOUNT = 0;
const PAYMENT = 1;
const ASSET_TYPE_NATIVE = 0;

class XdrWriter {
  private parts: number[] = [];
  u32(v: number): this {
    this.parts.push((v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff);
    return this;
  }
  u64(v: bigint): this {
    return this.u32(Number((v >> 32n) & 0xffff_ffffn)).u32(Number(v & 0xffff_ffffn));
  }
  fixed(b: Uint8Array): this {
    for (const x of b) this.parts.push(x);
    return this;
  }
  varOpaque(b: Uint8Array): this {
    this.u32(b.length).fixed(b);
    while (this.parts.length % 4 !== 0) this.parts.push(0);
    return this;
  }
  bytes(): Uint8Array {
    return Uint8Array.from(this.parts);
  }
}

function key(address: string): Uint8Array {
  const k = decodeAccountId(address);
  if (!k) throw new Error(`not a Stellar account id: ${address}`);
  return k;
}

/** The XDR of the transaction itself. */
export function transactionXdr(f: StellarTxFields): Uint8Array {
  const w = new XdrWriter();
  w.u32(KEY_TYPE_ED25519).fixed(key(f.source));
  w.u32(f.fee);
  w.u64(f.sequence);
  w.u32(PRECOND_TIME).u64(0n).u64(BigInt(f.maxTime));
  if (f.memo === null) w.u32(MEMO_NONE);
  else if (f.memoType === 'id') w.u32(MEMO_ID).u64(BigInt(f.memo));
  else w.u32(MEMO_TEXT).varOpaque(new TextEncoder().encode(f.memo));
  w.u32(1); // one operation
  w.u32(0); // no operation source account
  if (f.operation === 'createAccount') {
    w.u32(CREATE_ACCOUNT).u32(KEY_TYPE_ED25519).fixed(key(f.destination)).u64(f.amount);
  } else {
    w.u32(PAYMENT).u32(KEY_TYPE_ED25519).fixed(key(f.destination)).u32(ASSET_TYPE_NATIVE).u64(f.amount);
  }
  w.u32(0); // ext v0
  return w.bytes();
}

/** The hash a transaction's signatures sign, which is also its id. */
export function transactionHash(f: StellarTxFields): Uint8Array {
  const tx = transactionXdr(f);
  const base = new Uint8Array(32 + 4 + tx.length);
  base.set(sha256(new TextEncoder().encode(f.passphrase)));
  new DataView(base.buffer).setUint32(32, ENVELOPE_TYPE_TX, false);
  base.set(tx, 36);
  return sha256(base);
}

/** The signed envelope: the transaction and one decorated signature (the key's last 4 bytes as hint). */
export function envelopeXdr(f: StellarTxFields, signature: Uint8Array): Uint8Array {
  const w = new XdrWriter();
  w.u32(ENVELOPE_TYPE_TX).fixed(transactionXdr(f));
  w.u32(1).fixed(key(f.source).slice(28, 32)).varOpaque(signature);
  return w.bytes();
}
