export const STELLAR_NETWORK = 'stellar';
export const STELLAR_LABEL = 'Stellar';
export const XLM_SYMBOL = 'XLM';
export const XLM_TOKEN_ID = 'xlm-stellar';
export const XLM_DECIMALS = 7;

/** The passphrase that binds a transaction to its network. */
export const STELLAR_PASSPHRASE = {
  mainnet: 'Public Global Stellar Network ; September 2015',
  testnet: 'Test SDF Network ; September 2015',
} as const;

/** Seconds a built transaction stays valid. */
export const STELLAR_VALIDITY_SECONDS = 180;

/** Used when the ledger's figures cannot be read: 0.5 XLM base reserve, 100 stroops base fee. */
export const DEFAULT_BASE_RESERVE_STROOPS = 5_000_000n;
export const DEFAULT_BASE_FEE_STROOPS = 100n;

/** The longest text memo, in UTF-8 bytes. */
export const STELLAR_MEMO_MAX_BYTES = 28;
