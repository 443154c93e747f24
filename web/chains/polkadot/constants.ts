import type { NetworkMode } from '../chainAdapter';

export const POLKADOT_NETWORK = 'polkadot';
export const POLKADOT_LABEL = 'Polkadot Asset Hub';
/** The native coin's token id in both modes; its symbol and decimals per mode come from the network registry. */
export const DOT_TOKEN_ID = 'dot-polkadot';

/**
 * The genesis hash of each mode's chain: Polkadot Asset Hub, and Westend Asset
 * Hub for testnet. A transfer is signed for one genesis, so a node answering
 * another chain's cannot have the wallet sign for that chain.
 */
export const ASSET_HUB_GENESIS: Readonly<Record<NetworkMode, string>> = {
  mainnet: '68d56f15f85d3136970ec16946040bc1752654e906147f7e43e9d539d7c3de2f',
  testnet: '67f9723393ef76214df0118c34bbbd3dbebc8ed46a10973a8c969d48fe7598c9',
};

/** SS58 prefixes: Polkadot (and its Asset Hub) 0, Westend 42. */
export const SS58_PREFIX: Readonly<Record<NetworkMode, number>> = { mainnet: 0, testnet: 42 };

/**
 * The least balance an account on Asset Hub may hold, in planck (a tenth of
 * the relay chain's): 0.1 DOT on Polkadot (10 decimals), 0.001 WND on Westend
 * (12 decimals). An account below it is removed and its remainder lost.
 */
export const EXISTENTIAL_DEPOSIT: Readonly<Record<NetworkMode, bigint>> = { mainnet: 1_000_000_000n, testnet: 1_000_000_000n };

/** The Balances pallet's index in the Asset Hub runtimes, and its transfer_keep_alive call. */
export const BALANCES_PALLET = 10;
export const TRANSFER_KEEP_ALIVE = 3;

/** Blocks a signed transfer stays valid for (about six minutes). */
export const MORTAL_PERIOD = 64;
