import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';

/*
 * Request signatures of the relay (docs/relay-protocol.md). Every request
 * carries a timestamp, a random nonce and the SHA-256 of its body, and a
 * signature over those with the method and the path: Ed25519 with the
 * installation key once the installation is enrolled, else HMAC-SHA256 with
 * the build's shared key.
 */

export const SIGNATURE_VERSION = 'QARN-RELAY-1';
/** How far a request's timestamp may lie from the relay's clock; nonces are kept as long. */
export const REPLAY_WINDOW_MS = 5 * 60 * 1000;
export const ENROL_SERVICE = 'installation';
export const ENROL_PATH = '/enroll';

/**
 * A request signer. The Ed25519 one signs through `sign` (made in
 * installationKey.ts), so that the curve's code loads with the installation's
 * credential and not with every page that sends relay requests.
 */
export type RequestSigner = { scheme: 'ed25519'; installation: string; sign(message: Uint8Array): Uint8Array } | { scheme: 'hmac-sha256'; key: Uint8Array };

export interface SignedParts {
  method: string;
  /** Path and query as sent, e.g. "/v1/0x/swap/allowance-holder/quote?x=1". */
  path: string;
  timestamp: number;
  nonce: string;
  /** SHA-256 of the body bytes in lower-case hex (of no bytes for no body). */
  digest: string;
  installation: string | null;
}

export function bodyDigest(body: string | Uint8Array | null | undefined): string {
  const bytes = body === null || body === undefined ? new Uint8Array() : typeof body === 'string' ? utf8ToBytes(body) : body;
  return bytesToHex(sha256(bytes));
}

export function canonicalText(p: SignedParts): string {
  return [SIGNATURE_VERSION, p.method.toUpperCase(), p.path, String(p.timestamp), p.nonce, p.digest, p.installation ?? '-'].join('\n');
}

export function newNonce(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  return bytesToHex(random(16));
}

/** The signature header value for one request. */
export function signatureValue(signer: RequestSigner, parts: SignedParts): string {
  const msg = utf8ToBytes(canonicalText(parts));
  if (signer.scheme === 'ed25519') return `ed25519=${bytesToHex(signer.sign(msg))}`;
  return `hmac-sha256=${bytesToHex(hmac(sha256, signer.key, msg))}`;
}

/** The relay's request headers for `parts`, signed by `signer`. */
export function signatureHeaders(signer: RequestSigner, parts: Omit<SignedParts, 'installation'>): Record<string, string> {
  const installation = signer.scheme === 'ed25519' ? signer.installation : null;
  const h: Record<string, string> = {
    'x-qarn-timestamp': String(parts.timestamp),
    'x-qarn-nonce': parts.nonce,
    'x-qarn-content-sha256': parts.digest,
    'x-qarn-signature': signatureValue(signer, { ...parts, installation }),
  };
  if (installation !== null) h['x-qarn-installation'] = installation;
  return h;
}

/** The shared-key signer, when the build has a well-formed key (64 hex digits). */
export function legacySigner(hexKey: string): RequestSigner | null {
  if (!/^[0-9a-fA-F]{64}$/.test(hexKey)) return null;
  return { scheme: 'hmac-sha256', key: hexToBytes(hexKey.toLowerCase()) };
}
