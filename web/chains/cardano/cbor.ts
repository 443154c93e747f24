/*
 * The CBOR this family writes: unsigned integers, byte strings, arrays, maps
 * with integer keys, tags and the simple values true and null, each in its
 * shortest form (as the ledger's canonical encoding has them).
 */

export type Cbor = bigint | number | Uint8Array | Cbor[] | CborMap | CborTag | boolean | null;
export class CborMap {
  constructor(readonly entries: Array<[number, Cbor]>) {}
}
export class CborTag {
  constructor(
    readonly tag: number,
    readonly value: Cbor,
  ) {}
}

function head(major: number, n: bigint, out: number[]): void {
  const m = major << 5;
  if (n < 24n) out.push(m | Number(n));
  else if (n < 0x100n) out.push(m | 24, Number(n));
  else if (n < 0x1_0000n) out.push(m | 25, Number(n >> 8n), Number(n & 0xffn));
  else if (n < 0x1_0000_0000n) out.push(m | 26, ...[24n, 16n, 8n, 0n].map((s) => Number((n >> s) & 0xffn)));
  else out.push(m | 27, ...[56n, 48n, 40n, 32n, 24n, 16n, 8n, 0n].map((s) => Number((n >> s) & 0xffn)));
}

function write(v: Cbor, out: number[]): void {
  if (v === null) out.push(0xf6);
  else if (v === true) out.push(0xf5);
  else if (v === false) out.push(0xf4);
  else if (typeof v === 'number' || typeof v === 'bigint') {
    const n = BigInt(v);
    if (n < 0n) throw new Error('negative integers are not written here');
    head(0, n, out);
  } else if (v instanceof Uint8Array) {
    head(2, BigInt(v.length), out);
    for (const b of v) out.push(b);
  } else if (Array.isArray(v)) {
    head(4, BigInt(v.length), out);
    for (const x of v) write(x, out);
  } else if (v instanceof CborMap) {
    head(5, BigInt(v.entries.length), out);
    for (const [k, x] of v.entries) {
      write(k, out);
      write(x, out);
    }
  } else {
    head(6, BigInt(v.tag), out);
    write(v.value, out);
  }
}

export function encodeCbor(v: Cbor): Uint8Array {
  const out: number[] = [];
  write(v, out);
  return Uint8Array.from(out);
}
