/**
 * Build-time settings of the page. Every value comes from the build
 * environment (VITE_* variables); the defaults here are placeholders that a
 * release build must replace, never secrets.
 */
const env: Record<string, string | undefined> = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

function setting(name: string, fallback: string): string {
  const v = env[name];
  return typeof v === 'string' && v.trim() !== '' ? v.trim() : fallback;
}

/** The relay's own domain: its host and every subdomain count as the relay. */
export const QARN_RELAY_DOMAIN = setting('VITE_QARN_RELAY_DOMAIN', 'relay.qarn.invalid').toLowerCase();

/**
 * Hosts of the outside RPC gateway whose 502/503 answers say "error when
 * dialing" when it reached no node.
 */
export const DIAL_FAILURE_GATEWAY_HOSTS: readonly string[] = setting('VITE_DIAL_FAILURE_GATEWAY_HOSTS', 'thornode.ninerealms.com')
  .split(',')
  .map((h) => h.trim().toLowerCase())
  .filter((h) => h !== '');

/**
 * The public key with which NEAR Intents' 1Click service signs its quotes
 * ("ed25519:" and base58). It has no built-in value: without it every NEAR
 * Intents quote is refused as unsigned.
 */
export const ONE_CLICK_QUOTE_KEY = setting('VITE_ONE_CLICK_QUOTE_KEY', '');

/** SunSwap's smart-router host (the quote path "/swap/router" is fixed). */
export const SUNSWAP_URL = setting('VITE_SUNSWAP_URL', 'https://rot.endjgfsv.link').replace(/\/+$/, '');

/** Boltz's public API host, used when the relay is not usable (the base path "/v2" is fixed). */
export const BOLTZ_API_URL = setting('VITE_BOLTZ_API_URL', 'https://api.boltz.exchange').replace(/\/+$/, '');

/** Raw build values read by the public configuration at start-up. */
export function buildValue(name: string): string {
  const v = env[name];
  return typeof v === 'string' ? v.trim() : '';
}

/**
 * The operator's STON.fi referral wallet on TON (user-friendly form) and its
 * share in basis points (0 to 100). Every STON.fi order must name exactly
 * these; without a valid pair no STON.fi quote is asked and no order is signed.
 */
export const STONFI_REFERRAL_ADDRESS = setting('VITE_STONFI_REFERRAL_ADDRESS', '');
export const STONFI_REFERRAL_BPS = setting('VITE_STONFI_REFERRAL_BPS', '');

/** STON.fi's public API host, used when the relay is not usable. */
export const STONFI_API_URL = setting('VITE_STONFI_API_URL', 'https://api.ston.fi').replace(/\/+$/, '');
