import { getNetworkById } from '../../chains/registry';
import type { TokenRecord } from '../../chains/tokens';
import { formatUnits } from '../../core/amount/amounts';
import { isProxyAvailable, proxyFetch } from '../../relay/relayClient';
import { safeParseOrThrow, ZeroXNoLiquiditySchema, ZeroXQuoteSchema } from '../../relay/schemas';
import type { z } from '../../core/zod';
import {
  exchangeRateText,
  failedAnswerText,
  feeBps,
  fetchWithRateLimitRetry,
  jsonBody,
  numberOr0,
  platformFeeText,
  QUOTE_LIFETIME_MS,
  SWAP_PROVIDER_BUSY,
  swapRuntime,
} from './providerCommon';
import type { SwapQuote } from '../types';

/*
 * Same-network swaps on the seven EVM networks through 0x's allowance-holder
 * quotes, reached only through the relay. The quote's `fromAmountRaw` is the
 * amount 0x answers for, not the one asked: the swap service refuses a quote
 * whose amount differs from the request, so an answer for another amount is
 * caught there.
 */

/** The token address 0x expects for a network's native coin. */
export const EVM_NATIVE_ADDRESS = '0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE';
/** ethereum, polygon, arbitrum, bsc, optimism, avalanche, base. */
export const SUPPORTED_CHAIN_IDS: ReadonlySet<number> = new Set([1, 137, 42161, 56, 10, 43114, 8453]);

export function isZeroXAvailable(): boolean {
  return isProxyAvailable();
}

export function isZeroXSupported(networkId: string): boolean {
  if (!isZeroXAvailable()) return false;
  let n;
  try {
    n = getNetworkById(networkId);
  } catch {
    return false;
  }
  return n.type === 'evm' && n.chainId !== undefined && SUPPORTED_CHAIN_IDS.has(n.chainId);
}

export function getTokenAddress(token: TokenRecord): string {
  if (token.isNative) return EVM_NATIVE_ADDRESS;
  if (!token.contractAddress) throw new Error(`Token ${token.symbol} has no contract address`);
  return token.contractAddress;
}

type ZeroXAnswer = z.infer<typeof ZeroXQuoteSchema>;

/** The integrator fee in basis points of the amount it was taken from. */
export function zeroXIntegratorFeeBps(a: ZeroXAnswer): bigint {
  const fee = a.fees?.integratorFee;
  if (!fee) return 0n;
  const amount = BigInt(fee.amount);
  if (a.sellToken !== undefined && fee.token.toLowerCase() === a.sellToken.toLowerCase()) return feeBps(amount, BigInt(a.sellAmount));
  const zeroEx = a.fees?.zeroExFee;
  const sameToken = zeroEx && zeroEx.token.toLowerCase() === fee.token.toLowerCase() ? BigInt(zeroEx.amount) : 0n;
  return feeBps(amount, BigInt(a.buyAmount) + amount + sameToken);
}

/** floor(buy × (10,000 − slippage) ÷ 10,000), lowered to the answer's own minimum when that is smaller. */
export function zeroXMinimumRaw(buyAmount: string, slippageBps: number, minBuyAmount?: string): bigint {
  const floor = (BigInt(buyAmount) * BigInt(10_000 - slippageBps)) / 10_000n;
  if (minBuyAmount === undefined) return floor;
  const min = BigInt(minBuyAmount);
  return min < floor ? min : floor;
}

export async function getZeroXQuote(
  fromToken: TokenRecord,
  toToken: TokenRecord,
  fromAmountRaw: string,
  taker: string,
  slippageBps: number,
): Promise<SwapQuote> {
  const network = getNetworkById(fromToken.networkId);
  if (network.chainId === undefined) throw new Error(`0x does not support ${fromToken.networkId}`);
  const query = new URLSearchParams([
    ['chainId', String(network.chainId)],
    ['sellToken', getTokenAddress(fromToken)],
    ['buyToken', getTokenAddress(toToken)],
    ['sellAmount', fromAmountRaw],
    ['taker', taker],
    ['slippageBps', String(slippageBps)],
  ]);
  const r = await fetchWithRateLimitRetry(() => proxyFetch('0x', `/swap/allowance-holder/quote?${query.toString()}`));
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (!r.ok) throw new Error(`0x API error: ${await failedAnswerText(r)}`);
  const body = await jsonBody(r);
  if (ZeroXNoLiquiditySchema.safeParse(body).success) {
    throw new Error(`No liquidity available for ${fromToken.symbol} → ${toToken.symbol} on 0x right now`);
  }
  const a = safeParseOrThrow(ZeroXQuoteSchema, body, '0x quote');
  const tx = a.transaction;
  const fromAmount = formatUnits(a.sellAmount, fromToken.decimals);
  const toAmount = formatUnits(a.buyAmount, toToken.decimals);
  const gasWei = tx.gas && tx.gasPrice && /^[0-9]+$/.test(tx.gas) && /^[0-9]+$/.test(tx.gasPrice) ? BigInt(tx.gas) * BigInt(tx.gasPrice) : null;
  return {
    provider: 'zerox',
    fromToken,
    toToken,
    fromAmount,
    toAmount,
    fromAmountRaw: a.sellAmount,
    toAmountRaw: a.buyAmount,
    exchangeRate: exchangeRateText(fromAmount, toAmount),
    priceImpact: numberOr0(a.estimatedPriceImpact),
    networkFee: `${gasWei === null ? '0' : formatUnits(gasWei.toString(), 18)} ${network.nativeCurrency.symbol}`,
    platformFee: platformFeeText(zeroXIntegratorFeeBps(a)),
    minimumReceived: formatUnits(zeroXMinimumRaw(a.buyAmount, slippageBps, a.minBuyAmount).toString(), toToken.decimals),
    estimatedTimeSeconds: network.avgBlockTime * network.confirmationsRequired,
    route: `${fromToken.symbol} → ${toToken.symbol} via 0x`,
    providerData: {
      type: 'zerox',
      to: tx.to,
      data: tx.data,
      value: tx.value ?? '0',
      gasPrice: tx.gasPrice ?? '0',
      gas: tx.gas ?? '0',
      allowanceTarget: a.issues?.allowance?.spender ?? tx.to,
    },
    expiry: swapRuntime().now() + QUOTE_LIFETIME_MS,
  };
}
