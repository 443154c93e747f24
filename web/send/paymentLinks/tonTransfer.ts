import { formatRawAmount } from '../../core/amount/amounts';
import { accept, MALFORMED_LINK, readQuery, refuse, unknownRequiredParam, type LinkReading } from './paymentLink';

/*
 * TON transfer links: "ton://transfer/<address>?amount=<nanotons>&text=<comment>".
 * The amount is a whole number of nanotons; the text is the comment the
 * transfer carries. `bin` (a raw message body), `init` (a contract to deploy)
 * and `jetton` (a token, whose amount is then in the token's units) each
 * change what is sent, and this wallet's TON sends carry none of them, so a
 * link with one is refused; other parameters are ignored.
 */

const MUST_UNDERSTAND = ['bin', 'init', 'jetton'];
const TON_DECIMALS = 9;

/** `rest` is what follows "ton:". */
export function readTonTransfer(rest: string): LinkReading {
  const m = /^\/\/transfer\/([^?/]+)\/?(?:\?(.*))?$/s.exec(rest);
  if (!m) return refuse(MALFORMED_LINK);
  let address: string;
  try {
    address = decodeURIComponent(m[1]!);
  } catch {
    return refuse(MALFORMED_LINK);
  }
  // The friendly form (base64url, 48 characters) or the raw "workchain:hex".
  if (!/^[A-Za-z0-9_+/=-]{48}$/.test(address) && !/^-?\d+:[0-9a-fA-F]{64}$/.test(address)) return refuse(MALFORMED_LINK);
  const q = readQuery(m[2] ?? '');
  if ('problem' in q) return refuse(q.problem);
  for (const name of MUST_UNDERSTAND) if (q.params.has(name)) return refuse(unknownRequiredParam(name));
  const out: { networkId: string; recipient: string; amount?: string; memo?: string } = { networkId: 'ton', recipient: address };
  const amount = q.params.get('amount');
  if (amount !== undefined) {
    if (!/^\d{1,40}$/.test(amount)) return refuse(MALFORMED_LINK);
    out.amount = formatRawAmount(BigInt(amount), TON_DECIMALS);
  }
  const text = q.params.get('text');
  if (text !== undefined && text !== '') out.memo = text;
  return accept(out);
}
