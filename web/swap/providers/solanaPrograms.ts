/*
 * Solana program ids the swap checks and the LI.FI quotes from Solana name.
 */

/** Wrapped SOL: the mint aggregators take for native SOL. */
export { WSOL_MINT } from '../../chains/solana/programs';

/**
 * The bridges LI.FI quotes from Solana may use, in this order, with their
 * programs (none known for the last two).
 */
export const LIFI_SOLANA_BRIDGE_PROGRAMS: Readonly<Record<string, readonly string[]>> = {
  relaydepository: ['99vQwtBwYtrqqD9YSXbdum3KBdxPAVxYTaQ3cfnJSrN2', 'DPArtTLbEqa6EuXHfL5UFLBZhFjiEXWRudhvXDrjwXUr'],
  eco: ['EcooswwC1NggsckZyF5SeAL9WsgJs3UhPbrqY1apV73F'],
  lifiIntents: ['LiFiRp8RM7nJUZyUYC9FPPpDr7sAy5XPfBN6ABzBgT7'],
  layerswap: [],
  near: [],
};
