import { WalletError, WalletErrorCode } from '../errors/walletError';

// The lenient base-unit formatter lives with the other amount helpers; the
// modules that import it from here keep doing so.

declare const __QARN_APP_VERSION__: string | undefined;

/** The application's version text, taken from the page's package version at build time. */
export const APP_VERSION: string = typeof __QARN_APP_VERSION__ === 'string' ? __QARN_APP_VERSION__ : '1.0.17';
export const NO_ACTIVE_WALLET_MESSAGE = 'No wallet is active. Unlock or select a wallet, then start the send again.';
export const MAX_DETAIL_CHARS = 160;

/** Shortens long addresses before a text reaches a log line. */
export function redactAddresses(text: string): string {
  return text.replace(/\b0x([0-9a-fA-F]{32,})\b/g, (_m, hex: string) => `0x${hex.slice(0, 8)}…`).replace(/\b[A-Za-z0-9]{26,}\b/g, (m) => `${m.slice(0, 4)}…`);
}

function toText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return 'unexpected error';
  }
}

/** An error's message, or any other value as text. */
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  return toText(value);
}

/** The message of an error or of any object with a text `message`. */
export function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object' && value !== null && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  return toText(value);
}

function cut(text: string): string {
  return text.length > MAX_DETAIL_CHARS ? `${text.slice(0, MAX_DETAIL_CHARS)}…` : text;
}

function detailOf(value: unknown, depth: number): string {
  if (value instanceof Error) return cut(value.message);
  if (typeof value === 'string') return cut(value);
  if (typeof value === 'object' && value !== null && 'kind' in value) {
    const rec = value as { kind: unknown; message?: unknown; reason?: unknown; cause?: unknown };
    let s = toText(rec.kind);
    const said = typeof rec.message === 'string' ? rec.message : typeof rec.reason === 'string' ? rec.reason : null;
    if (said !== null) s += `: ${cut(said)}`;
    if (rec.cause !== undefined && rec.cause !== null && depth < 8) {
      const inner = detailOf(rec.cause, depth + 1);
      if (inner !== '') s += ` ← ${inner}`;
    }
    return s;
  }
  return '';
}

/** "summary [context · detail]" for a log line or a dialog. */
export function describeThrown(value: unknown, summary: string, context?: string): string {
  const parts = [context ?? '', detailOf(value, 0)].filter((p) => p !== '');
  return parts.length === 0 ? summary : `${summary} [${parts.join(' · ')}]`;
}

/** The standard error of a flow started without an active wallet. */
export function noActiveWalletError(networkId: string): WalletError {
  return new WalletError('No active wallet', WalletErrorCode.BUILD_FAILED, networkId, undefined, undefined, {
    outcome: null,
    retryable: false,
    userMessage: NO_ACTIVE_WALLET_MESSAGE,
  });
}
