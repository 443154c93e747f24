import { formatRawAmount, readExactUnits, tooPreciseText } from '../../core/amount/amounts';
import { findNetwork, networkName } from '../../chains/registry';
import { tokenRegistry, type TokenRecord } from '../../chains/tokens';
import { HIDDEN_IN_TEXT_WARNING, visibleLine, visibleText } from '../../safety/visibleText';
import { memoFieldFor } from '../recipient';
import type { PaymentLink } from './paymentLink';

/*
 * What a read link does to the send form of `chosen`: fill it (recipient,
 * amount in the token's decimals, memo), send the person to the form of the
 * coin or token the link asks for, or refuse with one sentence. Filling only
 * sets the fields; the form then checks them as if typed, and the send goes
 * through the same confirmation and native permit.
 */

export interface LinkNotes {
  /** The payee's label and message, escaped for one line each. */
  lines: string[];
  /** Set when the payee's text or memo held hidden or direction-changing characters. */
  warning: string | null;
}

export type LinkPlan =
  | { kind: 'fill'; to: string; amount: string | null; memo: string | null; references: string[]; notes: LinkNotes }
  | { kind: 'switch'; tokenId: string; problem: string; offer: string }
  | { kind: 'refuse'; problem: string };

const sendsOn = (networkId: string) => {
  const n = findNetwork(networkId);
  return n !== undefined && n.enabled && !n.hidden;
};

export function planLinkSend(link: PaymentLink, chosen: TokenRecord): LinkPlan {
  const networkId = link.networkId ?? chosen.networkId;
  if (!sendsOn(networkId)) return { kind: 'refuse', problem: `Qarn Wallet does not send on ${networkName(networkId)}.` };
  const token = link.token === undefined ? tokenRegistry.getNativeToken(networkId) : tokenRegistry.getByContract(networkId, link.token);
  if (!token) {
    return {
      kind: 'refuse',
      problem: `This link asks for a token Qarn Wallet does not offer on ${networkName(networkId)} (${visibleLine(link.token ?? '')}).`,
    };
  }
  if (token.id !== chosen.id) {
    const what = `${token.symbol} on ${networkName(networkId)}`;
    return {
      kind: 'switch',
      tokenId: token.id,
      problem: `This link is for ${what}, not ${chosen.symbol} on ${networkName(chosen.networkId)}.`,
      offer: `Send ${what} instead`,
    };
  }
  let amount: string | null = null;
  if (link.amountRaw !== undefined) amount = formatRawAmount(link.amountRaw, token.decimals);
  else if (link.amount !== undefined) {
    const exact = readExactUnits(link.amount, token.decimals);
    if (!exact.ok)
      return {
        kind: 'refuse',
        problem: exact.problem === 'too_precise' ? tooPreciseText(token.symbol, token.decimals) : 'The amount in this link is not a number.',
      };
    amount = formatRawAmount(exact.raw, token.decimals);
  }
  // Solana sends carry a link's memo though the form offers no memo field for typing one.
  if (link.memo !== undefined && memoFieldFor(networkId) === null && networkId !== 'solana') {
    return {
      kind: 'refuse',
      problem: `This link asks for a memo, which Qarn Wallet's ${networkName(networkId)} sends can't carry, so it can't be paid from here.`,
    };
  }
  const lines: string[] = [];
  let hidden = false;
  for (const [name, text] of [
    ['Label', link.label],
    ['Message', link.message],
  ] as const) {
    if (text === undefined || text === '') continue;
    const v = visibleText(text, { oneLine: true });
    hidden ||= v.hidden || v.oddSpaces;
    lines.push(`${name}: ${v.text}`);
  }
  if (link.memo !== undefined) {
    // The memo field shows the text as it is: a memo with hidden characters is also shown escaped.
    const v = visibleText(link.memo, { oneLine: true });
    if (v.hidden || v.oddSpaces) {
      hidden = true;
      lines.push(`Memo: ${v.text}`);
    }
  }
  return {
    kind: 'fill',
    to: link.recipient,
    amount,
    memo: link.memo ?? null,
    references: link.references ?? [],
    notes: { lines, warning: hidden ? HIDDEN_IN_TEXT_WARNING : null },
  };
}
