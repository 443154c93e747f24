/*
 * The protobuf of a TRON TransferContract transaction (protocol.Transaction
 * with its raw data), encoded field by field. Field numbers follow TRON's
 * Tron.proto and balance_contract.proto.
 */

export interface TronTransferFields {
  refBlockBytes: Uint8Array;
  refBlockHash: Uint8Array;
  expiration: bigint;
  timestamp: bigint;
  owner: Uint8Array;
  to: Uint8Array;
  amount: bigint;
  /** The note (raw data field "data"), or null. */
  data: Uint8Array | null;
}

export const TRANSFER_TYPE_URL = 'type.googleapis.com/protocol.TransferContract';
export const TRIGGER_TYPE_URL = 'type.googleapis.com/protocol.TriggerSmartContract';
const CONTRACT_TYPE_TRANSFER = 1;
const CONTRACT_TYPE_TRIGGER = 31;

/** A call of a TRC-20 contract (TriggerSmartContract) with its fee limit, in sun. */
export interface TronTriggerFields {
  refBlockBytes: Uint8Array;
  refBlockHash: Uint8Array;
  expiration: bigint;
  timestamp: bigint;
  owner: Uint8Array;
  contract: Uint8Array;
  data: Uint8Array;
  feeLimit: bigint;
}

function varint(v: bigint): number[] {
  const out: number[] = [];
  let x = v;
  if (x < 0n) x += 1n << 64n;
  do {
    let b = Number(x & 0x7fn);
    x >>= 7n;
    if (x > 0n) b |= 0x80;
    out.push(b);
  } while (x > 0n);
  return out;
}

function tag(field: number, wire: number): number[] {
  return varint(BigInt((field << 3) | wire));
}

function bytesField(field: number, b: Uint8Array): number[] {
  return [...tag(field, 2), ...varint(BigInt(b.length)), ...b];
}

function intField(field: number, v: bigint): number[] {
  return v === 0n ? [] : [...tag(field, 0), ...varint(v)];
}

/** The raw data's bytes, whose SHA-256 is the transaction id. */
export function encodeTransferRaw(f: TronTransferFields): Uint8Array {
  const transfer = [...bytesField(1, f.owner), ...bytesField(2, f.to), ...intField(3, f.amount)];
  const any = [...bytesField(1, new TextEncoder().encode(TRANSFER_TYPE_URL)), ...bytesField(2, Uint8Array.from(transfer))];
  const contract = [...intField(1, BigInt(CONTRACT_TYPE_TRANSFER)), ...bytesField(2, Uint8Array.from(any))];
  return Uint8Array.from([
    ...bytesField(1, f.refBlockBytes),
    ...bytesField(4, f.refBlockHash),
    ...intField(8, f.expiration),
    ...(f.data && f.data.length > 0 ? bytesField(10, f.data) : []),
    ...bytesField(11, Uint8Array.from(contract)),
    ...intField(14, f.timestamp),
  ]);
}

/** The raw data of a contract call (smart_contract.proto's TriggerSmartContract; fee_limit is raw data field 18). */
export function encodeTriggerRaw(f: TronTriggerFields): Uint8Array {
  const trigger = [...bytesField(1, f.owner), ...bytesField(2, f.contract), ...bytesField(4, f.data)];
  const any = [...bytesField(1, new TextEncoder().encode(TRIGGER_TYPE_URL)), ...bytesField(2, Uint8Array.from(trigger))];
  const contract = [...intField(1, BigInt(CONTRACT_TYPE_TRIGGER)), ...bytesField(2, Uint8Array.from(any))];
  return Uint8Array.from([
    ...bytesField(1, f.refBlockBytes),
    ...bytesField(4, f.refBlockHash),
    ...intField(8, f.expiration),
    ...bytesField(11, Uint8Array.from(contract)),
    ...intField(14, f.timestamp),
    ...intField(18, f.feeLimit),
  ]);
}

/** The signed transaction: raw data and signatures. */
export function encodeTransaction(raw: Uint8Array, signatures: readonly Uint8Array[]): Uint8Array {
  return Uint8Array.from([...bytesField(1, raw), ...signatures.flatMap((s) => bytesField(2, s))]);
}
