export const NEAR_NETWORK = 'near';
export const NEAR_LABEL = 'NEAR';
export const NEAR_SYMBOL = 'NEAR';
export const NEAR_TOKEN_ID = 'near-near';
export const NEAR_DECIMALS = 24;

/** What one byte of account state locks, in yoctoNEAR (the protocol's storage_amount_per_byte). */
export const NEAR_STORAGE_PRICE_PER_BYTE = 10n ** 19n;
/** The state of a fresh implicit account with its one full-access key, in bytes. */
export const NEAR_IMPLICIT_ACCOUNT_BYTES = 182n;
/** The least a transfer that creates an implicit account must carry (its storage deposit). */
export const NEAR_IMPLICIT_ACCOUNT_DEPOSIT = NEAR_IMPLICIT_ACCOUNT_BYTES * NEAR_STORAGE_PRICE_PER_BYTE;
/**
 * Gas burnt by a transfer, rounded up: about 0.45 Tgas to an existing account
 * and 0.85 Tgas when the transfer creates an implicit account.
 */
export const NEAR_TRANSFER_GAS = 1_000_000_000_000n;
/** Gas price multipliers per fee level; NEAR burns at its current price whatever the level. */
export const NEAR_MIN_GAS_PRICE = 100_000_000n;
