import { networkName } from './registry';
import type { TokenRecord } from './tokens';

/*
 * How a typed search ranks tokens, alike in every token list: an exact symbol
 * first ("eth" finds ETH), then an exact name, then symbols and names that
 * begin with the text, then the network, and last any other match (Tether's
 * name merely contains "eth"). Tokens of one rank keep the list's own order.
 */

type Searchable = Pick<TokenRecord, 'symbol' | 'name' | 'networkId'>;

/** The rank of a token for the search text (lower is better), or null when it does not match. */
export function tokenSearchRank(token: Searchable, query: string): number | null {
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  const symbol = token.symbol.toLowerCase();
  const name = token.name.toLowerCase();
  const network = `${networkName(token.networkId)} ${token.networkId}`.toLowerCase();
  if (symbol === q) return 0;
  if (name === q) return 1;
  if (symbol.startsWith(q)) return 2;
  if (name.startsWith(q) || name.split(/\s+/).some((w) => w.startsWith(q))) return 3;
  if (network.split(/\s+/).some((w) => w.startsWith(q))) return 4;
  if (symbol.includes(q) || name.includes(q) || network.includes(q)) return 5;
  return null;
}

/** The matching items, best first; the list's order within a rank. */
export function searchTokens<T>(items: readonly T[], query: string, tokenOf: (item: T) => Searchable): T[] {
  return items
    .map((item, i) => ({ item, i, rank: tokenSearchRank(tokenOf(item), query) }))
    .filter((r): r is { item: T; i: number; rank: number } => r.rank !== null)
    .sort((a, b) => a.rank - b.rank || a.i - b.i)
    .map((r) => r.item);
}
