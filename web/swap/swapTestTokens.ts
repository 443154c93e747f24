import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { buildPublicConfig } from '../relay/publicConfig';
import { installationSigner } from '../relay/installationKey';
import { setRelayClientDeps } from '../relay/relayClient';

/*
 * Tokens and relay settings shared by the swap tests: registry tokens by id,
 * and made-up tokens that no cross-network provider lists.
 */

export function tok(id: string): TokenRecord {
  const t = tokenRegistry.getById(id);
  if (!t) throw new Error(`no token ${id}`);
  return t;
}

/** A token on `networkId` that neither THORChain nor NEAR Intents lists. */
export function unlisted(symbol: string, networkId: string, decimals = 18, extra: Partial<TokenRecord> = {}): TokenRecord {
  return {
    id: `${symbol.toLowerCase()}-${networkId}`,
    symbol,
    name: symbol,
    networkId,
    decimals,
    isNative: false,
    contractAddress: `0x${'ab'.repeat(20)}`,
    category: 'token',
    swappable: true,
    ...extra,
  };
}

export const TEST_SEED = '11'.repeat(32);

/** Makes the relay usable (configured and signing) at `base`, with the given transport. */
export function useRelay(base: string, fetch?: typeof globalThis.fetch, now?: () => number): void {
  setRelayClientDeps({
    signer: () => installationSigner(TEST_SEED),
    config: () => ({ ...buildPublicConfig(() => ''), proxyUrl: base, proxyFallbackUrls: [] }),
    ...(fetch ? { fetch } : {}),
    ...(now ? { now } : {}),
  });
}
