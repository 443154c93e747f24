export const SUI_NETWORK = 'sui';
export const SUI_LABEL = 'Sui';
export const SUI_SYMBOL = 'SUI';
export const SUI_TOKEN_ID = 'sui-sui';
export const SUI_DECIMALS = 9;
export const SUI_COIN_TYPE = '0x2::sui::SUI';

/** The gas budget of a transfer, in MIST; Sui charges what the transfer costs and returns the rest. */
export const SUI_TRANSFER_GAS_BUDGET = 5_000_000n;
/**
 * The highest reference gas price this wallet pays, in MIST (the network's is
 * about 750): a transfer's budget then stays at most 0.05 SUI. A node asking
 * more is refused before signing.
 */
export const SUI_MAX_GAS_PRICE = 25_000n;
/** The most gas coins one transaction may pay with (the protocol's max_gas_payment_objects). */
export const SUI_MAX_GAS_COINS = 256;
/** Pages of coins read when selecting gas coins (50 coins each). */
export const SUI_COIN_PAGES = 6;
