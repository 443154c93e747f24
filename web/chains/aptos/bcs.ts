import { sha3_256 } from '@noble/hashes/sha3.js';

/*
 * The BCS encoding of an Aptos entry-function transaction, written by hand:
 * integers little-endian, lengths as ULEB128, addresses as 32 raw bytes,
 * enums as a ULEB128 variant index.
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

  u8(v: number): this {
    this.out.push(v & 0xff);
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

  string(s: string): this {
    return this.bytes(new TextEncoder().encode(s));
  }

  finish(): Uint8Array {
    return Uint8Array.from(this.out);
  }
}

export interface AptosTransfer {
  sender: Uint8Array;
  sequenceNumber: bigint;
  recipient: Uint8Array;
  /** Octas. */
  amount: bigint;
  maxGasAmount: bigint;
  gasUnitPrice: bigint;
  expirationSecs: bigint;
  chainId: number;
}

const ONE = new Uint8Array(32);
ONE[31] = 1;
const PAYLOAD_ENTRY_FUNCTION = 2;
const AUTHENTICATOR_ED25519 = 0;

/** A Move struct type tag with no type arguments, such as 0x1::fungible_asset::Metadata. */
export interface AptosStructTag {
  address: Uint8Array;
  module: string;
  name: string;
}

interface EntryCall {
  module: string;
  fn: string;
  typeArgs: readonly AptosStructTag[];
  /** Each argument already BCS-encoded. */
  args: readonly Uint8Array[];
}

const TYPE_TAG_STRUCT = 7;

function encodeEntryTransaction(t: Omit<AptosTransfer, 'recipient' | 'amount'>, call: EntryCall): Uint8Array {
  if (t.sender.length !== 32) throw new Error('an Aptos address is 32 bytes');
  const w = new Bcs()
    .fixed(t.sender)
    .u64(t.sequenceNumber)
    .uleb(PAYLOAD_ENTRY_FUNCTION)
    .fixed(ONE)
    .string(call.module)
    .string(call.fn)
    .uleb(call.typeArgs.length);
  for (const tag of call.typeArgs) {
    if (tag.address.length !== 32) throw new Error('an Aptos address is 32 bytes');
    w.uleb(TYPE_TAG_STRUCT).fixed(tag.address).string(tag.module).string(tag.name).uleb(0);
  }
  w.uleb(call.args.length);
  for (const a of call.args) w.bytes(a);
  return w.u64(t.maxGasAmount).u64(t.gasUnitPrice).u64(t.expirationSecs).u8(t.chainId).finish();
}

/** RawTransaction calling 0x1::aptos_account::transfer(recipient, amount), which creates a missing recipient account. */
export function encodeAptosTransfer(t: AptosTransfer): Uint8Array {
  if (t.recipient.length !== 32) throw new Error('an Aptos address is 32 bytes');
  return encodeEntryTransaction(t, { module: 'aptos_account', fn: 'transfer', typeArgs: [], args: [t.recipient, new Bcs().u64(t.amount).finish()] });
}

const METADATA_TAG: AptosStructTag = { address: ONE, module: 'fungible_asset', name: 'Metadata' };

/**
 * RawTransaction calling 0x1::primary_fungible_store::transfer<0x1::fungible_asset::Metadata>(metadata, recipient, amount):
 * moves a fungible asset between primary stores, creating the recipient's store when missing.
 */
export function encodeAptosFaTransfer(t: AptosTransfer & { metadata: Uint8Array }): Uint8Array {
  if (t.recipient.length !== 32 || t.metadata.length !== 32) throw new Error('an Aptos address is 32 bytes');
  return encodeEntryTransaction(t, {
    module: 'primary_fungible_store',
    fn: 'transfer',
    typeArgs: [METADATA_TAG],
    args: [t.metadata, t.recipient, new Bcs().u64(t.amount).finish()],
  });
}

const RAW_TX_PREFIX = sha3_256(new TextEncoder().encode('APTOS::RawTransaction'));
const TX_PREFIX = sha3_256(new TextEncoder().encode('APTOS::Transaction'));

/** What the key signs: the RawTransaction domain prefix, then the transaction. */
export function aptosSigningMessage(raw: Uint8Array): Uint8Array {
  return Uint8Array.from([...RAW_TX_PREFIX, ...raw]);
}

/** SignedTransaction with a single Ed25519 authenticator. */
export function encodeAptosSigned(raw: Uint8Array, publicKey: Uint8Array, signature: Uint8Array): Uint8Array {
  return new Bcs().fixed(raw).uleb(AUTHENTICATOR_ED25519).bytes(publicKey).bytes(signature).finish();
}

/** The transaction hash of a signed user transaction. */
export function aptosTxHash(signed: Uint8Array): string {
  const h = sha3_256(Uint8Array.from([...TX_PREFIX, 0, ...signed]));
  return `0x${Array.from(h, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/** The account address of a single Ed25519 key: SHA3-256 of the key and the scheme byte 0. */
export function aptosAddressBytes(publicKey: Uint8Array): Uint8Array {
  if (publicKey.length !== 32) throw new Error('An Aptos public key is a 32-byte Ed25519 key');
  return sha3_256(Uint8Array.from([...publicKey, 0]));
}
