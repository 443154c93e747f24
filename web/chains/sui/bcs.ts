import { blake2b } from '@noble/hashes/blake2.js';
import { hexToBytes } from '@noble/hashes/utils.js';
import { base58 } from '@scure/base';

/*
 * The BCS encoding of Sui transfers, written by hand: programmable
 * transactions that split the amount off the gas coin (SUI) and transfer
 * it, or that hand the owner's coins of another type to a Move call typed
 * with that coin type, paid from the given gas coins. Integers
 * little-endian, lengths ULEB128, enums a ULEB128 variant index.
 */

class Bcs {
  private readonly out: number[] = [];

  uleb(v: number): this {
    let n = v >>> 0;
    while (n >= 0x80) {
      this.out.push((n & 0x7f) | 0x80);
      n >>>= 7;
    }
    this.out.push(n);
    return this;
  }

  u16(v: number): this {
    this.out.push(v & 0xff, (v >> 8) & 0xff);
    return this;
  }

  u64(v: bigint): this {
    if (v < 0n || v >= 1n << 64n) throw new Error('value does not fit 64 bits');
    let n = v;
    for (let i = 0; i < 8; i++) {
      this.out.push(Number(n & 0xffn));
      n >>= 8n;
    }
    return this;
  }

  fixed(b: Uint8Array): this {
    for (const x of b) this.out.push(x);
    return this;
  }

  bytes(b: Uint8Array): this {
    return this.uleb(b.length).fixed(b);
  }

  /** An ASCII string (a Move identifier). */
  string(s: string): this {
    return this.bytes(new TextEncoder().encode(s));
  }

  finish(): Uint8Array {
    return Uint8Array.from(this.out);
  }
}

export interface SuiObjectRef {
  objectId: Uint8Array;
  version: bigint;
  /** base58 of the 32-byte object digest. */
  digest: string;
}

export interface SuiTransfer {
  sender: Uint8Array;
  recipient: Uint8Array;
  /** MIST. */
  amount: bigint;
  gasPayment: SuiObjectRef[];
  gasPrice: bigint;
  gasBudget: bigint;
}

/** A Move type as a transaction names it (TypeTag): a primitive, a vector or a struct. */
export type SuiTypeTag = SuiPrimitiveType | { vector: SuiTypeTag } | { struct: SuiStructTag };
export type SuiPrimitiveType = 'bool' | 'u8' | 'u16' | 'u32' | 'u64' | 'u128' | 'u256' | 'address' | 'signer';

/** A struct type `address::module::Name<T, ..>`: the package address (32 bytes), the module and the struct name, the type parameters. */
export interface SuiStructTag {
  address: Uint8Array;
  module: string;
  name: string;
  typeParams: SuiTypeTag[];
}

/** TypeTag variant indexes, in the enum's order on the chain. */
const PRIMITIVE_TAG: Record<SuiPrimitiveType, number> = { bool: 0, u8: 1, u64: 2, u128: 3, address: 4, signer: 5, u16: 8, u32: 9, u256: 10 };
const VECTOR_TAG = 6;
const STRUCT_TAG = 7;

/** The deepest nesting of type parameters read; deeper texts are refused rather than recursed into. */
const MAX_TYPE_DEPTH = 16;

const MOVE_IDENTIFIER = /^(?:[A-Za-z][A-Za-z0-9_]*|_[A-Za-z0-9_]+)$/;

/** Reads a Move type text left to right; every method answers null at the first thing that is not the grammar. */
class TypeReader {
  private at = 0;

  constructor(private readonly text: string) {}

  private skipSpaces(): void {
    while (this.text[this.at] === ' ') this.at++;
  }

  private take(token: string): boolean {
    this.skipSpaces();
    if (!this.text.startsWith(token, this.at)) return false;
    this.at += token.length;
    return true;
  }

  /** The next word: an address `0x…` or an identifier-like run. */
  private word(): string | null {
    this.skipSpaces();
    const m = /0x[0-9a-fA-F]+|[A-Za-z0-9_]+/y;
    m.lastIndex = this.at;
    const found = m.exec(this.text);
    if (!found) return null;
    this.at += found[0].length;
    return found[0];
  }

  atEnd(): boolean {
    this.skipSpaces();
    return this.at === this.text.length;
  }

  typeTag(depth: number): SuiTypeTag | null {
    if (depth > MAX_TYPE_DEPTH) return null;
    const start = this.at;
    const w = this.word();
    if (w === null) return null;
    if (Object.hasOwn(PRIMITIVE_TAG, w)) return w as SuiPrimitiveType;
    if (w === 'vector') {
      if (!this.take('<')) return null;
      const of = this.typeTag(depth + 1);
      return of !== null && this.take('>') ? { vector: of } : null;
    }
    this.at = start;
    const struct = this.structTag(depth);
    return struct ? { struct } : null;
  }

  structTag(depth: number): SuiStructTag | null {
    if (depth > MAX_TYPE_DEPTH) return null;
    const address = this.word();
    if (address === null || !/^0x[0-9a-fA-F]{1,64}$/.test(address) || !this.take('::')) return null;
    const module = this.word();
    if (module === null || !MOVE_IDENTIFIER.test(module) || !this.take('::')) return null;
    const name = this.word();
    if (name === null || !MOVE_IDENTIFIER.test(name)) return null;
    const typeParams: SuiTypeTag[] = [];
    if (this.take('<')) {
      do {
        const p = this.typeTag(depth + 1);
        if (p === null) return null;
        typeParams.push(p);
      } while (this.take(','));
      if (!this.take('>')) return null;
    }
    return { address: hexToBytes(address.slice(2).padStart(64, '0')), module, name, typeParams };
  }
}

/**
 * The struct tag of a coin type text (`0x2::sui::SUI`, `0x…::pool::LP<0x2::sui::SUI, 0x…::usdc::USDC>`):
 * a package address of 1 to 64 hex digits, Move identifiers, type parameters
 * that are primitives, vectors or structs, spaces allowed between the parts.
 * Null for any other text.
 */
export function parseSuiStructTag(text: string): SuiStructTag | null {
  const r = new TypeReader(text);
  const tag = r.structTag(0);
  return tag !== null && r.atEnd() ? tag : null;
}

function typeTag(w: Bcs, t: SuiTypeTag): Bcs {
  if (typeof t === 'string') return w.uleb(PRIMITIVE_TAG[t]);
  if ('vector' in t) return typeTag(w.uleb(VECTOR_TAG), t.vector);
  return structTag(w.uleb(STRUCT_TAG), t.struct);
}

function structTag(w: Bcs, t: SuiStructTag): Bcs {
  if (t.address.length !== 32) throw new Error('a Move package address is 32 bytes');
  w.fixed(t.address).string(t.module).string(t.name).uleb(t.typeParams.length);
  for (const p of t.typeParams) typeTag(w, p);
  return w;
}

/** The Sui framework's package, 0x2. */
const SUI_FRAMEWORK = Uint8Array.from({ length: 32 }, (_, i) => (i === 31 ? 2 : 0));

export interface SuiCoinTransfer {
  sender: Uint8Array;
  recipient: Uint8Array;
  /** The coin type sent: the type argument of the call that moves the amount. */
  coinType: SuiStructTag;
  /** Base units of the coin type. */
  amount: bigint;
  /** The owner's coins of the type sent: the first receives the others' merge and gives the amount. */
  coins: SuiObjectRef[];
  gasPayment: SuiObjectRef[];
  gasPrice: bigint;
  gasBudget: bigint;
}

function u64Bytes(v: bigint): Uint8Array {
  return new Bcs().u64(v).finish();
}

function objectRef(w: Bcs, c: SuiObjectRef): Bcs {
  const digest = base58.decode(c.digest);
  if (c.objectId.length !== 32 || digest.length !== 32) throw new Error('a Sui object reference holds a 32-byte id and digest');
  return w.fixed(c.objectId).u64(c.version).bytes(digest);
}

/** The sender, the gas data and no expiration, which close every TransactionData::V1. */
function finishTransaction(w: Bcs, t: { sender: Uint8Array; gasPayment: SuiObjectRef[]; gasPrice: bigint; gasBudget: bigint }): Uint8Array {
  w.fixed(t.sender).uleb(t.gasPayment.length);
  for (const c of t.gasPayment) objectRef(w, c);
  return w
    .fixed(t.sender)
    .u64(t.gasPrice)
    .u64(t.gasBudget)
    .uleb(0) // TransactionExpiration::None
    .finish();
}

/** TransactionData::V1 of SplitCoins(GasCoin, [amount]) then TransferObjects([result], recipient), with no expiration. */
export function encodeSuiTransfer(t: SuiTransfer): Uint8Array {
  if (t.sender.length !== 32 || t.recipient.length !== 32) throw new Error('a Sui address is 32 bytes');
  const w = new Bcs()
    .uleb(0) // TransactionData::V1
    .uleb(0) // TransactionKind::ProgrammableTransaction
    .uleb(2) // inputs
    .uleb(0) // CallArg::Pure
    .bytes(u64Bytes(t.amount))
    .uleb(0)
    .bytes(t.recipient)
    .uleb(2) // commands
    .uleb(2) // Command::SplitCoins
    .uleb(0) // Argument::GasCoin
    .uleb(1)
    .uleb(1) // Argument::Input
    .u16(0)
    .uleb(1) // Command::TransferObjects
    .uleb(1)
    .uleb(3) // Argument::NestedResult
    .u16(0)
    .u16(0)
    .uleb(1)
    .u16(1);
  return finishTransaction(w, t);
}

/**
 * TransactionData::V1 moving a coin type other than SUI: the owner's coins
 * as inputs, MergeCoins of the others into the first when there are several,
 * then MoveCall 0x2::pay::split_and_transfer<T>(&mut Coin<T>, amount,
 * recipient) on the first; gas from the separate SUI coins of `gasPayment`.
 *
 * SplitCoins, MergeCoins and TransferObjects carry no type, so coins of
 * another type handed in place of the ones listed would move unnoticed. The
 * call's type argument T makes the chain check that the first coin is a
 * Coin<T>, and merging coins of different types fails, so a transaction
 * given any other coin moves nothing.
 */
export function encodeSuiCoinTransfer(t: SuiCoinTransfer): Uint8Array {
  if (t.sender.length !== 32 || t.recipient.length !== 32) throw new Error('a Sui address is 32 bytes');
  const n = t.coins.length;
  if (n < 1 || n + 2 > 0xffff) throw new Error('a Sui coin transfer moves 1 to 65533 coins');
  const w = new Bcs()
    .uleb(0) // TransactionData::V1
    .uleb(0) // TransactionKind::ProgrammableTransaction
    .uleb(n + 2); // inputs: the coins, the amount, the recipient
  for (const c of t.coins) objectRef(w.uleb(1).uleb(0), c); // CallArg::Object(ObjectArg::ImmOrOwnedObject)
  w.uleb(0).bytes(u64Bytes(t.amount)).uleb(0).bytes(t.recipient);
  const merges = n > 1;
  w.uleb(merges ? 2 : 1); // commands
  if (merges) {
    w.uleb(3)
      .uleb(1)
      .u16(0)
      .uleb(n - 1); // Command::MergeCoins(Input(0), [Input(1) ..])
    for (let i = 1; i < n; i++) w.uleb(1).u16(i);
  }
  w.uleb(0).fixed(SUI_FRAMEWORK).string('pay').string('split_and_transfer'); // Command::MoveCall
  structTag(w.uleb(1).uleb(STRUCT_TAG), t.coinType); // type arguments: [T]
  w.uleb(3); // arguments: Input(0) the coin, Input(n) the amount, Input(n + 1) the recipient
  for (const input of [0, n, n + 1]) w.uleb(1).u16(input);
  return finishTransaction(w, t);
}

/** What the key signs: BLAKE2b-256 of the transaction intent (scope 0, version 0, app 0) and the bytes. */
export function suiSigningDigest(txBytes: Uint8Array): Uint8Array {
  return blake2b(Uint8Array.from([0, 0, 0, ...txBytes]), { dkLen: 32 });
}

/** The transaction digest that names it on chain. */
export function suiTxDigest(txBytes: Uint8Array): string {
  return base58.encode(blake2b(Uint8Array.from([...new TextEncoder().encode('TransactionData::'), ...txBytes]), { dkLen: 32 }));
}

/** The serialized signature: the Ed25519 flag, the signature and the public key. */
export function suiSerializedSignature(signature: Uint8Array, publicKey: Uint8Array): Uint8Array {
  return Uint8Array.from([0, ...signature, ...publicKey]);
}

/** The address of an Ed25519 key: BLAKE2b-256 of the scheme flag 0 and the key. */
export function suiAddressBytes(publicKey: Uint8Array): Uint8Array {
  if (publicKey.length !== 32) throw new Error('A Sui public key is a 32-byte Ed25519 key');
  return blake2b(Uint8Array.from([0, ...publicKey]), { dkLen: 32 });
}
