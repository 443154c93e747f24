// Types of the parts of the fake relay that the page's unit tests use.
export const REPLAY_WINDOW_MS: number;
export const SIGNATURE_VERSION: string;
export const TEST_CA: string;
export function loadFixtures(): Record<string, unknown>;
export function canonicalText(p: {
  method: string;
  path: string;
  timestamp: string | number;
  nonce: string;
  digest: string;
  installation: string | null;
}): string;
export interface SignatureCheck {
  ok: boolean;
  scheme: 'ed25519' | 'hmac-sha256' | null;
  installation: string | null;
  reason: string | null;
}
export function checkSignature(
  relay: { now(): number; enrolled: Map<string, number>; seenNonces: Map<string, number> },
  req: { method: string; headers: Record<string, string | undefined> },
  url: URL,
  text: string,
  hmacKey: string,
): SignatureCheck;
export function startFakeRelay(options?: {
  bases?: string[];
  hosts?: Record<string, string>;
  hmacKey?: string;
  now?: () => number;
}): Promise<unknown>;
