import { z } from '../core/zod';
import { isEvmNetwork } from '../chains/registry';
import { isProxyAvailable, proxyFetch, relayUnavailableReason } from '../relay/relayClient';
import { sponsorOffReason } from './sponsorPolicy';

/*
 * The sponsor's list of tokens that accept permit signatures (EIP-2612 on
 * the EVM networks), and of tokens without one that it moves after an
 * approval of its contract, read from the relay's sponsor service and kept
 * for a while. EVM contract addresses compare without regard to case, as the
 * checksum is only a spelling; other networks' addresses (base58, for
 * example) are case-sensitive and compare exactly.
 */

export const SPONSOR_TOKENS_TTL_MS = 10 * 60_000;

const sponsorTokenSchema = z.object({
  network: z.string().min(1),
  address: z.string().min(1),
  /** The contract that spends the permit (or the approval) and pays the gas. */
  spender: z.string().min(1).optional(),
  /** True for a token without permit signatures that the sponsor moves after an approval of its contract. */
  approval: z.boolean().optional(),
});
const sponsorTokensSchema = z.object({ tokens: z.array(sponsorTokenSchema).max(5000) });

export type SponsorToken = z.infer<typeof sponsorTokenSchema>;

interface Cache {
  tokens: readonly SponsorToken[];
  fetchedAt: number;
}

let cache: Cache | null = null;
let loading: Promise<readonly SponsorToken[]> | null = null;

function sameAddress(network: string, a: string, b: string): boolean {
  const x = a.trim();
  const y = b.trim();
  return isEvmNetwork(network) ? x.toLowerCase() === y.toLowerCase() : x === y;
}

/** The sponsor's record of a token, when the list that is in holds it. */
export function sponsorTokenFor(network: string, tokenAddress: string | null | undefined): SponsorToken | null {
  if (!cache || !tokenAddress || tokenAddress.trim() === '') return null;
  return cache.tokens.find((t) => t.network === network && sameAddress(network, t.address, tokenAddress)) ?? null;
}

/** True when the token stands on the sponsor's list of permit tokens for that network. */
export function tokenHasPermit(network: string, tokenAddress: string | null | undefined): boolean {
  const t = sponsorTokenFor(network, tokenAddress);
  return t !== null && t.approval !== true;
}

/** True when the sponsor moves the token only after an approval of its contract (the token has no permit). */
export function tokenNeedsApproval(network: string, tokenAddress: string | null | undefined): boolean {
  return sponsorTokenFor(network, tokenAddress)?.approval === true;
}

/** Replaces the list (the loader below, and tests). */
export function setSponsorTokens(tokens: readonly SponsorToken[] | null, fetchedAt = Date.now()): void {
  cache = tokens === null ? null : { tokens: [...tokens], fetchedAt };
}

/**
 * Reads the list from the relay when it is missing or older than the TTL.
 * Without a relay the list stays empty (no token is sponsored) and the
 * reason is answered; a failed read keeps the previous list.
 */
export async function refreshSponsorTokens({ now = Date.now }: { now?: () => number } = {}): Promise<string | null> {
  if (!isProxyAvailable()) return relayUnavailableReason();
  if (cache && now() - cache.fetchedAt < SPONSOR_TOKENS_TTL_MS) return null;
  loading ??= (async () => {
    const r = await proxyFetch('sponsor', '/tokens');
    if (!r.ok) throw new Error(`the sponsor's token list answered HTTP ${r.status}`);
    const parsed = sponsorTokensSchema.safeParse(await r.json());
    if (!parsed.success) throw new Error("the sponsor's token list is not in the expected form");
    return parsed.data.tokens;
  })();
  try {
    setSponsorTokens(await loading, now());
    return null;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  } finally {
    loading = null;
  }
}

/**
 * Whether the confirmation offers a gas-less send of this token, as its
 * gas-less option decides: a token on Solana or TRON, or an EVM token on the
 * sponsor's list, on a network with a pinned sponsor, with a relay.
 */
export async function offersGasless(network: string, tokenAddress: string | null | undefined): Promise<boolean> {
  if (!tokenAddress || tokenAddress.trim() === '') return false;
  if (network !== 'solana' && network !== 'tron' && !isEvmNetwork(network)) return false;
  if (sponsorOffReason(network) !== null || !isProxyAvailable()) return false;
  if (network === 'solana' || network === 'tron') return true;
  await refreshSponsorTokens();
  return sponsorTokenFor(network, tokenAddress) !== null;
}
