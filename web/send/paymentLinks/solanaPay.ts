import { base58 } from '@scure/base';
import { accept, MALFORMED_LINK, normaliseDecimal, PLAIN_DECIMAL, readQuery, refuse, splitQuery, type LinkReading } from './paymentLink';

/*
 * Solana Pay transfer requests: "solana:<recipient>?amount=&spl-token=&reference=&label=&message=&memo=".
 * The amount is in whole SOL or whole tokens (a plain decimal, never an
 * exponent); `spl-token` names the token's mint; each `reference` is a key the
 * transfer must name; `memo` goes into the transaction. The other form,
 * "solana:https://…", asks the wallet to fetch a transaction from a website,
 * which this wallet never does.
 */

export const TRANSACTION_REQUEST =
  'This link asks Qarn Wallet to fetch a transaction from a website, which it never does. Ask the payee for a plain payment link or their address.';

const REPEATABLE = new Set(['reference']);

function isPublicKey(text: string): boolean {
  if (!/^[1-9A-HJ-NP-Za-km-z]{32,44}$/.test(text)) return false;
  try {
    return base58.decode(text).length === 32;
  } catch {
    return false;
  }
}

/** `rest` is what follows "solana:". */
export function readSolanaPay(rest: string): LinkReading {
  const { path, query } = splitQuery(rest);
  let recipient: string;
  try {
    recipient = decodeURIComponent(path);
  } catch {
    return refuse(MALFORMED_LINK);
  }
  if (/^https?:/i.test(recipient)) return refuse(TRANSACTION_REQUEST);
  if (!isPublicKey(recipient)) return refuse(MALFORMED_LINK);
  const q = readQuery(query, REPEATABLE);
  if ('problem' in q) return refuse(q.problem);
  const p = q.params;
  const out: { networkId: string; recipient: string; amount?: string; token?: string; memo?: string; label?: string; message?: string; references?: string[] } =
    {
      networkId: 'solana',
      recipient,
    };
  const amount = p.get('amount');
  if (amount !== undefined) {
    // A fraction must have its leading zero ("0.5", never ".5").
    if (!PLAIN_DECIMAL.test(amount)) return refuse(MALFORMED_LINK);
    out.amount = normaliseDecimal(amount);
  }
  const mint = p.get('spl-token');
  if (mint !== undefined) {
    if (!isPublicKey(mint)) return refuse(MALFORMED_LINK);
    out.token = mint;
  }
  const references = q.repeated.get('reference') ?? [];
  if (references.some((r) => !isPublicKey(r))) return refuse(MALFORMED_LINK);
  if (references.length > 0) out.references = references;
  const memo = p.get('memo');
  if (memo !== undefined && memo !== '') out.memo = memo;
  const label = p.get('label');
  if (label !== undefined) out.label = label;
  const message = p.get('message');
  if (message !== undefined) out.message = message;
  return accept(out);
}
