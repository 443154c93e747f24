import { NO_RELAY_CONFIGURED, relayUnavailableReason } from './relayClient';

/*
 * What a page says when a feature needs the wallet's relay service and the
 * relay cannot be used. Two cases read differently: a wallet set up without
 * any relay can never do it (said plainly, with no promise of later), and a
 * relay that is set up but not usable yet (no credential) is a passing state.
 * Plain words: what cannot be done, what still works.
 */

export type RelayFeature = 'nfts' | 'buy' | 'sell' | 'gasless';

export const NFT_NO_RELAY_TEXT =
  "NFTs are listed through Qarn's relay service, which this wallet cannot use right now, so they cannot be shown here. Your NFTs stay safe on their networks.";

export const BUY_NO_RELAY_TEXT =
  "Buying with a card goes through Qarn's relay service, which this wallet cannot use right now. You can still receive coins from another wallet or an exchange on the Receive page.";

export const SELL_NO_RELAY_TEXT =
  "Selling for money goes through Qarn's relay service, which this wallet cannot use right now. You can still send coins to an exchange from the Send page.";

export const GASLESS_NO_RELAY_TEXT =
  "Gas-less sends go through Qarn's relay service, which this wallet cannot use right now. This send pays its own network fee.";

export const NFT_NEVER_TEXT = 'This wallet does not list NFTs: it is not connected to a service that reads them. Your NFTs stay safe on their networks.';

export const BUY_NEVER_TEXT =
  'This wallet does not sell coins for card payments. You can still receive coins from another wallet or an exchange on the Receive page.';

export const SELL_NEVER_TEXT = 'This wallet does not buy coins for money. You can still send coins to an exchange from the Send page.';

export const GASLESS_NEVER_TEXT = 'This wallet does not make gas-less sends, so this send pays its own network fee.';

const TEXTS: Record<RelayFeature, { never: string; notNow: string }> = {
  nfts: { never: NFT_NEVER_TEXT, notNow: NFT_NO_RELAY_TEXT },
  buy: { never: BUY_NEVER_TEXT, notNow: BUY_NO_RELAY_TEXT },
  sell: { never: SELL_NEVER_TEXT, notNow: SELL_NO_RELAY_TEXT },
  gasless: { never: GASLESS_NEVER_TEXT, notNow: GASLESS_NO_RELAY_TEXT },
};

/** Whether the wallet is set up with a relay at all (usable or not yet). */
export function hasRelay(): boolean {
  return relayUnavailableReason() !== NO_RELAY_CONFIGURED;
}

/** The notice for `feature` when the relay cannot be used; null when it can. */
export function relayNotice(feature: RelayFeature): string | null {
  const reason = relayUnavailableReason();
  if (reason === null) return null;
  return reason === NO_RELAY_CONFIGURED ? TEXTS[feature].never : TEXTS[feature].notNow;
}
