import { EVM_NETWORKS } from '../../chains/chainAdapterFactory';
import { evmChainId, networkName } from '../../chains/registry';
import { tokenRegistry } from '../../chains/tokens';

export * from './reading';
export * from './knownContracts';
export * from './evmTransaction';
export * from './typedData';
export * from './message';
export * from './summary';

/** What the readers need to know of an EVM network in the current mode. */
export function evmNetworkFacts(network: string, testnet: boolean) {
  const mode = testnet ? 'testnet' : 'mainnet';
  const native = tokenRegistry.getNativeToken(network);
  return {
    network,
    networkName: networkName(network),
    chainId: evmChainId(network, mode),
    coin: { symbol: native?.symbol ?? 'ETH', decimals: native?.decimals ?? 18 },
    /** The name of the EVM network with that chain id, or null. */
    chainName(id: bigint): string | null {
      const n = EVM_NETWORKS.find((x) => BigInt(evmChainId(x, mode)) === id);
      return n ? networkName(n) : null;
    },
  };
}
