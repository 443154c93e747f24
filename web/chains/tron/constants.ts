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
/** Sun a unit of energy costs when it must be burnt, used when the chain parameters do not say. */
export const DEFAULT_ENERGY_PRICE_SUN = 420n;

/** The fee limit of a TRC-20 transfer is the burn the dry run predicts with this margin (percent), so a busier contract does not run out of energy. */
export const TRC20_FEE_LIMIT_MARGIN_PCT = 130n;
/** The most a TRC-20 transfer from this wallet may burn: 100 TRX. */
export const TRC20_FEE_LIMIT_MAX_SUN = 100_000_000n;

/** Bandwidth points a transaction costs beyond its raw data: the signature and the envelope. */
export const BANDWIDTH_OVERHEAD_BYTES = 69n + 64n;

/** The longest note carried in a transfer, in UTF-8 bytes. */
export const TRON_NOTE_MAX_BYTES = 512;
