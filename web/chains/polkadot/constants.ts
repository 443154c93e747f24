import type { NetworkMode } from '../chainAdapter';

export const POLKADOT_NETWORK = 'polkadot';
export const POLKADOT_LABEL = 'Polkadot Asset Hub';
export const DOT_SYMBOL = 'DOT';
export const DOT_TOKEN_ID = 'dot-polkadot';
export const DOT_DECIMALS = 10;

/** SS58 prefixes: Polkadot (and its Asset Hub) 0, Westend 42. */
export const SS58_PREFIX: Readonly<Record<NetworkMode, number>> = { mainnet: 0, testnet: 42 };

/**
 * The least balance an account on Asset Hub may hold (a tenth of the relay
 * chain's): an account below it is removed and its remainder lost.
 */
export const EXISTENTIAL_DEPOSIT: Readonly<Record<NetworkMode, bigint>> = { mainnet: 1_000_000_000n, testnet: 1_000_000_000n };

/** The Balances pallet's index in the Asset Hub runtimes, and its transfer_keep_alive call. */
export const BALANCES_PALLET = 10;
export const TRANSFER_KEEP_ALIVE = 3;

/** Blocks a signed transfer stays valid for (about six minutes). */
export const MORTAL_PERIOD = 64;
