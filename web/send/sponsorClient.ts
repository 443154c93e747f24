import type { z } from '../core/zod';
import { getExplorerTxUrl } from '../chains/registry';
import { proxyFetch } from '../relay/relayClient';

/*
 * The relay's sponsor service, as every gas-less road speaks to it: a quote
 * asked for one send, and the hand-over of what the wallet signed, read as a
 * verdict of sent, not sent or unknown. The client checks only the form of
 * the sponsor's answers; each road checks what they say against the person's
 * intent before anything is signed, and what a "sent" answer must prove.
 *
 * A hand-over that may have reached the sponsor is never not sent: only a
 * refusal the sponsor answered itself (a 4xx other than a timeout) is.
 */

export type SponsorFetch = typeof proxyFetch;

export type SponsorOutcome =
  | { kind: 'sent'; txHash: string; explorerUrl: string }
  | { kind: 'refused'; message: string }
  | { kind: 'not_sent'; message: string }
  | { kind: 'unknown'; message: string };

export type SponsorQuoteOutcome<Q> = { kind: 'quoted'; quote: Q } | { kind: 'refused'; message: string } | { kind: 'not_sent'; message: string };

export const SPONSOR_UNKNOWN_MESSAGE =
  'The gas-less send was handed to the sponsor, but no answer came back. It may have been sent: check your balance and Activity before sending again — a new send could pay twice.';

/** A quote that was checked when it was asked but no longer passes the build's pin or fee bound. */
export const STALE_QUOTE_MESSAGE = "This gas-less quote no longer fits this build's sponsor rules. Nothing was signed.";

/** One request to the sponsor service; it may move money, so the relay never retries it. */
export function postToSponsor(f: SponsorFetch, path: string, body: unknown): Promise<Response> {
  return f('sponsor', path, { method: 'POST', body: JSON.stringify(body), headers: { 'content-type': 'application/json' }, movesMoney: true });
}

export interface QuoteRequest {
  network: string;
  token: string;
  from: string;
  to: string;
  amountRaw: bigint;
}

/** Asks the sponsor to quote one send; an answer that fails `schema`, or no answer, is not sent (nothing was signed). */
export async function askSponsorQuote<T>(
  f: SponsorFetch,
  q: QuoteRequest,
  schema: z.ZodType<T>,
): Promise<{ ok: true; answer: T } | { ok: false; outcome: { kind: 'not_sent'; message: string } }> {
  try {
    const r = await postToSponsor(f, '/quote', { network: q.network, token: q.token, from: q.from, to: q.to, amount: q.amountRaw.toString() });
    const parsed = schema.safeParse(r.ok ? await r.json() : null);
    if (!parsed.success)
      return { ok: false, outcome: { kind: 'not_sent', message: `The sponsor could not quote this send (HTTP ${r.status}). Nothing was signed or sent.` } };
    return { ok: true, answer: parsed.data };
  } catch (e) {
    return {
      ok: false,
      outcome: { kind: 'not_sent', message: `The sponsor could not be reached, so nothing was signed or sent: ${e instanceof Error ? e.message : String(e)}` },
    };
  }
}

export type SubmitVerdict<T> = { verdict: 'sent'; answer: T } | { verdict: 'not_sent'; status: number } | { verdict: 'unknown' };

/**
 * Hands a signed send to the sponsor. Sent: a success whose body passes
 * `schema` (the road still checks what it names). Not sent: the sponsor's
 * own refusal. Unknown: anything else, a request lost on the way included.
 */
export async function submitToSponsor<T>(f: SponsorFetch, body: unknown, schema: z.ZodType<T>): Promise<SubmitVerdict<T>> {
  let r: Response;
  try {
    r = await postToSponsor(f, '/send', body);
  } catch {
    return { verdict: 'unknown' };
  }
  if (r.status >= 400 && r.status < 500 && r.status !== 408) return { verdict: 'not_sent', status: r.status };
  let answer: unknown = null;
  try {
    answer = await r.json();
  } catch {
    answer = null;
  }
  const sent = schema.safeParse(answer);
  if (!r.ok || !sent.success) return { verdict: 'unknown' };
  return { verdict: 'sent', answer: sent.data };
}

/** The first words of a not-sent hand-over; each road adds what its signatures still allow. */
export function sponsorRefusedText(status: number): string {
  return `The sponsor refused the send (HTTP ${status}), so nothing was sent.`;
}

/** The explorer page of a sponsored send, or "" where the network has none in this mode. */
export function sponsoredExplorerUrl(networkId: string, txHash: string): string {
  try {
    return getExplorerTxUrl(networkId, txHash);
  } catch {
    return '';
  }
}
