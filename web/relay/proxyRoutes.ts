/*
 * Relay routing state. The relay client proper (signed requests, failover)
 * lands with the relay subsystem; until then no relay is usable and no route
 * change is ever announced.
 */

export type RouteListener = (route: { base: string; onFallback: boolean }) => void;

const listeners = new Set<RouteListener>();

export function onProxyRouteChange(listener: RouteListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function announceProxyRoute(route: { base: string; onFallback: boolean }): void {
  for (const l of listeners) l(route);
}

export function isProxyAvailable(): boolean {
  return false;
}
