/*
 * Quote texts and limits shared by the swap service and the quote refresher.
 */

/** The longest a quote request may run before it is abandoned. */
export const SWAP_QUOTE_CLIENT_DEADLINE_MS = 60_000;
export const SWAP_QUOTE_TIMEOUT_MESSAGE = 'No quote came back in time — try again.';
/** Refusals that mark an answer that may not be relied on: they stop every fallback and are shown unchanged. */
export const TAMPER_SIGNAL_RE = /^(?:Swap rejected:|SECURITY:)/;

export function isTamperSignal(message: string): boolean {
  return TAMPER_SIGNAL_RE.test(message);
}
/** The short text for a provider or network answer that the wallet's funds fall short. */
export const INSUFFICIENT_SWAP_BALANCE_MESSAGE = 'Insufficient balance to complete this swap. Please reduce the amount or add funds.';
