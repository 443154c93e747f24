/*
 * The native proxy's connectivity lines: texts that say a service could not be
 * reached, as opposed to an answer of the service.
 */

const PREFIXES = ['Secure connection to ', 'Could not resolve ', 'Could not connect to ', 'Network request to ', 'Qarn refused to '];
const TIMED_OUT = /^Connection to .+ timed out/s;
const TIMED_OUT_EXACT = /^Connection to (.+) timed out\. Check your internet connection and try again\.$/s;

export function isConnectivityMessage(text: string): boolean {
  return PREFIXES.some((p) => text.startsWith(p)) || TIMED_OUT.test(text);
}

/** "Connection to {host} timed out. Check your internet connection and try again." ("the service" when no host is named). */
export function isConnectionTimedOutMessage(text: string): boolean {
  return TIMED_OUT_EXACT.test(text);
}
