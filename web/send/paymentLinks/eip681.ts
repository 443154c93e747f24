import { evmChainId, getAllNetworks, isEvmNetwork } from '../../chains/registry';
import { accept, MALFORMED_LINK, readQuery, refuse, splitQuery, unknownRequiredParam, type LinkReading } from './paymentLink';

/*
 * EIP-681 links: "ethereum:[pay-]<address>[@<chain id>][/transfer][?…]". A
 * payment of the network's coin names the recipient and its `value` in wei;
 * an ERC-20 payment names the token contract, the function `transfer` and its
 * arguments `address` (the recipient) and `uint256` (base units). Numbers may
 * be written with an exponent ("2.014e18") but must come to a whole number.
 * The fee figures a link may carry (`gas`, `gasLimit`, `gasPrice`) are left
 * out: the wallet estimates its own fee, as for a typed send. Any other
 * parameter or function changes what the link asks and is refused.
 */

const HEX_ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const FEE_KEYS = new Set(['gas', 'gasLimit', 'gasPrice']);

export const notAPayment = (fn: string) => `This link calls the contract function "${fn}", not a payment, so it can't be paid from here.`;
export const unknownChain = (id: string) => `This link is for the EVM chain ${id}, which Qarn Wallet does not send on.`;
export const namedRecipient = (name: string) =>
  `This link names its recipient "${name}" rather than giving an address, and Qarn Wallet pays only to addresses. Ask the payee for the address.`;
export const COIN_WITH_TOKEN = 'This link sends the coin to a token contract along with a token payment, which would lose it, so it is refused.';
export const FRACTION_OF_UNIT = 'This link asks for a fraction of the smallest unit, which cannot be sent.';

/**
 * A number as EIP-681 writes it ("1", "2.014e18", "+5", "1E3") in whole base
 * units; null when it is not a number, and 'fraction' when it does not come
 * to a whole number or is negative.
 */
export function readLinkNumber(text: string): bigint | 'fraction' | null {
  const m = /^([+-]?)(\d*)(?:\.(\d+))?(?:[eE](\d*))?$/.exec(text);
  if (!m || (m[2] === '' && m[3] === undefined)) return null;
  const sign = m[1] === '-' ? -1n : 1n;
  const whole = m[2] ?? '';
  const fraction = m[3] ?? '';
  const exponent = m[4] ? Number(m[4]) : 0;
  // A longer exponent than any amount needs is not a payment.
  if (exponent > 96) return null;
  const digits = whole + fraction;
  const shift = exponent - fraction.length;
  let value: bigint;
  if (shift >= 0) value = BigInt(digits || '0') * 10n ** BigInt(shift);
  else {
    const cut = digits.slice(digits.length + shift);
    if (/[1-9]/.test(cut)) return 'fraction';
    value = BigInt(digits.slice(0, digits.length + shift) || '0');
  }
  if (sign < 0n && value !== 0n) return 'fraction';
  return value;
}

/** The EVM network of a chain id in the current network mode, or null. */
export function networkOfChainId(chainId: number): string | null {
  for (const n of getAllNetworks()) {
    if (!isEvmNetwork(n.id)) continue;
    try {
      if (evmChainId(n.id) === chainId) return n.id;
    } catch {
      // not an EVM network in this mode
    }
  }
  return null;
}

/**
 * `rest` is what follows "ethereum:". Without a chain id the link is for the
 * EVM network chosen (`chosenNetworkId`), or Ethereum when the one chosen is
 * not an EVM network.
 */
export function readEip681(rest: string, chosenNetworkId: string | null): LinkReading {
  const { path, query } = splitQuery(rest.startsWith('pay-') ? rest.slice(4) : rest);
  const m = /^([^@/]+)(?:@([^/]*))?(?:\/(.*))?$/.exec(path);
  if (!m) return refuse(MALFORMED_LINK);
  const target = m[1]!;
  const chain = m[2];
  const fn = m[3];
  if (!HEX_ADDRESS.test(target)) {
    // A name ("alice.eth") is the standard's other target form; another prefix is not a payment.
    if (/^[^-]+-/.test(target) || !/^[A-Za-z0-9.-]+\.[A-Za-z]+$/.test(target)) return refuse(MALFORMED_LINK);
    return refuse(namedRecipient(target));
  }
  let networkId: string;
  if (chain !== undefined) {
    if (!/^\d{1,15}$/.test(chain)) return refuse(MALFORMED_LINK);
    const found = networkOfChainId(Number(chain));
    if (!found) return refuse(unknownChain(chain));
    networkId = found;
  } else {
    networkId = chosenNetworkId && isEvmNetwork(chosenNetworkId) ? chosenNetworkId : 'ethereum';
  }
  const q = readQuery(query);
  if ('problem' in q) return refuse(q.problem);
  const params = q.params;

  if (fn === undefined || fn === '') {
    let amountRaw: bigint | undefined;
    for (const [name, value] of params) {
      if (FEE_KEYS.has(name)) continue;
      if (name !== 'value') return refuse(unknownRequiredParam(name));
      const n = readLinkNumber(value);
      if (n === null) return refuse(MALFORMED_LINK);
      if (n === 'fraction') return refuse(FRACTION_OF_UNIT);
      amountRaw = n;
    }
    return accept({ networkId, recipient: target, ...(amountRaw !== undefined ? { amountRaw } : {}) });
  }
  if (fn !== 'transfer') return refuse(notAPayment(fn));
  let recipient: string | undefined;
  let amountRaw: bigint | undefined;
  for (const [name, value] of params) {
    if (FEE_KEYS.has(name)) continue;
    if (name === 'address') {
      if (!HEX_ADDRESS.test(value)) return /\./.test(value) ? refuse(namedRecipient(value)) : refuse(MALFORMED_LINK);
      recipient = value;
    } else if (name === 'uint256') {
      const n = readLinkNumber(value);
      if (n === null) return refuse(MALFORMED_LINK);
      if (n === 'fraction') return refuse(FRACTION_OF_UNIT);
      amountRaw = n;
    } else if (name === 'value') {
      const n = readLinkNumber(value);
      if (n === null) return refuse(MALFORMED_LINK);
      if (n !== 0n) return refuse(COIN_WITH_TOKEN);
    } else return refuse(unknownRequiredParam(name));
  }
  if (recipient === undefined) return refuse(MALFORMED_LINK);
  return accept({ networkId, recipient, token: target, ...(amountRaw !== undefined ? { amountRaw } : {}) });
}
