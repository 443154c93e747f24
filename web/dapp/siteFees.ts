import { formatRawAmount } from '../core/amount/amounts';
import type { EvmFeeData, FeeLevelData } from '../chains/evm/adapter';

/*
 * The fees a site asks for in eth_sendTransaction (EIP-1559 maxFeePerGas and
 * maxPriorityFeePerGas, or a legacy gasPrice) are used when they lie in a
 * sane band around the node's own figures; otherwise the wallet's fees are
 * used, and the prompt says which and why.
 */

/** A site's maximum fee counts up to this many times the node's "fast" maximum fee. */
export const SITE_FEE_CEILING_FACTOR = 3n;
/** The smallest ceiling for a site's tip, for nodes that suggest no tip at all. */
export const SITE_TIP_FLOOR_WEI = 1_000_000_000n;

export interface SiteFeeFields {
  maxFeePerGas?: string;
  maxPriorityFeePerGas?: string;
  gasPrice?: string;
}

export interface FeeChoice {
  fee: FeeLevelData;
  /** Whose fees are used. */
  source: 'site' | 'wallet';
  /** The prompt's line: which fees are used, and why a site's were replaced. */
  note: string;
}

const gwei = (wei: bigint) => `${formatRawAmount(wei, 9)} gwei`;
const feeText = (f: FeeLevelData) => `up to ${gwei(f.maxFeePerGas)}, tip ${gwei(f.maxPriorityFeePerGas)}`;

function quantity(v: string | undefined): bigint | null | undefined {
  if (v === undefined) return undefined;
  if (!/^(0x[0-9a-fA-F]{1,64}|[0-9]{1,78})$/.test(v)) return null;
  return BigInt(v);
}

/** The fees to sign with: the site's when they are readable and within the band, else the node's "medium" level. */
export function chooseSiteFee(site: SiteFeeFields, node: EvmFeeData): FeeChoice {
  const wallet = node.levels.medium;
  const max = quantity(site.maxFeePerGas);
  const tip = quantity(site.maxPriorityFeePerGas);
  const price = quantity(site.gasPrice);
  if (max === undefined && tip === undefined && price === undefined) return { fee: wallet, source: 'wallet', note: `Qarn's: ${feeText(wallet)}` };
  const replaced = (why: string): FeeChoice => ({ fee: wallet, source: 'wallet', note: `Qarn's: ${feeText(wallet)}; the site's ${why}` });
  if (max === null || tip === null || price === null) return replaced('fee fields could not be read');
  let asked: FeeLevelData;
  if (max !== undefined || tip !== undefined) {
    const t = tip ?? (max !== undefined && max < wallet.maxPriorityFeePerGas ? max : wallet.maxPriorityFeePerGas);
    asked = { maxFeePerGas: max ?? node.baseFeePerGas * 2n + t, maxPriorityFeePerGas: t };
  } else {
    asked = { maxFeePerGas: price as bigint, maxPriorityFeePerGas: price as bigint };
  }
  const fast = node.levels.fast;
  const ceiling = fast.maxFeePerGas * SITE_FEE_CEILING_FACTOR;
  const tipCeiling =
    fast.maxPriorityFeePerGas * SITE_FEE_CEILING_FACTOR > SITE_TIP_FLOOR_WEI ? fast.maxPriorityFeePerGas * SITE_FEE_CEILING_FACTOR : SITE_TIP_FLOOR_WEI;
  if (asked.maxPriorityFeePerGas > asked.maxFeePerGas)
    return replaced(`tip of ${gwei(asked.maxPriorityFeePerGas)} was above its maximum fee of ${gwei(asked.maxFeePerGas)}`);
  if (asked.maxFeePerGas < node.baseFeePerGas) return replaced(`${gwei(asked.maxFeePerGas)} was below the network's base fee of ${gwei(node.baseFeePerGas)}`);
  if (asked.maxFeePerGas > ceiling) return replaced(`${gwei(asked.maxFeePerGas)} was over three times the network's fast fee`);
  if (asked.maxPriorityFeePerGas > tipCeiling) return replaced(`tip of ${gwei(asked.maxPriorityFeePerGas)} was over three times the network's fast tip`);
  return { fee: asked, source: 'site', note: `The site's: ${feeText(asked)}` };
}
