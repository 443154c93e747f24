import type { TokenRecord } from '../../chains/tokens';
import { BOLTZ_API_URL } from '../../core/config/build';
import { formatUnits } from '../../core/amount/amounts';
import { z } from '../../core/zod';
import { isProxyAvailable, proxyFetch } from '../../relay/relayClient';
import { fetchWithRateLimitRetry, providerErrorText, SWAP_PROVIDER_BUSY, swapRuntime } from './providerCommon';
import type { SwapQuote } from '../types';

/*
 * Boltz: bitcoin between the Bitcoin chain and the Lightning network "spark"
 * (quoted, never executed by the app). The pair list of the direction gives
 * the percentage fee, the miner fees and the limits, all in satoshis.
 */

/** Sell network, a colon, buy network. */
export const BOLTZ_PAIRS: ReadonlySet<string> = new Set(['spark:bitcoin', 'bitcoin:spark']);
export const BOLTZ_PAIR_UNAVAILABLE = 'Boltz BTC/BTC pair unavailable';
export const BOLTZ_QUOTE_LIFETIME_MS = 60_000;

export function isBoltzSupported(fromNetwork: string, toNetwork: string): boolean {
  return BOLTZ_PAIRS.has(`${fromNetwork}:${toNetwork}`);
}

const Sats = z.number().finite().nonnegative();
const PairSchema = z.object({
  fees: z.object({
    percentage: Sats,
    minerFees: z.union([Sats, z.object({ claim: Sats.optional(), lockup: Sats.optional() })]),
  }),
  limits: z.object({ minimal: Sats.optional(), maximal: Sats.optional() }).optional(),
});

/** A satoshi figure as BTC text: 150,000 is "0.0015", 100,000,000 is "1". */
export function satsToBtc(sats: bigint): string {
  return formatUnits(sats.toString(), 8);
}

function wholeSats(n: number): bigint {
  return BigInt(Math.ceil(n));
}

function errorOf(body: string): string {
  try {
    const v: unknown = JSON.parse(body);
    if (typeof v === 'object' && v !== null && typeof (v as { error?: unknown }).error === 'string') return (v as { error: string }).error;
  } catch {
    // the body itself
  }
  return body;
}

export async function getBoltzQuote(fromToken: TokenRecord, toToken: TokenRecord, fromAmountRaw: string): Promise<SwapQuote> {
  const amount = BigInt(fromAmountRaw);
  if (amount <= 0n) throw new Error('Amount must be greater than 0');
  const buysLightning = toToken.networkId === 'spark';
  const kind = buysLightning ? 'reverse' : 'submarine';
  const rt = swapRuntime();
  const r = await fetchWithRateLimitRetry(() => (isProxyAvailable() ? proxyFetch('boltz', `/swap/${kind}`) : rt.fetch(`${BOLTZ_API_URL}/v2/swap/${kind}`)));
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  const text = await r.text().catch(() => '');
  if (!r.ok) throw new Error(`Boltz error: ${providerErrorText(errorOf(text))}`);
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new Error(BOLTZ_PAIR_UNAVAILABLE);
  }
  const raw = (body as { BTC?: { BTC?: unknown } } | null)?.BTC?.BTC;
  const pair = PairSchema.safeParse(raw);
  if (!pair.success) throw new Error(BOLTZ_PAIR_UNAVAILABLE);
  const { fees, limits } = pair.data;
  if (limits?.minimal !== undefined && amount < wholeSats(limits.minimal)) {
    throw new Error(`Amount below Boltz minimum (${satsToBtc(wholeSats(limits.minimal))} BTC)`);
  }
  if (limits?.maximal !== undefined && amount > BigInt(Math.floor(limits.maximal))) {
    throw new Error(`Amount above Boltz maximum (${satsToBtc(BigInt(Math.floor(limits.maximal)))} BTC)`);
  }
  const miner = typeof fees.minerFees === 'number' ? wholeSats(fees.minerFees) : wholeSats((fees.minerFees.claim ?? 0) + (fees.minerFees.lockup ?? 0));
  const fee = percentFee(amount, fees.percentage) + miner;
  const received = amount > fee ? amount - fee : 0n;
  const rate = received === 0n ? '0' : formatRate(received, amount);
  return {
    provider: 'boltz',
    fromToken,
    toToken,
    fromAmount: satsToBtc(amount),
    toAmount: satsToBtc(received),
    fromAmountRaw,
    toAmountRaw: received.toString(),
    exchangeRate: rate,
    priceImpact: 0,
    networkFee: `${satsToBtc(fee)} BTC`,
    platformFee: '0%',
    minimumReceived: satsToBtc(received),
    estimatedTimeSeconds: buysLightning ? 5 : 600,
    route: buysLightning
      ? `${fromToken.symbol} (on-chain) → ${toToken.symbol} (Lightning) via Boltz`
      : `${fromToken.symbol} (Lightning) → ${toToken.symbol} (on-chain) via Boltz`,
    providerData: { type: 'boltz', swapId: '', expectedAmount: Number(received), timeoutBlockHeight: 0 },
    expiry: rt.now() + BOLTZ_QUOTE_LIFETIME_MS,
  };
}

/**
 * ceil(amount × percentage ÷ 100) in whole satoshis. The percentage is read
 * from its shortest decimal text so that 0.1 is exactly one tenth.
 */
function percentFee(amount: bigint, percentage: number): bigint {
  const text = percentage.toFixed(12).replace(/0+$/, '').replace(/\.$/, '');
  const [whole = '0', frac = ''] = text.split('.');
  const scale = 10n ** BigInt(frac.length);
  const num = amount * BigInt(whole + frac);
  const den = 100n * scale;
  return (num + den - 1n) / den;
}

/** received ÷ amount with 6 decimals, cut. */
function formatRate(received: bigint, amount: bigint): string {
  const scaled = (received * 1_000_000n) / amount;
  const s = scaled.toString().padStart(7, '0');
  return `${s.slice(0, -6)}.${s.slice(-6)}`;
}
