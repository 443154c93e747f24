import type { TokenRecord } from '../../chains/tokens';
import { SUNSWAP_URL } from '../../core/config/build';
import { formatUnits } from '../../core/amount/amounts';
import { safeParseOrThrow, SunSwapRouterSchema } from '../../relay/schemas';
import {
  exchangeRateText,
  fetchWithRateLimitRetry,
  jsonBody,
  numberOr0,
  providerErrorText,
  QUOTE_LIFETIME_MS,
  SWAP_PROVIDER_BUSY,
  swapRuntime,
} from './providerCommon';
import { decimalToUnits } from './thorchainSwap';
import type { SwapQuote } from '../types';

/*
 * SunSwap: quotes between TRON tokens (quoted, never executed by the app).
 * The smart router answers the bought amount as a decimal amount.
 */

/** The address SunSwap uses for TRX. */
export const TRX_NATIVE_ADDRESS = 'T9yD14Nj9j7xAB4dbGeiX9h8unkKHxuWwb';
/** The pool kinds the router may use. */
export const SUNSWAP_TYPE_LIST = 'PSM,CURVE,CURVE_COMBINATION,WTRX,SUNSWAP_V1,SUNSWAP_V2,SUNSWAP_V3';
const NO_ROUTE = 'SunSwap: no route found for this pair';

export function isSunSwapSupported(networkId: string): boolean {
  return networkId === 'tron';
}

export function getSunSwapTokenAddress(token: TokenRecord): string {
  if (token.isNative) return TRX_NATIVE_ADDRESS;
  if (!token.contractAddress) throw new Error(`SunSwap: ${token.symbol} has no contract address`);
  return token.contractAddress;
}

function failureText(body: string): string {
  try {
    const v: unknown = JSON.parse(body);
    if (typeof v === 'object' && v !== null && typeof (v as { message?: unknown }).message === 'string') return (v as { message: string }).message;
  } catch {
    // the body itself
  }
  return body;
}

export async function getSunSwapQuote(
  fromToken: TokenRecord,
  toToken: TokenRecord,
  fromAmountRaw: string,
  _address: string,
  slippageBps: number,
): Promise<SwapQuote> {
  const query = new URLSearchParams([
    ['fromToken', getSunSwapTokenAddress(fromToken)],
    ['toToken', getSunSwapTokenAddress(toToken)],
    ['amountIn', fromAmountRaw],
    ['typeList', SUNSWAP_TYPE_LIST],
  ]);
  const rt = swapRuntime();
  const r = await fetchWithRateLimitRetry(() => rt.fetch(`${SUNSWAP_URL}/swap/router?${query.toString()}`));
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (!r.ok) throw new Error(`SunSwap error: ${providerErrorText(failureText(await r.text().catch(() => '')))}`);
  const a = safeParseOrThrow(SunSwapRouterSchema, await jsonBody(r), 'SunSwap router');
  if (a.code !== 0) throw new Error(`SunSwap error: ${providerErrorText(a.message ?? `code ${a.code}`)}`);
  const best = a.data?.[0];
  if (best === undefined) throw new Error(NO_ROUTE);
  const out = decimalToUnits(String(best.amountOut), toToken.decimals, 'SunSwap: malformed amount');
  if (out === 0n) throw new Error(NO_ROUTE);
  const min = (out * BigInt(10_000 - slippageBps)) / 10_000n;
  const fromAmount = formatUnits(fromAmountRaw, fromToken.decimals);
  const toAmount = formatUnits(out.toString(), toToken.decimals);
  const symbols = (best.symbols ?? []).filter((s) => s !== '');
  const path = best.tokens !== undefined && best.tokens.length > 0 ? best.tokens : [query.get('fromToken')!, query.get('toToken')!];
  return {
    provider: 'sunswap',
    fromToken,
    toToken,
    fromAmount,
    toAmount,
    fromAmountRaw,
    toAmountRaw: out.toString(),
    exchangeRate: exchangeRateText(fromAmount, toAmount),
    priceImpact: Math.abs(numberOr0(best.impact)) * 100,
    networkFee: '~10 TRX (energy)',
    platformFee: '0%',
    minimumReceived: formatUnits(min.toString(), toToken.decimals),
    estimatedTimeSeconds: 6,
    route: `${(symbols.length > 0 ? symbols : [fromToken.symbol, toToken.symbol]).join(' → ')} via SunSwap`,
    providerData: { type: 'sunswap', routerAddress: '', path, amountIn: fromAmountRaw, amountOutMin: min.toString() },
    expiry: rt.now() + QUOTE_LIFETIME_MS,
  };
}
