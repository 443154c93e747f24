import { buildSponsorPolicy, setSponsorPolicy } from './sponsorPolicy';

/*
 * Automation builds only (installed by the start-up when the page is built
 * with VITE_QARN_AUTOMATION=1; release pages do not contain this module): lets
 * an end-to-end test pin the stand-in sponsor's contracts, whose addresses a
 * release build takes from its cmake settings.
 */

declare global {
  interface Window {
    __QARN_E2E_SPONSOR__?: {
      /** Pins sponsors as the build setting would ("network:address" pairs). */
      configure(o: { contracts: string; feeMaxBps?: string; feeCap?: string }): void;
    };
  }
}

export function installSponsorTestHooks(): void {
  window.__QARN_E2E_SPONSOR__ = {
    configure({ contracts, feeMaxBps = '', feeCap = '' }) {
      const values: Record<string, string> = { VITE_SPONSOR_CONTRACTS: contracts, VITE_SPONSOR_FEE_MAX_BPS: feeMaxBps, VITE_SPONSOR_FEE_CAP: feeCap };
      setSponsorPolicy(buildSponsorPolicy((n) => values[n] ?? ''));
    },
  };
}
