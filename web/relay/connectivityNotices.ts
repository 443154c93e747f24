/*
 * What a page says when a feature needs the wallet's relay service and the
 * relay cannot be used (none is set up, or this installation has no relay
 * credential yet). Plain words: what needs the relay, what still works.
 */

export const NFT_NO_RELAY_TEXT =
  "NFTs are listed through Qarn's relay service, which this wallet cannot use right now, so they cannot be shown here. Your NFTs stay safe on their networks.";

export const BUY_NO_RELAY_TEXT =
  "Buying with a card goes through Qarn's relay service, which this wallet cannot use right now. You can still receive coins from another wallet or an exchange on the Receive page.";

export const SELL_NO_RELAY_TEXT =
  "Selling for money goes through Qarn's relay service, which this wallet cannot use right now. You can still send coins to an exchange from the Send page.";
