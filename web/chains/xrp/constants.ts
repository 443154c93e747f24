export const XRP_NETWORK = 'xrp';
export const XRP_LABEL = 'XRP Ledger';
export const XRP_SYMBOL = 'XRP';
export const XRP_TOKEN_ID = 'xrp-xrp';
export const XRP_DECIMALS = 6;

/** Ledgers a built payment stays valid for (about a minute and a half). */
export const XRP_LEDGER_VALIDITY = 20;

/** Account flag: incoming payments must carry a destination tag. */
export const LSF_REQUIRE_DEST_TAG = 0x00020000;
/** Account flag: the account asks not to be sent XRP. */
export const LSF_DISALLOW_XRP = 0x00080000;

/** Used when the ledger's reserves cannot be read from the answer: 1 XRP base, 0.2 XRP per owned object. */
export const DEFAULT_RESERVE_BASE_DROPS = 1_000_000n;
export const DEFAULT_RESERVE_INC_DROPS = 200_000n;

/**
 * The highest fee this wallet signs, in drops: 1 XRP, 100,000 times the
 * ledger's base fee of 10 drops and far above what a busy ledger's open
 * cost asks. A server answering more is refused before signing.
 */
export const XRP_MAX_FEE_DROPS = 1_000_000n;

/** The largest destination tag (an unsigned 32-bit number). */
export const MAX_DESTINATION_TAG = 0xffff_ffff;

/** The longest note carried in a payment's memo, in UTF-8 bytes (the ledger caps memos at 1 KB). */
export const XRP_NOTE_MAX_BYTES = 512;
