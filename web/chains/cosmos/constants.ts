export const COSMOS_NETWORK = 'cosmos';
export const COSMOS_LABEL = 'Cosmos Hub';
export const ATOM_SYMBOL = 'ATOM';
export const ATOM_TOKEN_ID = 'atom-cosmos';
export const ATOM_DECIMALS = 6;
/** The only fee denomination the hub's fee market takes. */
export const ATOM_DENOM = 'uatom';
export const COSMOS_PREFIX = 'cosmos';

/** Chain ids by network mode (the testnet is the Interchain Security provider chain). */
export const COSMOS_CHAIN_ID = { mainnet: 'cosmoshub-4', testnet: 'provider' } as const;

/** Gas limit of a bank send with a memo; a plain send uses about half of it. */
export const COSMOS_SEND_GAS_LIMIT = 200_000n;

/** Gas prices per fee level in uatom per gas, as thousandths (the fee market's floor is 0.005). */
export const COSMOS_GAS_PRICE_MILLI = { slow: 5n, medium: 10n, fast: 25n } as const;

/** The hub's memo limit (`max_memo_characters`, counted in bytes). */
export const COSMOS_MEMO_MAX_BYTES = 512;

export const MSG_BANK_SEND_TYPE_URL = '/cosmos.bank.v1beta1.MsgSend';
