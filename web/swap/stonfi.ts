import { isTestnetMode } from '../core/stores/networkMode';

/*
 * STON.fi: swaps between TON and jettons, on mainnet only.
 */

/** True for "ton" outside testnet mode. */
export function isStonFiSupported(networkId: string): boolean {
  return networkId === 'ton' && !isTestnetMode();
}
