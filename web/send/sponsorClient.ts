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
 * The sponsor's word never makes a hand-over not sent: what the wallet
 * signed is in its hands, and a refusal it answers (a 4xx other than a
 * timeout) proves nothing about what it does with it while the signatures
 * stay usable. A refusal is therefore an unknown outcome that says until
 * when; only the network's own answer (a transfer that failed on chain) is
 * not sent.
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

export type SubmitVerdict<T> = { verdict: 'sent'; answer: T } | { verdict: 'refused'; status: number } | { verdict: 'unknown' };

/**
 * Hands a signed send to the sponsor. Sent: a success whose body passes
 * `schema` (the road still checks what it names). Refused: the sponsor's own
 * refusal, which the road reports as unknown with how long its signatures
 * stay usable (`sponsorRefusedText`). Unknown: anything else, a request lost
 * on the way included.
 */
export async function submitToSponsor<T>(f: SponsorFetch, body: unknown, schema: z.ZodType<T>): Promise<SubmitVerdict<T>> {
  let r: Response;
  try {
    r = await postToSponsor(f, '/send', body);
  } catch {
    return { verdict: 'unknown' };
  }
  if (r.status >= 400 && r.status < 500 && r.status !== 408) return { verdict: 'refused', status: r.status };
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

/**
 * What the person reads when the sponsor refused a hand-over: the sponsor
 * still holds the signatures, and `usable` says what they allow and until
 * when, so the person checks before paying again.
 */
export function sponsorRefusedText(status: number, usable: string): string {
  return `The sponsor answered that it refused the send (HTTP ${status}), but it holds what you signed and could still send it. ${usable} Check your balance and Activity before sending again — a new send could pay twice.`;
}

/**
 * The local time by which a signature has lapsed, "HH:MM", rounded up to the
 * minute: a signature is never said to have lapsed while it still works.
 */
export function lapseClock(ms: number): string {
  const d = new Date(Math.ceil(ms / 60_000) * 60_000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** The explorer page of a sponsored send, or "" where the network has none in this mode. */
export function sponsoredExplorerUrl(networkId: string, txHash: string): string {
  try {
    return getExplorerTxUrl(networkId, txHash);
  } catch {
    return '';
  }
}
