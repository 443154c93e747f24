/*
 * Boltz: bitcoin between the Bitcoin chain and the Lightning network "spark"
 * (quoted, never executed by the app).
 */

/** Sell network, a colon, buy network. */
export const BOLTZ_PAIRS: ReadonlySet<string> = new Set(['spark:bitcoin', 'bitcoin:spark']);

export function isBoltzSupported(fromNetwork: string, toNetwork: string): boolean {
  return BOLTZ_PAIRS.has(`${fromNetwork}:${toNetwork}`);
}
