import { tokenRegistry } from '../chains/tokens';
import type { KnownToken } from './notificationService';

/*
 * The tokens sent with the address registration, so that the relay tells
 * transfers of listed tokens apart from unknown ones: every listed token with
 * a contract on the registered networks.
 */

export function buildKnownTokens(networkIds: readonly string[]): KnownToken[] {
  const wanted = new Set(networkIds);
  return tokenRegistry
    .getAll()
    .filter((t) => t.contractAddress !== undefined && wanted.has(t.networkId))
    .map((t) => ({ networkId: t.networkId, contractAddress: t.contractAddress as string, symbol: t.symbol, decimals: t.decimals }));
}
