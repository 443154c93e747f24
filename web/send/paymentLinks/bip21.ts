import { accept, MALFORMED_LINK, normaliseDecimal, readQuery, refuse, splitQuery, unknownRequiredParam, type LinkReading } from './paymentLink';

/*
 * BIP-21 links of the Bitcoin family: "bitcoin:<address>?amount=&label=&message=",
 * and the same form under "litecoin:" and "dogecoin:". The amount is in whole
 * coins with a point; a parameter whose name starts with "req-" must be
 * understood, so a link with one is refused; other unknown parameters are
 * ignored, as the standard says.
 */

export const BIP21_SCHEMES: Readonly<Record<string, string>> = { bitcoin: 'bitcoin', litecoin: 'litecoin', dogecoin: 'dogecoin' };

const KNOWN = new Set(['amount', 'label', 'message']);

/** The standard's amount: digits with at most one point, either side of it possibly empty (".5", "20."), not the point alone. */
const BIP21_AMOUNT = /^(?:\d+(?:\.\d*)?|\.\d+)$/;

/** `rest` is what follows the scheme and its colon. */
export function readBip21(networkId: string, rest: string): LinkReading {
  const { path, query } = splitQuery(rest);
  let address: string;
  try {
    address = decodeURIComponent(path);
  } catch {
    return refuse(MALFORMED_LINK);
  }
  // Addresses are letters and digits only; "//" and anything else is not this form.
  if (!/^[A-Za-z0-9]+$/.test(address)) return refuse(MALFORMED_LINK);
  // A QR code may carry a bech32 address in capitals, which is the same address.
  if (/^[A-Z0-9]+$/.test(address) && /^(BC1|TB1|BCRT1|LTC1|TLTC1)/.test(address)) address = address.toLowerCase();
  const q = readQuery(query);
  if ('problem' in q) return refuse(q.problem);
  for (const name of q.params.keys()) {
    if (name.toLowerCase().startsWith('req-')) return refuse(unknownRequiredParam(name));
  }
  const out: { networkId: string; recipient: string; amount?: string; label?: string; message?: string } = { networkId, recipient: address };
  for (const [name, value] of q.params) {
    if (!KNOWN.has(name)) continue;
    if (name === 'amount') {
      if (!BIP21_AMOUNT.test(value)) return refuse(MALFORMED_LINK);
      out.amount = normaliseDecimal(value.startsWith('.') ? `0${value}` : value);
    } else if (name === 'label') out.label = value;
    else out.message = value;
  }
  return accept(out);
}
