import { DIAL_FAILURE_GATEWAY_HOSTS } from '../config/build';
import { assertNever } from '../errors/assertNever';
import { err, ok, type Result } from '../errors/result';
import { isPayloadIntrinsicReject, isRetryableReject } from '../errors/rejectReasons';
import { WalletError, WalletErrorCode } from '../errors/walletError';
import { sanitizeTechnicalLine } from '../technical/sanitize';
import { isBroadcastFailure, isVerdict, priorDeliveryPossibleAfter, type Attempt, type BroadcastFailure, type Verdict } from './failure';

/*
 * The broadcast outcome model. Providers are tried strictly one after the
 * other; each answer becomes a verdict, and the run settles as success, a
 * rejection, or an unknown outcome. The rule it serves: never report "not
 * sent" when the bytes may have reached a node, since a second send could pay
 * twice.
 */

export const QARN_ORIGIN_HEADER = 'X-Qarn-Origin';
export const NODE_UNAVAILABLE_STATUSES: readonly number[] = [401, 402, 403, 404, 405, 418, 429];
export const AMBIGUOUS_STATUSES: readonly number[] = [408, 502, 504];
export const GATEWAY_DIAL_FAILURE_STATUSES: readonly number[] = [502, 503];
export const GATEWAY_DIAL_FAILURE_SCAN_CHARS = 2048;
export const RELAY_MASKED_5XX_ERROR = 'Upstream service error';
export const RELAY_MASKED_4XX_ERROR = 'Upstream request failed';
export const CONNECT_PHASE_CODES: readonly string[] = [
  'ENOTFOUND',
  'EAI_AGAIN',
  'ECONNREFUSED',
  'EHOSTUNREACH',
  'ENETUNREACH',
  'UND_ERR_CONNECT_TIMEOUT',
  'CERT_HAS_EXPIRED',
  'DEPTH_ZERO_SELF_SIGNED_CERT',
  'SELF_SIGNED_CERT_IN_CHAIN',
  'UNABLE_TO_VERIFY_LEAF_SIGNATURE',
  'ERR_TLS_CERT_ALTNAME_INVALID',
];
export const PRE_SEND_KINDS: readonly string[] = ['dns', 'tls_certificate'];

/** Thrown by a chain's broadcast preparation when certainly nothing was sent. */
export class BroadcastNotSentError extends Error {
  override readonly name = 'BroadcastNotSentError';
  readonly phase = 'connect' as const;
}

/** What a classifier sees of one HTTP answer. */
export interface Answer {
  url: string;
  status: number;
  bodyText: string;
  json?: unknown;
  origin?: 'upstream' | 'proxy';
}

export interface BroadcastProvider {
  label: string;
  url: string;
  backend?: string;
  send: () => Promise<unknown>;
  classify: (answer: Answer) => Verdict;
}

export interface BroadcastInput {
  providers: readonly BroadcastProvider[];
  chain: string;
  localTxHash: string | null;
  priorDeliveryPossible: boolean;
}

export type BroadcastResult = Result<{ txHash: string }, BroadcastFailure>;

function isObject(v: unknown): v is Record<string, unknown> {
  return (typeof v === 'object' && v !== null) || typeof v === 'function';
}

export function parseJsonOrUndefined(text: string): unknown {
  if (text.trim() === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function readStatus(response: unknown): number {
  if (!isObject(response)) return 0;
  const s = response.status;
  if (typeof s === 'number' && Number.isFinite(s)) return s;
  return response.ok === true ? 200 : 500;
}

function readHeader(response: Record<string, unknown>, name: string): string | null {
  const headers = response.headers;
  if (!isObject(headers)) return null;
  const lower = name.toLowerCase();
  if (typeof headers.get === 'function') {
    try {
      const v: unknown = (headers.get as (n: string) => unknown).call(headers, name);
      if (typeof v === 'string') return v;
    } catch {
      // fall through to a plain record
    }
  }
  for (const [k, v] of Object.entries(headers)) {
    if (k.toLowerCase() === lower && typeof v === 'string') return v;
  }
  return null;
}

function isMaskedError(v: unknown): v is string {
  return v === RELAY_MASKED_5XX_ERROR || v === RELAY_MASKED_4XX_ERROR;
}

/** Reads an answer record from a response; throws when its body cannot be read. */
export async function readHttpAnswer(url: string, response: unknown): Promise<Answer> {
  if (!isObject(response)) throw new Error('no response object');
  const status = readStatus(response);
  let bodyText: string;
  if (typeof response.text === 'function') {
    const t: unknown = await (response.text as () => unknown).call(response);
    bodyText = typeof t === 'string' ? t : String(t ?? '');
  } else if (typeof response.json === 'function') {
    const j: unknown = await (response.json as () => unknown).call(response);
    bodyText = JSON.stringify(j) ?? '';
  } else {
    throw new Error('response has no readable body');
  }
  const rawOrigin = readHeader(response, QARN_ORIGIN_HEADER)?.trim().toLowerCase();
  const origin = rawOrigin === 'upstream' || rawOrigin === 'proxy' ? rawOrigin : undefined;
  const json = parseJsonOrUndefined(bodyText);
  if (isObject(json) && isMaskedError(json.error) && typeof json.upstream === 'string' && json.upstream !== '') {
    const upstream = json.upstream;
    return { url, status, bodyText: upstream, json: parseJsonOrUndefined(upstream), origin: 'upstream' };
  }
  const answer: Answer = { url, status, bodyText, json };
  if (origin) answer.origin = origin;
  return answer;
}

function snippet(body: string): string {
  if (body.trim() === '') return '';
  return `: ${sanitizeTechnicalLine(body).slice(0, 160)}`;
}

const HTML_START_RE = /^\s*(?:<!doctype|<html|<head|<body|<\?xml)/i;

function isDialFailureGateway(url: string): boolean {
  try {
    const u = new URL(url);
    return DIAL_FAILURE_GATEWAY_HOSTS.includes(u.hostname.toLowerCase()) || u.pathname.startsWith('/v1/thorchain/');
  } catch {
    return false;
  }
}

function isGatewayDialFailure(a: Answer): boolean {
  if (a.origin === 'proxy' || !GATEWAY_DIAL_FAILURE_STATUSES.includes(a.status) || !isDialFailureGateway(a.url)) return false;
  const head = a.bodyText.slice(0, GATEWAY_DIAL_FAILURE_SCAN_CHARS);
  return !HTML_START_RE.test(head) && head.toLowerCase().includes('error when dialing');
}

/** The verdict for answers that mean the same on every chain, or null. */
export function classifyCommonHttp(a: Answer): Verdict | null {
  const t = a.status;
  if (NODE_UNAVAILABLE_STATUSES.includes(t)) return { kind: 'node_unavailable', detail: `HTTP ${t}${snippet(a.bodyText)}` };
  if (isGatewayDialFailure(a)) {
    return {
      kind: 'node_unavailable',
      detail: `HTTP ${t}, the gateway reached no node: ${sanitizeTechnicalLine(a.bodyText).slice(0, 160)}`,
    };
  }
  if (AMBIGUOUS_STATUSES.includes(t)) return { kind: 'ambiguous', detail: `HTTP ${t}${snippet(a.bodyText)}` };
  if (t >= 300 && t <= 399) return { kind: 'node_unavailable', detail: `HTTP ${t} redirect` };
  if (a.origin === 'proxy' && t >= 400) {
    const detail = `relay HTTP ${t}${snippet(a.bodyText)}`;
    return t < 500 || t === 503 ? { kind: 'node_unavailable', detail } : { kind: 'ambiguous', detail };
  }
  const json = a.json;
  if (isObject(json) && isMaskedError(json.error) && !(typeof json.upstream === 'string' && json.upstream !== '')) {
    const detail = `HTTP ${t}, reason hidden by the Qarn relay`;
    if (json.error === RELAY_MASKED_5XX_ERROR && t >= 500) return { kind: 'ambiguous', detail };
    if (json.error === RELAY_MASKED_4XX_ERROR && t >= 400 && t <= 499) return { kind: 'rejected_opaque', detail };
  }
  if (HTML_START_RE.test(a.bodyText)) {
    return t < 500
      ? { kind: 'node_unavailable', detail: `HTTP ${t} HTML page instead of an API answer` }
      : { kind: 'ambiguous', detail: `HTTP ${t} HTML error page` };
  }
  if (t >= 200 && t <= 299 && a.bodyText.trim() === '') return { kind: 'ambiguous', detail: `HTTP ${t} with an empty body` };
  return null;
}

function field(e: unknown, name: string): string | undefined {
  if (!isObject(e)) return undefined;
  const v = e[name];
  return typeof v === 'string' && v !== '' ? v : undefined;
}

/** "<name>: <message> kind=… phase=… code=…" as one sanitised line. */
export function transportDetail(e: unknown): string {
  if (!isObject(e)) {
    let text: string;
    try {
      text = String(e);
    } catch {
      text = 'unexpected value';
    }
    return sanitizeTechnicalLine(`Error: ${text}`);
  }
  let s = `${field(e, 'name') ?? 'Error'}: ${typeof e.message === 'string' ? e.message : ''}`;
  const kind = field(e, 'kind');
  const phase = field(e, 'phase');
  const code = field(e, 'code') ?? field(e.cause, 'code');
  if (kind) s += ` kind=${kind}`;
  if (phase) s += ` phase=${phase}`;
  if (code) s += ` code=${code}`;
  return sanitizeTechnicalLine(s);
}

/** The verdict of a request that threw: only a failure known to precede sending is "not reached". */
export function classifyTransport(e: unknown): Verdict {
  const detail = transportDetail(e);
  if (!isObject(e)) return { kind: 'ambiguous', detail };
  const phase = field(e, 'phase');
  if (phase === 'in_flight') return { kind: 'ambiguous', detail };
  if (phase === 'connect') return { kind: 'node_unavailable', detail };
  const kind = field(e, 'kind');
  if (kind !== undefined && PRE_SEND_KINDS.includes(kind)) return { kind: 'node_unavailable', detail };
  const code = field(e, 'code') ?? field(e.cause, 'code');
  if (code !== undefined && CONNECT_PHASE_CODES.includes(code)) return { kind: 'node_unavailable', detail };
  return { kind: 'ambiguous', detail };
}

function attemptOf(provider: BroadcastProvider, httpStatus: number | null, verdict: Verdict): Attempt {
  const a: Attempt = { provider: provider.label, httpStatus, verdict };
  if (provider.backend) a.backend = provider.backend;
  return a;
}

/** One attempt at one provider; never throws. */
export async function attemptOnce(provider: BroadcastProvider, chain: string): Promise<Attempt> {
  let response: unknown;
  try {
    response = await provider.send();
  } catch (e) {
    return attemptOf(provider, null, classifyTransport(e));
  }
  const status = readStatus(response);
  let answer: Answer;
  try {
    answer = await readHttpAnswer(provider.url, response);
  } catch (e) {
    const detail = `HTTP ${status}, body unreadable: ${transportDetail(e)}`;
    if (status >= 200 && status <= 299) return attemptOf(provider, status, { kind: 'ambiguous', detail });
    const common = classifyCommonHttp({ url: provider.url, status, bodyText: '' });
    if (common) return attemptOf(provider, status, common);
    return attemptOf(provider, status, status >= 400 && status <= 499 ? { kind: 'rejected_opaque', detail } : { kind: 'ambiguous', detail });
  }
  const common = classifyCommonHttp(answer);
  if (common) return attemptOf(provider, status, common);
  try {
    const verdict: unknown = provider.classify(answer);
    if (!isVerdict(verdict)) throw new Error('classifier answered no valid verdict');
    return attemptOf(provider, status, verdict);
  } catch (e) {
    const detail = `classifier failed on HTTP ${status}: ${transportDetail(e)}`;
    console.warn(`[broadcast] ${chain} classifier threw for ${provider.label}: ${detail}`);
    if (status >= 400 && status <= 499) {
      return attemptOf(provider, status, {
        kind: 'unrecognized',
        nodeMessage: `${detail} — ${sanitizeTechnicalLine(answer.bodyText)}`,
      });
    }
    return attemptOf(provider, status, { kind: 'ambiguous', detail });
  }
}

/** Lower-cased, hashes and numbers folded, whitespace collapsed, 160 characters. */
export function normaliseNodeMessage(m: string): string {
  return m
    .toLowerCase()
    .replace(/(?<![0-9a-f])(?:0x)?[0-9a-f]{16,}/g, '#')
    .replace(/\d+/g, '#')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 160);
}

function backendOf(a: Attempt): string {
  return a.backend && a.backend !== '' ? a.backend : a.provider;
}

function nonEmpty(s: string | null | undefined): string | null {
  return typeof s === 'string' && s !== '' ? s : null;
}

function rejectedFrom(v: Extract<Verdict, { kind: 'rejected' }>, localTxHash: string | null, attempts: Attempt[]): BroadcastFailure {
  const feeCharged = v.feeCharged === true;
  return {
    kind: 'rejected',
    reason: v.reason,
    nodeMessage: v.nodeMessage,
    retryable: isRetryableReject(v.reason),
    feeCharged,
    txHash: nonEmpty(v.txHash) ?? (feeCharged ? nonEmpty(localTxHash) : null),
    attempts,
  };
}

function rejectedOther(nodeMessage: string, attempts: Attempt[]): BroadcastFailure {
  return { kind: 'rejected', reason: 'other', nodeMessage, retryable: false, feeCharged: false, txHash: null, attempts };
}

function unknownOutcome(localTxHash: string | null, attempts: Attempt[]): BroadcastFailure {
  return { kind: 'unknown_outcome', txHash: nonEmpty(localTxHash), attempts };
}

function settleAfter(input: BroadcastInput, attempts: Attempt[]): BroadcastResult | null {
  const last = attempts[attempts.length - 1];
  if (!last) return null;
  const earlier = attempts.slice(0, -1);
  const v = last.verdict;
  const doubt = input.priorDeliveryPossible === true || earlier.some((a) => a.verdict.kind === 'ambiguous');
  const otherBackend = (a: Attempt) => backendOf(a) !== backendOf(last);
  switch (v.kind) {
    case 'accepted':
    case 'already_known': {
      const hash = nonEmpty(v.txHash) ?? nonEmpty(input.localTxHash);
      return hash ? ok({ txHash: hash }) : err(unknownOutcome(null, attempts));
    }
    case 'rejected':
      if (isPayloadIntrinsicReject(v.reason) || v.feeCharged === true) return err(rejectedFrom(v, input.localTxHash, attempts));
      if (earlier.some((a) => a.verdict.kind === 'rejected' && otherBackend(a))) {
        return err(doubt ? unknownOutcome(input.localTxHash, attempts) : rejectedFrom(v, input.localTxHash, attempts));
      }
      return null;
    case 'unrecognized': {
      const norm = normaliseNodeMessage(v.nodeMessage);
      const agrees = earlier.some((a) => a.verdict.kind === 'unrecognized' && otherBackend(a) && normaliseNodeMessage(a.verdict.nodeMessage) === norm);
      if (!agrees) return null;
      return err(doubt ? unknownOutcome(input.localTxHash, attempts) : rejectedOther(v.nodeMessage, attempts));
    }
    case 'rejected_opaque':
    case 'node_unavailable':
    case 'ambiguous':
      return null;
    default:
      return assertNever(v);
  }
}

function settleExhausted(input: BroadcastInput, attempts: Attempt[]): BroadcastResult {
  if (input.priorDeliveryPossible === true || attempts.some((a) => a.verdict.kind === 'ambiguous')) {
    return err(unknownOutcome(input.localTxHash, attempts));
  }
  for (let i = attempts.length - 1; i >= 0; i--) {
    const v = attempts[i]?.verdict;
    if (v?.kind === 'rejected') return err(rejectedFrom(v, input.localTxHash, attempts));
  }
  for (const a of attempts) {
    if (a.verdict.kind === 'unrecognized') return err(rejectedOther(a.verdict.nodeMessage, attempts));
  }
  for (const a of attempts) {
    if (a.verdict.kind === 'rejected_opaque') return err(rejectedOther(a.verdict.detail, attempts));
  }
  return err({ kind: 'not_sent', attempts });
}

/** Hands the signed bytes to each provider in turn until the outcome settles. */
export async function runBroadcast(input: BroadcastInput): Promise<BroadcastResult> {
  const attempts: Attempt[] = [];
  for (const provider of input.providers) {
    attempts.push(await attemptOnce(provider, input.chain));
    const settled = settleAfter(input, attempts);
    if (settled) return settled;
  }
  return settleExhausted(input, attempts);
}

/** Options for sending the same signed bytes again after a failed broadcast. */
export function resendBroadcastOptions(error: unknown): { priorDeliveryPossible: boolean } {
  if (error instanceof WalletError) {
    if (error.details.outcome === 'unknown_outcome') return { priorDeliveryPossible: true };
    return { priorDeliveryPossible: isBroadcastFailure(error.cause) && priorDeliveryPossibleAfter(error.cause) };
  }
  return { priorDeliveryPossible: false };
}

/** The error of a broadcast that threw before it could settle. */
export function broadcastThrowError({
  error,
  priorDeliveryPossible,
  chainLabel,
  chain,
  txHash,
}: {
  error: unknown;
  priorDeliveryPossible: boolean | undefined;
  chainLabel: string;
  chain: string;
  txHash: string | null;
}): WalletError {
  const message = error instanceof Error ? error.message : String(error);
  if (error instanceof BroadcastNotSentError) {
    if (priorDeliveryPossible === true) {
      return new WalletError(
        `Could not prepare the ${chainLabel} broadcast again (an earlier attempt may have delivered it): ${message}`,
        WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN,
        chain,
        error,
        undefined,
        { outcome: 'unknown_outcome', txHash },
      );
    }
    return new WalletError(`Could not prepare the ${chainLabel} broadcast: ${message}`, WalletErrorCode.PROVIDER_UNAVAILABLE, chain, error, undefined, {
      outcome: 'not_sent',
      retryable: false,
    });
  }
  return new WalletError(`${chainLabel} broadcast failed unexpectedly: ${message}`, WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN, chain, error, undefined, {
    outcome: 'unknown_outcome',
    txHash,
  });
}
