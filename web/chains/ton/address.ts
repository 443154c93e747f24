import { Address } from '@ton/core';

/*
 * TON addresses come in two spellings: raw ("<workchain>:<64 hex digits>")
 * and user-friendly (48 characters of base64 or base64url with a flag byte
 * and a checksum). Only the basechain (0) and the masterchain (-1) are read.
 */

const RAW_RE = /^(-1|0):([0-9a-fA-F]{64})$/;

export interface ParsedTonAddress {
  address: Address;
  /** The bounceable flag of a user-friendly address; null for the raw spelling. */
  bounceable: boolean | null;
  testOnly: boolean;
}

export function parseTonAddress(text: unknown): ParsedTonAddress | null {
  if (typeof text !== 'string') return null;
  const s = text.trim();
  const raw = RAW_RE.exec(s);
  if (raw) return { address: new Address(Number(raw[1]), Buffer.from(raw[2] ?? '', 'hex')), bounceable: null, testOnly: false };
  if (!Address.isFriendly(s)) return null;
  try {
    const f = Address.parseFriendly(s);
    if (f.address.workChain !== 0 && f.address.workChain !== -1) return null;
    return { address: f.address, bounceable: f.isBounceable, testOnly: f.isTestOnly };
  } catch {
    return null;
  }
}

/** The address in raw form (workchain, a colon and 64 hex digits), lower case; null when it does not read. */
export function tonRawAddress(text: unknown): string | null {
  const p = parseTonAddress(text);
  return p ? rawOf(p.address) : null;
}

export function rawOf(address: Address): string {
  return `${address.workChain}:${address.hash.toString('hex')}`;
}

/** Both texts read as TON addresses and name the same account. */
export function sameTonAddress(a: unknown, b: unknown): boolean {
  const x = tonRawAddress(a);
  return x !== null && x === tonRawAddress(b);
}
