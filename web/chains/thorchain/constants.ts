/** The network fee of a THORChain transaction, in RUNE base units (0.02 RUNE). */
export const THORCHAIN_NATIVE_TX_FEE_BASE = 2_000_000n;

export const RUNE_DECIMALS = 8;
export const RUNE_DENOM = 'rune';
export const RUNE_SYMBOL = 'RUNE';
export const RUNE_TOKEN_ID = 'rune-thorchain';

export const THORCHAIN_NETWORK = 'thorchain';
export const THORCHAIN_LABEL = 'THORChain';

/** Chain ids and address prefixes by network mode. */
export const THORCHAIN_CHAIN_ID = { mainnet: 'thorchain-1', testnet: 'thorchain-stagenet-v2' } as const;
export const THORCHAIN_PREFIX = { mainnet: 'thor', testnet: 'sthor' } as const;

/** Gas limit of a native transaction; THORChain charges its fixed fee, not gas. */
export const THORCHAIN_GAS_LIMIT = 20_000_000n;

/** The longest memo accepted, in UTF-8 bytes. */
export const THORCHAIN_MEMO_MAX_BYTES = 250;
