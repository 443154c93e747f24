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
const CONTRACT_TYPE_TRANSFER = 1;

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

/** The signed transaction: raw data and signatures. */
export function encodeTransaction(raw: Uint8Array, signatures: readonly Uint8Array[]): Uint8Array {
  return Uint8Array.from([...bytesField(1, raw), ...signatures.flatMap((s) => bytesField(2, s))]);
}
