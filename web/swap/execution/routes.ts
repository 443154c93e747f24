import type { SwapProviderData } from '../types';
import { lifiEvmExecutor } from './lifiEvm';
import { nearIntentsExecutor } from './nearIntents';
import type { RouteExecutor } from './routeExecutor';
import { jupiterExecutor, lifiSolanaExecutor } from './solana';
import { stonfiExecutor } from './stonfi';
import { thorchainExecutor } from './thorchain';
import { zeroXExecutor } from './zeroX';

/*
 * The routes the app runs itself, and the executor of each. A quote whose
 * provider data names no route here (SunSwap, Boltz, a two-step composite)
 * is quoted only, never executed.
 */

export type SwapRoute = 'zerox' | 'lifi-evm' | 'lifi-solana' | 'jupiter' | 'thorchain' | 'nearintents' | 'stonfi';

const EXECUTORS: Readonly<Record<SwapRoute, RouteExecutor>> = {
  zerox: zeroXExecutor,
  'lifi-evm': lifiEvmExecutor,
  'lifi-solana': lifiSolanaExecutor,
  jupiter: jupiterExecutor,
  thorchain: thorchainExecutor,
  nearintents: nearIntentsExecutor,
  stonfi: stonfiExecutor,
};

/** The route of a quote's provider data, or null when the app does not execute it. */
export function swapRouteOf(d: SwapProviderData): SwapRoute | null {
  switch (d.type) {
    case 'zerox':
    case 'jupiter':
    case 'thorchain':
    case 'nearintents':
    case 'stonfi':
      return d.type;
    case 'lifi':
      return d.chain === 'evm' ? 'lifi-evm' : d.chain === 'solana' ? 'lifi-solana' : null;
    default:
      return null;
  }
}

/** The executor of a quote's route, or null when the app does not execute it. */
export function routeExecutorOf(d: SwapProviderData): RouteExecutor | null {
  const route = swapRouteOf(d);
  return route === null ? null : EXECUTORS[route];
}
