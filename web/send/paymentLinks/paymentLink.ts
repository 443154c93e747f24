/*
 * What a payment link asks for, as each reader hands it to the send form.
 * Readers only take the link apart: the recipient, the amount and the memo
 * are then checked by the form exactly as if the person had typed them. A
 * reader refuses a link it cannot read whole, with the one sentence the
 * person sees; nothing of a refused link reaches the form.
 */

export interface PaymentLink {
  /** The network the link is for; null for a bare address, which is for the network chosen. */
  networkId: string | null;
  recipient: string;
  /** The amount in the coin's or token's own units, as decimal text. */
  amount?: string;
  /** The amount in base units, for links that write it so (the token's decimals make it decimal text). */
  amountRaw?: bigint;
  /** The token's contract or mint; absent for the network's own coin. */
  token?: string;
  /** A memo, tag or comment the transfer must carry. */
  memo?: string;
  /** The payee's own words, shown escaped and never sent. */
  label?: string;
  message?: string;
  /** Keys the transfer must name so the payee can find it (Solana Pay). */
  references?: string[];
}

export type LinkReading = { ok: true; link: PaymentLink } | { ok: false; problem: string };

export const refuse = (problem: string): LinkReading => ({ ok: false, problem });
export const accept = (link: PaymentLink): LinkReading => ({ ok: true, link });

export const MALFORMED_LINK = 'This payment link is not written correctly, so nothing was filled in. Ask the payee for a new one.';
export const unknownRequiredParam = (name: string) =>
  `This payment link asks for "${name}", which Qarn Wallet does not understand, so it can't be paid from here.`;
export const REPEATED_PARAM = (name: string) => `This payment link gives "${name}" more than once, so it can't be told what it asks for.`;

/**
 * The link's query as name/value pairs, percent-decoded; null when an escape
 * is broken or a name repeats. A plus sign is kept as written: these links
 * encode a space as %20. Names in `repeatable` may appear more than once and
 * are gathered apart.
 */
export function readQuery(
  query: string,
  repeatable: ReadonlySet<string> = new Set(),
): { params: Map<string, string>; repeated: Map<string, string[]> } | { problem: string } {
  const params = new Map<string, string>();
  const repeated = new Map<string, string[]>();
  if (query === '') return { params, repeated };
  for (const part of query.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    let name: string;
    let value: string;
    try {
      name = decodeURIComponent(eq < 0 ? part : part.slice(0, eq));
      value = decodeURIComponent(eq < 0 ? '' : part.slice(eq + 1));
    } catch {
      return { problem: MALFORMED_LINK };
    }
    if (repeatable.has(name)) {
      repeated.set(name, [...(repeated.get(name) ?? []), value]);
      continue;
    }
    if (params.has(name)) return { problem: REPEATED_PARAM(name) };
    params.set(name, value);
  }
  return { params, repeated };
}

/** Splits "scheme:rest"; the scheme is compared without regard to case. */
export function splitScheme(text: string): { scheme: string; rest: string } | null {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/s.exec(text);
  return m ? { scheme: m[1]!.toLowerCase(), rest: m[2]! } : null;
}

/** Splits "path?query" at the first question mark. */
export function splitQuery(rest: string): { path: string; query: string } {
  const q = rest.indexOf('?');
  return q < 0 ? { path: rest, query: '' } : { path: rest.slice(0, q), query: rest.slice(q + 1) };
}

/** A plain non-negative decimal ("1", "0.5", "20.30"); no sign, exponent, blanks or a bare point. */
export const PLAIN_DECIMAL = /^\d+(?:\.\d+)?$/;

/** The decimal without leading zeros in the whole part or trailing zeros in the fraction. */
export function normaliseDecimal(text: string): string {
  const [whole = '0', fraction = ''] = text.split('.');
  const w = whole.replace(/^0+(?=\d)/, '');
  const f = fraction.replace(/0+$/, '');
  return f === '' ? w : `${w}.${f}`;
}
