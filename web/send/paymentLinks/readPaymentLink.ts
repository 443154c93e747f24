import { BIP21_SCHEMES, readBip21 } from './bip21';
import { readEip681 } from './eip681';
import { accept, refuse, splitScheme, type LinkReading } from './paymentLink';
import { readSolanaPay } from './solanaPay';
import { readTonTransfer } from './tonTransfer';

/*
 * One entry for whatever the person scans or pastes into the recipient: a
 * payment link of one of the standards the send form reads, or a bare
 * address, which is for the network chosen and is checked as typed.
 */

export const NOT_A_PAYMENT_LINK =
  'This is not a payment link or an address Qarn Wallet can read. It reads bitcoin:, litecoin:, dogecoin:, ethereum:, solana: and ton:// links.';

const LINK_SCHEMES = new Set([...Object.keys(BIP21_SCHEMES), 'ethereum', 'solana', 'ton']);

/** True when the text starts with the scheme of a payment link the form reads. */
export function looksLikePaymentLink(text: string): boolean {
  const s = splitScheme(text.trim());
  return s !== null && LINK_SCHEMES.has(s.scheme);
}

/** `chosenNetworkId`: the network of the send being filled in. */
export function readPaymentLink(text: string, chosenNetworkId: string | null): LinkReading {
  const value = text.trim();
  const s = splitScheme(value);
  if (s === null) {
    if (value === '' || /\s/.test(value)) return refuse(NOT_A_PAYMENT_LINK);
    return accept({ networkId: null, recipient: value });
  }
  const bip21 = BIP21_SCHEMES[s.scheme];
  if (bip21) return readBip21(bip21, s.rest);
  if (s.scheme === 'ethereum') return readEip681(s.rest, chosenNetworkId);
  if (s.scheme === 'solana') return readSolanaPay(s.rest);
  if (s.scheme === 'ton') return readTonTransfer(s.rest);
  return refuse(NOT_A_PAYMENT_LINK);
}
