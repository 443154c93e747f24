import { buildValue } from '../core/config/build';
import { isEvmNetwork, networkName } from '../chains/registry';
import { parseUnitsTruncating } from '../core/amount/amounts';

/*
 * What a gas-less send may cost and who may spend its permit, fixed when the
 * page is built (cmake settings QARN_SPONSOR_CONTRACTS, QARN_SPONSOR_FEE_MAX_BPS
 * and QARN_SPONSOR_FEE_CAP, see cmake/web_assets.cmake). The relay's token list
 * names a spender for each token, but a spender counts only when it is one of
 * the contracts pinned here for that network, and the relay's fee counts only
 * within the bound below: a wrong or compromised relay can then neither name
 * its own spender nor set its own price. A network with no pinned contract has
 * no gas-less sends.
 */

export interface SponsorPolicy {
  /** Network id to the sponsor contracts trusted to spend permits there. */
  contracts: ReadonlyMap<string, readonly string[]>;
  /** The highest fee as a share of the amount, in basis points. */
  feeMaxBps: number;
  /** The highest fee in the token's whole units, whatever the amount (a decimal text). */
  feeCap: string;
}

export const DEFAULT_SPONSOR_FEE_MAX_BPS = 300;
export const DEFAULT_SPONSOR_FEE_CAP = '10';

/** Address equality by the network's rules: EVM hex in any case, every other form exactly. */
export function sameChainAddress(network: string, a: string, b: string): boolean {
  const x = a.trim();
  const y = b.trim();
  return isEvmNetwork(network) ? x.toLowerCase() === y.toLowerCase() : x === y;
}

/** Address forms checked when a pin is read: Solana keys and TRON addresses in base58. */
const ADDRESS_FORMS: Record<string, RegExp> = {
  solana: /^[1-9A-HJ-NP-Za-km-z]{32,44}$/,
  tron: /^T[1-9A-HJ-NP-Za-km-z]{33}$/,
};

/**
 * Reads "network:address" pairs separated by commas (a network may appear more
 * than once). EVM addresses must be 20-byte hex, Solana and TRON ones base58; a pair that does not read is
 * dropped and reported, so a typo pins nothing rather than something wrong.
 */
export function parseSponsorContracts(text: string, warn: (m: string) => void = () => {}): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const raw of text.split(',')) {
    const pair = raw.trim();
    if (pair === '') continue;
    const colon = pair.indexOf(':');
    const network = colon > 0 ? pair.slice(0, colon).trim().toLowerCase() : '';
    const address = colon > 0 ? pair.slice(colon + 1).trim() : '';
    const valid = network !== '' && address !== '' && (ADDRESS_FORMS[network] ?? (isEvmNetwork(network) ? /^0x[0-9a-fA-F]{40}$/ : /./)).test(address);
    if (!valid) {
      warn(`[sponsor] the pinned sponsor contract "${pair}" does not read as network:address and is ignored`);
      continue;
    }
    const list = out.get(network) ?? [];
    if (!list.some((a) => sameChainAddress(network, a, address))) list.push(address);
    out.set(network, list);
  }
  return out;
}

export function buildSponsorPolicy(read: (name: string) => string = buildValue, warn: (m: string) => void = (m) => console.warn(m)): SponsorPolicy {
  const bpsText = read('VITE_SPONSOR_FEE_MAX_BPS');
  const bps = /^\d{1,5}$/.test(bpsText) && Number(bpsText) <= 10_000 ? Number(bpsText) : DEFAULT_SPONSOR_FEE_MAX_BPS;
  if (bpsText !== '' && bps !== Number(bpsText))
    warn(`[sponsor] the fee share "${bpsText}" is not 0 to 10000 basis points; ${DEFAULT_SPONSOR_FEE_MAX_BPS} is used`);
  const capText = read('VITE_SPONSOR_FEE_CAP');
  const cap = /^\d{1,30}(\.\d{1,36})?$/.test(capText) ? capText : DEFAULT_SPONSOR_FEE_CAP;
  if (capText !== '' && cap !== capText) warn(`[sponsor] the fee cap "${capText}" is not a decimal amount; ${DEFAULT_SPONSOR_FEE_CAP} is used`);
  return { contracts: parseSponsorContracts(read('VITE_SPONSOR_CONTRACTS'), warn), feeMaxBps: bps, feeCap: cap };
}

let policy: SponsorPolicy | null = null;

export function sponsorPolicy(): SponsorPolicy {
  policy ??= buildSponsorPolicy();
  return policy;
}

/** Replaces the policy (tests); null goes back to the build's. */
export function setSponsorPolicy(p: SponsorPolicy | null): void {
  policy = p;
}

/** Why gas-less sends are off on this network in this build, or null when a sponsor contract is pinned. */
export function sponsorOffReason(network: string, p: SponsorPolicy = sponsorPolicy()): string | null {
  if ((p.contracts.get(network) ?? []).length > 0) return null;
  return `This wallet does not make gas-less sends on ${networkName(network)}, so this send pays its own network fee.`;
}

/** The pinned contract that equals the spender, or null. */
export function pinnedSponsor(network: string, spender: string, p: SponsorPolicy = sponsorPolicy()): string | null {
  return (p.contracts.get(network) ?? []).find((a) => sameChainAddress(network, a, spender)) ?? null;
}

/** The highest fee allowed on a send of amountRaw, in base units. */
export function sponsorFeeLimit(amountRaw: bigint, decimals: number, p: SponsorPolicy = sponsorPolicy()): bigint {
  const share = (amountRaw * BigInt(p.feeMaxBps)) / 10_000n;
  const cap = parseUnitsTruncating(p.feeCap, decimals) ?? 0n;
  return share < cap ? share : cap;
}

/** The bound in words: "3% of the amount, at most 10 USDC". */
export function sponsorFeeLimitText(symbol: string, p: SponsorPolicy = sponsorPolicy()): string {
  const pct = p.feeMaxBps / 100;
  return `${Number.isInteger(pct) ? pct : pct.toFixed(2).replace(/0+$/, '')}% of the amount, at most ${p.feeCap} ${symbol}`;
}
