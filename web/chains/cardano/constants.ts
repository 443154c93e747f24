export const CARDANO_NETWORK = 'cardano';
export const CARDANO_LABEL = 'Cardano';
export const ADA_SYMBOL = 'ADA';
export const ADA_TOKEN_ID = 'ada-cardano';
export const ADA_DECIMALS = 6;

/** Slots (seconds) a built transaction stays valid. */
export const CARDANO_TTL_SLOTS = 7_200;

/** Used when the protocol parameters cannot be read (the mainnet figures). */
export const DEFAULT_MIN_FEE_A = 44n;
export const DEFAULT_MIN_FEE_B = 155_381n;
export const DEFAULT_COINS_PER_UTXO_BYTE = 4_310n;

/** The ledger's allowance added to an output's size when its minimum value is computed. */
export const UTXO_ENTRY_OVERHEAD_BYTES = 160n;
