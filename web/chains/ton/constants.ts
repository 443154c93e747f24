/** The largest TON coins value (VarUInteger 16): 2^120 − 1. */
export const TON_COINS_MAX = (1n << 120n) - 1n;

export const TON_DECIMALS = 9;
export const TON_SYMBOL = 'TON';
export const TON_NATIVE_TOKEN_ID = 'ton-ton';

/** Seconds a signed wallet message stays valid after it was built. */
export const TON_VALIDITY_SECONDS = 300;

/** TEP-74 jetton transfer operation. */
export const JETTON_TRANSFER_OP = 0x0f8a7ea5;

/** TON attached to a jetton transfer for the jetton wallets' gas; the rest comes back as excess. */
export const JETTON_TRANSFER_ATTACHED_NANOTONS = 50_000_000n;
/** TON forwarded to the recipient with the transfer notification (so the recipient sees it). */
export const JETTON_FORWARD_NANOTONS = 1n;

/** Wallet v4 send mode: pay the forward fees separately and ignore errors of the action phase. */
export const WALLET_SEND_MODE = 3;

/** The default sub-wallet id of basechain wallets. */
export const WALLET_V4_SUBWALLET_ID = 698983191;

/** Fee figures shown before a transfer is built (nanotons), kept deliberately on the high side. */
export const TON_TRANSFER_FEE_NANOTONS = 10_000_000n;
export const JETTON_TRANSFER_FEE_NANOTONS = JETTON_TRANSFER_ATTACHED_NANOTONS + 10_000_000n;
