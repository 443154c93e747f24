export const TRON_NETWORK = 'tron';
export const TRON_LABEL = 'TRON';
export const TRX_SYMBOL = 'TRX';
export const TRX_TOKEN_ID = 'trx-tron';
export const TRX_DECIMALS = 6;

/** Milliseconds a built transfer stays valid after its reference block. */
export const TRON_EXPIRATION_MS = 60_000;

/** Used when the chain parameters cannot be read: 1,000 sun a bandwidth point, 1 TRX to activate an account. */
export const DEFAULT_BANDWIDTH_PRICE_SUN = 1_000n;
export const DEFAULT_CREATE_ACCOUNT_FEE_SUN = 1_000_000n;

/** Bandwidth points a transaction costs beyond its raw data: the signature and the envelope. */
export const BANDWIDTH_OVERHEAD_BYTES = 69n + 64n;

/** The longest note carried in a transfer, in UTF-8 bytes. */
export const TRON_NOTE_MAX_BYTES = 512;
