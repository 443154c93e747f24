import { tokenRegistry, type TokenRecord } from '../../chains/tokens';
import { isBoltzSupported } from '../providers/boltz';
import { isLiFiDestination, isLiFiSource } from '../providers/lifi';
import { canExecuteNearIntentsSwap } from '../providers/nearIntents';
import { canBuy, canSell, isSwappable } from '../providers/providerModel';
import { isStonFiSupportedNetwork as isStonFiSupported } from '../providers/stonfiSupport';
import { isSunSwapSupported } from '../providers/sunswap';
import { canExecuteThorChainSwap, isThorChainSupported } from '../providers/thorchainSwap';
import { twoStepHubs as hubsFor } from './twoStep';
import type { SwapProviderId } from '../types';
import { isZeroXSupported } from '../providers/zerox';

/*
 * Which provider serves a token pair, and which tokens the pickers offer.
 * All synchronous, on the registry's token records. "sunswap" and "boltz" can
 * quote but not execute; a pair with no direct executable provider may still
 * be served in two steps through a hub token.
 */

export const EXECUTABLE_PROVIDERS: ReadonlySet<SwapProviderId> = new Set(['zerox', 'lifi', 'jupiter', 'stonfi', 'thorchain', 'nearintents', 'twostep']);

export function sameChainProvider(networkId: string): SwapProviderId | null {
  if (isStonFiSupported(networkId)) return 'stonfi';
  if (isSunSwapSupported(networkId)) return 'sunswap';
  if (networkId === 'solana') return 'jupiter';
  if (isZeroXSupported(networkId)) return 'zerox';
  if (isLiFiSource(networkId)) return 'lifi';
  return null;
}

export function crossChainProvider(fromNetwork: string, toNetwork: string): SwapProviderId | null {
  if (isBoltzSupported(fromNetwork, toNetwork)) return 'boltz';
  if (isLiFiSource(fromNetwork) && isLiFiSource(toNetwork)) return 'lifi';
  if (isThorChainSupported(fromNetwork, toNetwork)) return 'thorchain';
  if (isLiFiSource(fromNetwork) && isLiFiDestination(toNetwork)) return 'lifi';
  return null;
}

function lifiCrosses(from: TokenRecord, to: TokenRecord): boolean {
  return isLiFiSource(from.networkId) && isLiFiDestination(to.networkId);
}

export function crossChainTokenRoute(from: TokenRecord, to: TokenRecord): SwapProviderId | null {
  const p = crossChainProvider(from.networkId, to.networkId);
  if (p === 'thorchain' && !canExecuteThorChainSwap(from, to) && lifiCrosses(from, to)) return 'lifi';
  return p;
}

export function directExecutes(provider: SwapProviderId | null, from: TokenRecord, to: TokenRecord): boolean {
  if (provider === null) return false;
  if (provider === 'thorchain') return canExecuteThorChainSwap(from, to);
  if (provider === 'nearintents') return canExecuteNearIntentsSwap(from, to);
  return EXECUTABLE_PROVIDERS.has(provider);
}

export function directRouteFor(from: TokenRecord, to: TokenRecord): SwapProviderId | null {
  const p = from.networkId === to.networkId ? sameChainProvider(from.networkId) : crossChainTokenRoute(from, to);
  if (!directExecutes(p, from, to) && canExecuteNearIntentsSwap(from, to)) return 'nearintents';
  return p;
}

function unswappablePair(from: TokenRecord, to: TokenRecord): boolean {
  return from.id === to.id || !isSwappable(from) || !isSwappable(to);
}

/** The direct providers that execute the pair, best first. */
export function directCandidates(from: TokenRecord, to: TokenRecord): SwapProviderId[] {
  if (unswappablePair(from, to)) return [];
  const out: SwapProviderId[] = [];
  const add = (p: SwapProviderId | null) => {
    if (p !== null && !out.includes(p) && directExecutes(p, from, to)) out.push(p);
  };
  add(directRouteFor(from, to));
  if (from.networkId !== to.networkId) {
    add('thorchain');
    if (lifiCrosses(from, to)) add('lifi');
  } else if (isZeroXSupported(from.networkId) && isLiFiSource(from.networkId)) {
    add('lifi');
  }
  add('nearintents');
  return out;
}

export function twoStepHubs(from: TokenRecord, to: TokenRecord): TokenRecord[] {
  if (unswappablePair(from, to)) return [];
  return hubsFor(from, to, { tokenById: (id) => tokenRegistry.getById(id), isSwappable, directRouteFor, directExecutes });
}

export function routeFor(from: TokenRecord, to: TokenRecord): SwapProviderId | null {
  const direct = directRouteFor(from, to);
  if (directExecutes(direct, from, to)) return direct;
  if (twoStepHubs(from, to).length > 0) return 'twostep';
  return direct;
}

export function executes(provider: SwapProviderId | null, from: TokenRecord, to: TokenRecord): boolean {
  if (provider === 'twostep') return twoStepHubs(from, to).length > 0;
  return directExecutes(provider, from, to);
}

export function quoteCandidates(from: TokenRecord, to: TokenRecord): SwapProviderId[] {
  const direct = directCandidates(from, to);
  if (direct.length > 0) return direct;
  return twoStepHubs(from, to).length > 0 ? ['twostep'] : [];
}

/** The provider label the pickers show: the route, or "lifi" when there is none. */
export function resolveProvider(from: TokenRecord, to: TokenRecord): SwapProviderId {
  return routeFor(from, to) ?? 'lifi';
}

/** Whether the pair can be swapped in the app (not the confirm button's state). */
export function canSwap(from: TokenRecord, to: TokenRecord): boolean {
  if (unswappablePair(from, to)) return false;
  return executes(routeFor(from, to), from, to);
}

export function swappableTokens(side: 'sell' | 'buy'): TokenRecord[] {
  return tokenRegistry.getAll().filter((t) => isSwappable(t) && (side === 'sell' ? canSell(t) : canBuy(t)));
}

export function buyableWith(from: TokenRecord): { token: TokenRecord; provider: SwapProviderId }[] {
  return swappableTokens('buy')
    .filter((t) => canSwap(from, t))
    .map((token) => ({ token, provider: resolveProvider(from, token) }));
}
