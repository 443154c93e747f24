import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import type { ChainAdapter } from './chainAdapter';
import { onNetworkModeChange } from '../core/stores/networkMode';
import { findNetwork, NETWORK_IDS, type NetworkId, type NetworkIdOfType } from './registry';

/** Every network id the factory serves, in the registry's order. */
export const SUPPORTED_NETWORKS: readonly NetworkId[] = NETWORK_IDS;
export type SupportedNetwork = NetworkId;

/** The EVM networks, in the registry's order. */
export type EvmNetwork = NetworkIdOfType<'evm'>;
export const EVM_NETWORKS: readonly EvmNetwork[] = Object.freeze(NETWORK_IDS.filter((id): id is EvmNetwork => findNetwork(id)?.type === 'evm'));

/**
 * The adapter family of each network: every EVM network shares one family,
 * the Lightning entry is served by the bitcoin family, and every other
 * network is a family of its own, named by its id.
 */
export type AdapterFamily = 'evm' | Exclude<NetworkId, NetworkIdOfType<'evm' | 'lightning'>>;

export function familyOf(id: SupportedNetwork): AdapterFamily {
  const type = findNetwork(id)?.type;
  if (type === 'evm') return 'evm';
  if (type === 'lightning') return 'bitcoin';
  return id as AdapterFamily;
}

/** Every adapter family, in the order their first network has in the registry. */
export const ADAPTER_FAMILIES: readonly AdapterFamily[] = Object.freeze([...new Set(NETWORK_IDS.map(familyOf))]);

export type AdapterConstructor = (networkId: SupportedNetwork) => ChainAdapter;

const constructors = new Map<AdapterFamily, AdapterConstructor>();
const cache = new Map<string, ChainAdapter>();

/**
 * Registers the constructor of one adapter family; the chain modules call it
 * from their registry. A family without a constructor cannot be loaded yet.
 */
export function registerAdapterFamily(family: AdapterFamily, ctor: AdapterConstructor): void {
  constructors.set(family, ctor);
}

export function isSupported(id: string): id is SupportedNetwork {
  return (SUPPORTED_NETWORKS as readonly string[]).includes(id);
}

export function getSupportedNetworks(): SupportedNetwork[] {
  return [...SUPPORTED_NETWORKS];
}

/** Whether the family of a network has its adapter in this build. */
export function hasAdapterFor(id: string): boolean {
  return isSupported(id) && constructors.has(familyOf(id));
}

function createAdapter(id: SupportedNetwork): ChainAdapter {
  const family = familyOf(id);
  const ctor = constructors.get(family);
  if (!ctor) throw new AdapterMissingError(`no ${family} adapter is available in this build`);
  return ctor(id);
}

/** A family whose adapter is not in this build: a known gap, not a broken adapter. */
class AdapterMissingError extends Error {
  override readonly name = 'AdapterMissingError';
}

/** The one adapter of a network, created on first use and kept until the cache is cleared. */
export function getAdapter(id: string): ChainAdapter {
  const cached = cache.get(id);
  if (cached) return cached;
  if (!isSupported(id)) throw new WalletError(`Unsupported network: ${id}`, WalletErrorCode.BUILD_FAILED, id);
  let adapter: ChainAdapter;
  try {
    adapter = createAdapter(id);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    // A missing family is reported once per start by the warm-up, not at every use.
    if (!(e instanceof AdapterMissingError)) console.warn(`[ChainAdapterFactory] Failed to load adapter for ${id}:`, message);
    throw new WalletError(`Failed to load adapter for ${id}: ${message}`, WalletErrorCode.BUILD_FAILED, id, e);
  }
  cache.set(id, adapter);
  return adapter;
}

/** Forgets every adapter (a network-mode switch makes fresh ones). */
export function clearAdapterCache(): void {
  cache.clear();
}

// Adapters read the network mode when they are made: a change of mode drops them.
onNetworkModeChange(() => clearAdapterCache());
