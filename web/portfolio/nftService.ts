import { z } from '../core/zod';
import { visibleLine } from '../safety/visibleText';
import { isProxyAvailable, NO_RELAY_CONFIGURED, proxyFetch, relayUnavailableReason } from '../relay/relayClient';
import { safeParseOrThrow } from '../relay/schemas';

/*
 * The NFTs an address holds, read through the relay's "nfts" service: GET
 * "/owners/<address>?network=<id>&limit=<n>" answers {nfts, next}. Each
 * answer is checked against its schema before use; an image is kept only when
 * it is an https address, so that the page never loads anything else.
 */

export const NFT_NETWORKS: readonly string[] = ['ethereum', 'polygon', 'arbitrum', 'bsc', 'optimism', 'avalanche', 'base', 'solana'];
export const NFT_PAGE_LIMIT = 50;

const NftSchema = z.looseObject({
  contract: z.string().min(1).max(128),
  tokenId: z.string().min(1).max(128),
  name: z.string().max(200).nullish(),
  collection: z.string().max(200).nullish(),
  image: z.string().max(2048).nullish(),
  standard: z.string().max(32).nullish(),
  amount: z
    .string()
    .regex(/^[0-9]+$/)
    .max(78)
    .nullish(),
});

export const NftListSchema = z.looseObject({
  nfts: z.array(NftSchema).max(1000),
  next: z.string().max(512).nullish(),
});

export interface Nft {
  networkId: string;
  contract: string;
  tokenId: string;
  name: string;
  collection: string;
  image: string | null;
  standard: string;
  amount: string;
}

export type NftListResult = { ok: true; nfts: Nft[]; more: boolean } | { ok: false; reason: string; noRelay?: boolean };

function httpsImage(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && u.username === '' && u.password === '' ? u.href : null;
  } catch {
    return null;
  }
}

/** Why NFTs cannot be read at all in this build, or null when the relay can be asked. */
export function nftUnavailableReason(): string | null {
  return isProxyAvailable() ? null : (relayUnavailableReason() ?? NO_RELAY_CONFIGURED);
}

export async function fetchNfts(networkId: string, owner: string, limit = NFT_PAGE_LIMIT): Promise<NftListResult> {
  const unavailable = nftUnavailableReason();
  if (unavailable !== null) return { ok: false, reason: unavailable, noRelay: true };
  try {
    const r = await proxyFetch('nfts', `/owners/${encodeURIComponent(owner)}?network=${encodeURIComponent(networkId)}&limit=${limit}`);
    if (!r.ok) return { ok: false, reason: `the relay answered ${r.status}` };
    const body = safeParseOrThrow(NftListSchema, await r.json(), 'nfts');
    return {
      ok: true,
      more: typeof body.next === 'string' && body.next !== '',
      nfts: body.nfts.map((n) => ({
        networkId,
        contract: n.contract,
        tokenId: n.tokenId,
        // Names come from the collection's own metadata: hidden characters are shown as escapes.
        name: visibleLine(n.name?.trim() || `#${n.tokenId}`),
        collection: visibleLine(n.collection?.trim() ?? ''),
        image: httpsImage(n.image),
        standard: n.standard ?? '',
        amount: n.amount ?? '1',
      })),
    };
  } catch (e) {
    return { ok: false, reason: e instanceof Error ? e.message : String(e) };
  }
}
