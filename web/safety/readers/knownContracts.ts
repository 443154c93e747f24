import { tokenRegistry } from '../../chains/tokens';

/*
 * Contracts the readers can name: the tokens of the registry and a short
 * table of well-known swap contracts and Permit2. A spender from this table
 * is a known swap contract; any other spender is new to the wallet.
 */

export type KnownRole = 'swap' | 'permit2';

export interface KnownContract {
  name: string;
  role: KnownRole;
}

/** Permit2, at the same address on every EVM network. */
export const PERMIT2_ADDRESS = '0x000000000022d473030f116ddee9f6b43ac78ba3';

const EVERY = '*';

// [network or "*", address in lower case, name, role]
const TABLE: ReadonlyArray<readonly [string, string, string, KnownRole]> = [
  [EVERY, PERMIT2_ADDRESS, 'Permit2', 'permit2'],
  [EVERY, '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae', 'LI.FI router', 'swap'],
  [EVERY, '0x0000000000001ff3684f28c67538d4d072c22734', '0x allowance holder', 'swap'],
  [EVERY, '0xdef1c0ded9bec7f1a1670819833240f027b25eff', '0x exchange proxy', 'swap'],
  [EVERY, '0x111111125421ca6dc452d289314280a0f8842a65', '1inch router v6', 'swap'],
  [EVERY, '0x1111111254eeb25477b68fb85ed929f73a960582', '1inch router v5', 'swap'],
  [EVERY, '0x9008d19f58aabd9ed0d60971565aa8510560ab41', 'CoW Protocol settlement', 'swap'],
  [EVERY, '0xc92e8bdf79f0507f65a392b0ab4667716bfe0110', 'CoW Protocol vault relayer', 'swap'],
  ['ethereum', '0x66a9893cc07d91d95644aedd05d03f95e1dba8af', 'Uniswap universal router', 'swap'],
  ['ethereum', '0x3fc91a3afd70395cd496c647d5a6cc9d4b2b7fad', 'Uniswap universal router', 'swap'],
  ['ethereum', '0x68b3465833fb72a70ecdf485e0e4c7bd8665fc45', 'Uniswap swap router 02', 'swap'],
  ['ethereum', '0xe592427a0aece92de3edee1f18e0157c05861564', 'Uniswap swap router', 'swap'],
  ['ethereum', '0x7a250d5630b4cf539739df2c5dacb4c659f2488d', 'Uniswap V2 router', 'swap'],
];

/** The table entry of a contract on a network, or null. */
export function knownContract(network: string, address: string): KnownContract | null {
  const a = address.toLowerCase();
  const row = TABLE.find(([n, addr]) => addr === a && (n === EVERY || n === network));
  return row ? { name: row[2], role: row[3] } : null;
}

export function isKnownSwapContract(network: string, address: string): boolean {
  return knownContract(network, address)?.role === 'swap';
}

export interface TokenFacts {
  symbol: string;
  decimals: number;
  /** "registry" when the wallet's own registry lists it, "contract" when the symbol is the token's own claim. */
  source: 'registry' | 'contract';
  /** The symbol of the listed token whose symbol or name this one's looks like. */
  imitates?: string;
}

/** A symbol the token gave itself, marked so that it never reads like a listed token's. */
export const unlistedSymbol = (symbol: string): string => `${symbol} (unlisted)`;

/**
 * The registry's symbol and decimals of an EVM token contract, or null. A
 * token outside the registry (added by the person or discovered arriving)
 * counts only once its chain has given its decimals, so the relay's figure is
 * never used to write an amount; its symbol is its own claim and is marked
 * unlisted, with the listed token it imitates when it does.
 */
export function registryToken(network: string, address: string): TokenFacts | null {
  const known = tokenRegistry.getByContract(network, address);
  const t = known ? tokenRegistry.withChainDecimals(known) : null;
  if (!t) return null;
  if (t.origin === undefined) return { symbol: t.symbol, decimals: t.decimals, source: 'registry' };
  return { symbol: unlistedSymbol(t.symbol), decimals: t.decimals, source: 'contract', ...(t.imitates ? { imitates: t.imitates } : {}) };
}

/** The reason a reading gives for a token that looks like a listed one under another contract. */
export const imitationReason = (facts: TokenFacts): string =>
  `Possible imitation: ${facts.symbol} is not the ${facts.imitates ?? ''} that Qarn lists on this network`;

/** The name to show for a contract: the registry's token (marked when it is not listed) or the table's name, else null. */
export function contractName(network: string, address: string): string | null {
  const t = tokenRegistry.getByContract(network, address);
  if (t) return t.origin === undefined ? `${t.symbol} token` : `${unlistedSymbol(t.symbol)} token`;
  return knownContract(network, address)?.name ?? null;
}

/** An address with its name when one is known: "USDC token (0x…)". */
export function namedAddress(network: string, address: string): string {
  const name = contractName(network, address);
  return name ? `${name} (${address})` : address;
}
