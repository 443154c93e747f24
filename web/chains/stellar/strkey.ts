import { base32nopad } from '@scure/base';

/*
 * Stellar's StrKey form of an Ed25519 account id ("G…"): base32 of the
 * version byte (6 << 3), the 32-byte key and a CRC16-XModem checksum stored
 * little-endian.
 */

const ACCOUNT_VERSION = 6 << 3;

function crc16xmodem(bytes: Uint8Array): number {
  let crc = 0;
  for (const b of bytes) {
    crc ^= b << 8;
    for (let i = 0; i < 8; i++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

export function encodeAccountId(publicKey: Uint8Array): string {
  if (publicKey.length !== 32) throw new Error('an account id is a 32-byte Ed25519 key');
  const data = new Uint8Array(35);
  data[0] = ACCOUNT_VERSION;
  data.set(publicKey, 1);
  const crc = crc16xmodem(data.subarray(0, 33));
  data[33] = crc & 0xff;
  data[34] = crc >> 8;
  return base32nopad.encode(data);
}

/** The 32-byte key of a "G…" account id, or null when the text is not one. */
export function decodeAccountId(text: string): Uint8Array | null {
  if (typeof text !== 'string' || text.length !== 56 || !/^G[A-Z2-7]{55}$/.test(text)) return null;
  let data: Uint8Array;
  try {
    data = base32nopad.decode(text);
  } catch {
    return null;
  }
  if (data.length !== 35 || data[0] !== ACCOUNT_VERSION) return null;
  const crc = crc16xmodem(data.subarray(0, 33));
  if (data[33] !== (crc & 0xff) || data[34] !== crc >> 8) return null;
  // The last base32 character carries a bit beyond the data: a canonical id has it clear.
  if (encodeAccountId(data.slice(1, 33)) !== text) return null;
  return data.slice(1, 33);
}
