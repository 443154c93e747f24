export const APTOS_NETWORK = 'aptos';
export const APTOS_LABEL = 'Aptos';
export const APT_SYMBOL = 'APT';
export const APT_TOKEN_ID = 'apt-aptos';
export const APT_DECIMALS = 8;
export const APTOS_CHAIN_ID = { mainnet: 1, testnet: 2 } as const;

/**
 * Gas units a transfer may burn: a transfer to an existing account uses a few
 * dozen; one that creates the recipient's account pays its storage fee too.
 */
export const APTOS_MAX_GAS_EXISTING = 2_000n;
export const APTOS_MAX_GAS_NEW_ACCOUNT = 10_000n;
/** The protocol's least gas unit price, in octas. */
export const APTOS_MIN_GAS_PRICE = 100n;
/**
 * The highest gas unit price this wallet pays, in octas: 100 times the floor.
 * A node asking more (a 1,000,000-octa estimate would let a token transfer
 * burn up to 100 APT) is refused before signing.
 */
export const APTOS_MAX_GAS_PRICE = 10_000n;
/** How long a built transaction stays valid. */
export const APTOS_VALIDITY_SECS = 600n;
