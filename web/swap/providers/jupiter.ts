import type { TokenRecord } from '../../chains/tokens';
import { formatUnits } from '../../core/amount/amounts';
import { proxyFetch } from '../../relay/relayClient';
import { JupiterQuoteSchema, JupiterSwapSchema, safeParseOrThrow } from '../../relay/schemas';
import {
  exchangeRateText,
  failedAnswerText,
  fetchWithRateLimitRetry,
  jsonBody,
  numberOr0,
  platformFeeText,
  QUOTE_LIFETIME_MS,
  SWAP_PROVIDER_BUSY,
  swapRuntime,
} from './providerCommon';
import { WSOL_MINT } from './solanaPrograms';
import type { SwapQuote } from '../types';

/*
 * Same-network swaps on Solana through Jupiter. The quote answer is kept
 * whole (also the fields the schema does not name) so that it goes back to
 * Jupiter unchanged when the transaction is asked for.
 */

/** The mint Jupiter is given for native SOL. */
export const SOL_NATIVE_MINT = WSOL_MINT;

export function getMintAddress(token: TokenRecord): string {
  if (token.isNative && token.networkId === 'solana') return SOL_NATIVE_MINT;
  if (!token.contractAddress) throw new Error(`Token ${token.symbol} has no mint address`);
  return token.contractAddress;
}

/** The route text: the venues of the route plan, else the two symbols. */
function routeText(from: TokenRecord, to: TokenRecord, plan: { swapInfo?: { label?: string } }[] | undefined): string {
  if (plan === undefined) return `${from.symbol} → ${to.symbol}`;
  return plan
    .map((s) => s.swapInfo?.label ?? '')
    .filter((l) => l !== '')
    .join(' → ');
}

export async function getJupiterQuote(
  fromToken: TokenRecord,
  toToken: TokenRecord,
  fromAmountRaw: string,
  _address: string,
  slippageBps: number,
): Promise<SwapQuote> {
  const inputMint = getMintAddress(fromToken);
  const outputMint = getMintAddress(toToken);
  const query = new URLSearchParams([
    ['inputMint', inputMint],
    ['outputMint', outputMint],
    ['amount', fromAmountRaw],
    ['slippageBps', String(slippageBps)],
  ]);
  const r = await fetchWithRateLimitRetry(() => proxyFetch('jupiter', `/swap/v1/quote?${query.toString()}`));
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (!r.ok) throw new Error(`Jupiter API error: ${await failedAnswerText(r)}`);
  const a = safeParseOrThrow(JupiterQuoteSchema, await jsonBody(r), 'Jupiter quote');
  const fromAmount = formatUnits(a.inAmount, fromToken.decimals);
  const toAmount = formatUnits(a.outAmount, toToken.decimals);
  return {
    provider: 'jupiter',
    fromToken,
    toToken,
    fromAmount,
    toAmount,
    fromAmountRaw: a.inAmount,
    toAmountRaw: a.outAmount,
    exchangeRate: exchangeRateText(fromAmount, toAmount),
    priceImpact: Math.abs(numberOr0(a.priceImpactPct)),
    networkFee: '~0.000005 SOL',
    platformFee: platformFeeText(a.platformFee?.feeBps ?? 0),
    minimumReceived: formatUnits(a.otherAmountThreshold ?? a.outAmount, toToken.decimals),
    estimatedTimeSeconds: 5,
    route: routeText(fromToken, toToken, a.routePlan),
    providerData: { type: 'jupiter', quoteResponse: a, inputMint, outputMint },
    expiry: swapRuntime().now() + QUOTE_LIFETIME_MS,
  };
}

/** The base64 unsigned swap transaction for a stored quote answer. */
export async function getJupiterSwapTransaction(quoteResponse: unknown, userPublicKey: string): Promise<string> {
  const body = JSON.stringify({ quoteResponse, userPublicKey });
  const r = await fetchWithRateLimitRetry(() =>
    proxyFetch('jupiter', '/swap/v1/swap', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }),
  );
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (!r.ok) throw new Error(`Jupiter swap error: ${await failedAnswerText(r)}`);
  return safeParseOrThrow(JupiterSwapSchema, await jsonBody(r), 'Jupiter swap').swapTransaction;
}
