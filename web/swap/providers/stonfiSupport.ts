import { isTestnetMode } from '../../core/stores/networkMode';

/** STON.fi runs on TON mainnet only: true for "ton" outside testnet mode. */
export function isStonFiSupportedNetwork(networkId: string): boolean {
  return networkId === 'ton' && !isTestnetMode();
}
