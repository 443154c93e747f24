import type { DappRequestEvent } from './requestRouter';

/*
 * Readers of the dApp events the native core sends to the main window. A
 * payload of another shape is dropped, never half-read.
 */

export interface NavigatedPage {
  label: string;
  origin: string | null;
  url: string | null;
  generation: number;
  bar: 'verified' | 'provisional' | 'unverified';
  phishing: { bypass: string; matched: string | null };
}

export interface BlockedPage {
  label: string;
  generation: number;
  url: string;
  host: string;
  matched: string;
  source: string;
  stage: string;
}

export interface OpenExternalAsk {
  label: string;
  generation: number;
  origin: string | null;
  url: string;
  blocked: boolean;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const str = (v: unknown): v is string => typeof v === 'string';
const gen = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
/** A request id: an integer from 0 to 2^53, which the native side lets through (2^53 itself included). */
const rpcId = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 2 ** 53;
const strOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';

function phishingOf(v: unknown): NavigatedPage['phishing'] {
  const p = obj(v);
  return { bypass: p && str(p.bypass) ? p.bypass : 'none', matched: p && str(p.matched) ? p.matched : null };
}

export function readNavigated(v: unknown): NavigatedPage | null {
  const p = obj(v);
  if (!p || !str(p.label) || !gen(p.generation) || !strOrNull(p.origin) || !strOrNull(p.url)) return null;
  const bar = p.bar === 'verified' || p.bar === 'provisional' || p.bar === 'unverified' ? p.bar : 'unverified';
  // A demoted page shows no address, whatever else the payload carries.
  return { label: p.label, origin: p.origin, url: bar === 'verified' ? p.url : null, generation: p.generation, bar, phishing: phishingOf(p.phishing) };
}

export function readMessage(v: unknown): DappRequestEvent | null {
  const p = obj(v);
  const r = obj(p?.request);
  if (!p || !r || !str(p.label) || !gen(p.generation) || !strOrNull(p.origin) || !rpcId(r.id) || !str(r.method)) return null;
  return {
    label: p.label,
    origin: p.origin,
    url: str(p.url) ? p.url : null,
    generation: p.generation,
    phishing: phishingOf(p.phishing),
    request: { id: r.id, method: r.method, params: r.params },
  };
}

export function readMeta(v: unknown): { label: string; generation: number; title: string; icon: string } | null {
  const p = obj(v);
  if (!p || !str(p.label) || !gen(p.generation) || !str(p.title) || !str(p.icon)) return null;
  return { label: p.label, generation: p.generation, title: p.title, icon: p.icon };
}

export function readBlocked(v: unknown): BlockedPage | null {
  const p = obj(v);
  if (!p || !str(p.label) || !gen(p.generation) || !str(p.url) || !str(p.host) || !str(p.matched) || !str(p.source) || !str(p.stage)) return null;
  return { label: p.label, generation: p.generation, url: p.url, host: p.host, matched: p.matched, source: p.source, stage: p.stage };
}

export function readUnjudged(v: unknown): { label: string; url: string } | null {
  const p = obj(v);
  return p && str(p.label) && str(p.url) ? { label: p.label, url: p.url } : null;
}

export type LoadEvent =
  | { label: string; generation: number; phase: 'started' | 'finished' }
  | { label: string; generation: number; phase: 'failed'; url: string; reason: string };

export function readLoadEvent(v: unknown): LoadEvent | null {
  const p = obj(v);
  if (!p || !str(p.label) || !gen(p.generation)) return null;
  if (p.phase === 'started' || p.phase === 'finished') return { label: p.label, generation: p.generation, phase: p.phase };
  if (p.phase === 'failed' && str(p.url))
    return { label: p.label, generation: p.generation, phase: 'failed', url: p.url, reason: str(p.reason) ? p.reason : '' };
  return null;
}

/** Why a page did not load, in the words of the wallet: the engine's reason read into one of a few causes. */
function loadFailureCause(reason: string): string {
  if (/resolv|name or service|not known|name resolution|no address associated/i.test(reason)) return 'its server could not be found';
  if (/tls|certificate|ssl|handshake/i.test(reason)) return 'a secure connection to it could not be made';
  if (/timed?[ -]?out/i.test(reason)) return 'its server did not answer in time';
  if (/refused|could not connect|unreachable|connection (reset|closed|terminated)/i.test(reason)) return 'no connection to its server could be opened';
  const r = reason.trim().replace(/[.\s]+$/, '');
  return r === '' ? 'the load failed' : `the load failed (${r})`;
}

/** The one sentence of the browser's own error page for a page that did not load. */
export function loadFailureText(url: string, reason: string): string {
  let host = url;
  try {
    host = new URL(url).host || url;
  } catch {
    // The address as the native side gave it.
  }
  return `Qarn could not open ${host}: ${loadFailureCause(reason)}.`;
}

export function readOpenExternal(v: unknown): OpenExternalAsk | null {
  const p = obj(v);
  const verdict = obj(p?.phishing);
  if (!p || !str(p.label) || !gen(p.generation) || !str(p.url) || !verdict) return null;
  if (verdict.verdict !== 'allowed' && verdict.verdict !== 'blocked') return null;
  return { label: p.label, generation: p.generation, origin: str(p.origin) ? p.origin : null, url: p.url, blocked: verdict.verdict === 'blocked' };
}

/** What the address bar opens for typed text: an absolute URL, "https://" added when no scheme is given; null for text that is no address. */
export function addressInput(text: string): string | null {
  const t = text.trim();
  if (t === '' || /\s/.test(t)) return null;
  const withScheme = /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(t) && !/^[^:/]+:\d+(\/|$)/.test(t) ? t : `https://${t}`;
  try {
    const u = new URL(withScheme);
    return u.hostname === '' ? null : u.href;
  } catch {
    return null;
  }
}
