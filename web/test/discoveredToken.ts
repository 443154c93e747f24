import { afterEach } from 'vitest';
import { resetChainDecimalsForTests, setExtraTokens, type TokenRecord } from '../chains/tokens';

/**
 * A token the relay reported arriving, as the wallet lists it ("FND"), with the
 * decimals the relay named; the adapters' tests set the chain's own figure
 * against it.
 */
export function discoveredToken(networkId: string, contractAddress: string, decimals: number, id = `user-${networkId}-found`): TokenRecord {
  return {
    id,
    symbol: 'FND',
    name: 'Found',
    networkId,
    decimals,
    isNative: false,
    contractAddress,
    category: 'token',
    origin: 'discovered',
  };
}

/** Clears the extra tokens and the decimals read from chains after each test of the calling suite. */
export function clearDiscoveredTokensAfterEach(): void {
  afterEach(() => {
    setExtraTokens([]);
    resetChainDecimalsForTests();
  });
}
