/*
 * NEAR account ids: an implicit account is the 64 lower-case hex digits of
 * its Ed25519 public key; a named account is 2 to 64 characters of
 * lower-case letters, digits and "-", "_" separators in dot-separated parts.
 */

const NAMED_RE = /^(([a-z\d]+[-_])*[a-z\d]+\.)*([a-z\d]+[-_])*[a-z\d]+$/;
const IMPLICIT_RE = /^[0-9a-f]{64}$/;

export function isNearImplicitAccount(id: string): boolean {
  return IMPLICIT_RE.test(id);
}

export function isNearAccountId(id: unknown): id is string {
  if (typeof id !== 'string' || id.length < 2 || id.length > 64) return false;
  // An account of 40 hex digits behind "0x" is an Ethereum-style implicit account, which this wallet does not send to.
  if (/^0x/.test(id)) return false;
  return IMPLICIT_RE.test(id) || NAMED_RE.test(id);
}

export function nearImplicitAccountOf(publicKey: Uint8Array): string {
  if (publicKey.length !== 32) throw new Error('A NEAR public key is a 32-byte Ed25519 key');
  return Array.from(publicKey, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function implicitAccountKey(id: string): Uint8Array {
  const out = new Uint8Array(32);
  for (let i = 0; i < 32; i++) out[i] = parseInt(id.slice(i * 2, i * 2 + 2), 16);
  return out;
}
