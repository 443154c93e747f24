import { blake2b } from '@noble/hashes/blake2.js';
import { base58 } from '@scure/base';

/*
 * The BCS encoding of Sui transfers, written by hand: programmable
 * transactions that split the amount off the gas coin (SUI) or off the
 * owner's coins of another type and transfer it, paid from the given gas
 * coins. Integers little-endian, lengths ULEB128,
 * enums a ULEB128 variant index.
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

export interface SuiCoinTransfer {
  sender: Uint8Array;
  recipient: Uint8Array;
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
 * SplitCoins of the amount off the first, TransferObjects of the split coin
 * to the recipient; gas from the separate SUI coins of `gasPayment`.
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
  w.uleb(merges ? 3 : 2); // commands
  if (merges) {
    w.uleb(3)
      .uleb(1)
      .u16(0)
      .uleb(n - 1); // Command::MergeCoins(Input(0), [Input(1) ..])
    for (let i = 1; i < n; i++) w.uleb(1).u16(i);
  }
  w.uleb(2).uleb(1).u16(0).uleb(1).uleb(1).u16(n); // Command::SplitCoins(Input(0), [Input(amount)])
  w.uleb(1)
    .uleb(1)
    .uleb(3)
    .u16(merges ? 1 : 0)
    .u16(0)
    .uleb(1)
    .u16(n + 1); // Command::TransferObjects([NestedResult(split, 0)], Input(recipient))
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
