import { evmChainId, getAllNetworks, isEvmNetwork } from '../../chains/registry';
import type { TokenRecord } from '../../chains/tokens';
import { formatUnits } from '../../core/amount/amounts';
import { proxyFetch } from '../../relay/relayClient';
import { LiFiQuoteSchema, safeParseOrThrow } from '../../relay/schemas';
import type { z } from '../../core/zod';
import {
  exchangeRateText,
  failedAnswerText,
  feeBps,
  fetchWithRateLimitRetry,
  jsonBody,
  platformFeeText,
  QUOTE_LIFETIME_MS,
  SWAP_PROVIDER_BUSY,
  swapRuntime,
  usdLossPct,
} from './providerCommon';
import { LIFI_SOLANA_BRIDGE_PROGRAMS } from './solanaPrograms';
import type { SwapQuote } from '../types';

/*
 * LI.FI quotes: same-network swaps on the EVM networks and routes across
 * networks that start on an EVM network or Solana. The answer carries the
 * transaction itself, which the execution decodes before signing (see
 * evmSwapCalls): receiver, assets, minimum and, on a route to another
 * network, the payout read from the bridge's own data.
 */

/** LI.FI's token address of an EVM network's native coin. */
export const EVM_NATIVE_ADDRESS = '0x0000000000000000000000000000000000000000';

/** LI.FI's own chain id for Solana (LI.FI numbers the networks that have no EVM chain id itself). */
export const LIFI_SOLANA_CHAIN_ID = 1151111081099710;

/**
 * Networks a LI.FI route may start on, with LI.FI's chain ids: every EVM
 * network of the registry under its mainnet chain id, and Solana.
 */
export const LIFI_SOURCE_CHAINS: Readonly<Record<string, number>> = Object.freeze({
  ...Object.fromEntries(
    getAllNetworks()
      .filter((n) => isEvmNetwork(n.id))
      .map((n) => [n.id, evmChainId(n.id, 'mainnet')]),
  ),
  solana: LIFI_SOLANA_CHAIN_ID,
});

/** Networks a LI.FI route may only end on, with LI.FI's own chain ids. */
export const LIFI_DESTINATION_ONLY_CHAINS: Readonly<Record<string, number>> = {
  bitcoin: 20000000000001,
  tron: 728126428,
  sui: 9270000000000000,
};

/** LI.FI's token address of the native coin of the networks that are not EVM. */
export const NON_EVM_NATIVE_TOKEN: Readonly<Record<string, string>> = {
  solana: '11111111111111111111111111111111',
  bitcoin: 'bitcoin',
  tron: 'T9yD14Nj9j7xAB4dbGeiX9h8unkKHxuWwb',
  sui: '0x0000000000000000000000000000000000000000000000000000000000000002::sui::SUI',
};

/** Exchanges a route from Solana may not use: their programs are not vetted by the Solana swap checks. */
export const LIFI_SOLANA_UNVETTED_EXCHANGES: readonly string[] = ['dflow', 'fly', 'okx', 'titan', 'lifiIntentsDex', 'smartDeposits'];

export function isLiFiSource(networkId: string): boolean {
  return Object.hasOwn(LIFI_SOURCE_CHAINS, networkId);
}

export function isLiFiDestination(networkId: string): boolean {
  return isLiFiSource(networkId) || Object.hasOwn(LIFI_DESTINATION_ONLY_CHAINS, networkId);
}

/** LI.FI's chain id of a network it serves, or undefined. */
export function lifiChainId(networkId: string): number | undefined {
  return LIFI_SOURCE_CHAINS[networkId] ?? LIFI_DESTINATION_ONLY_CHAINS[networkId];
}

export function getLiFiTokenAddress(token: TokenRecord): string {
  if (token.isNative) {
    if (isEvmNetwork(token.networkId)) return EVM_NATIVE_ADDRESS;
    return NON_EVM_NATIVE_TOKEN[token.networkId] ?? token.symbol;
  }
  if (!token.contractAddress) throw new Error(`Token ${token.symbol} has no contract address`);
  return token.contractAddress;
}

type LiFiAnswer = z.infer<typeof LiFiQuoteSchema>;

/** The integrator fees of every fee cost, in basis points of the amount sold. */
export function lifiIntegratorFeeBps(a: LiFiAnswer): bigint {
  let fee = 0n;
  for (const c of a.estimate.feeCosts ?? []) fee += BigInt(c.feeSplit?.integratorFee ?? '0');
  return feeBps(fee, BigInt(a.estimate.fromAmount));
}

function networkFeeText(a: LiFiAnswer): string {
  const first = a.estimate.gasCosts?.[0];
  if (first === undefined) return 'Included';
  const decimals = first.token?.decimals ?? 18;
  const amount = formatUnits(first.amount, decimals);
  const symbol = first.token?.symbol;
  return symbol === undefined ? amount : `${amount} ${symbol}`;
}

export async function getLiFiQuote(
  fromToken: TokenRecord,
  toToken: TokenRecord,
  fromAmountRaw: string,
  fromAddress: string,
  slippageBps: number,
  toAddress?: string,
): Promise<SwapQuote> {
  const fromChain = LIFI_SOURCE_CHAINS[fromToken.networkId];
  if (fromChain === undefined) throw new Error(`Li.Fi routes cannot start on ${fromToken.networkId}`);
  const toChain = lifiChainId(toToken.networkId);
  if (toChain === undefined) throw new Error(`Li.Fi does not support ${toToken.networkId}`);
  const fromSolana = fromToken.networkId === 'solana';
  const entries: [string, string][] = [
    ['fromChain', String(fromChain)],
    ['toChain', String(toChain)],
    ['fromToken', getLiFiTokenAddress(fromToken)],
    ['toToken', getLiFiTokenAddress(toToken)],
    ['fromAmount', fromAmountRaw],
    ['fromAddress', fromAddress],
    ['slippage', formatUnits(String(slippageBps), 4)],
  ];
  if (toAddress !== undefined) entries.push(['toAddress', toAddress]);
  if (fromSolana) {
    entries.push(['allowBridges', Object.keys(LIFI_SOLANA_BRIDGE_PROGRAMS).join(',')]);
    entries.push(['denyExchanges', LIFI_SOLANA_UNVETTED_EXCHANGES.join(',')]);
  }
  const query = new URLSearchParams(entries);
  const r = await fetchWithRateLimitRetry(() => proxyFetch('lifi', `/v1/quote?${query.toString()}`));
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (!r.ok) throw new Error(`Li.Fi error: ${await failedAnswerText(r)}`);
  const a = safeParseOrThrow(LiFiQuoteSchema, await jsonBody(r), 'Li.Fi quote');
  const est = a.estimate;
  if (est.toAmountMin === undefined) throw new Error('Li.Fi error: the quote has no minimum output');
  const fee = lifiIntegratorFeeBps(a);
  const toolName = a.toolDetails?.name ?? a.tool;
  const toolDetails = { name: a.toolDetails?.name ?? (a.tool || 'Li.Fi'), logoURI: a.toolDetails?.logoURI ?? '' };
  const tool = a.tool ?? '';
  let providerData: SwapQuote['providerData'];
  const tr = a.transactionRequest;
  if (fromSolana) {
    if (!tr?.data) throw new Error('Li.Fi error: the quote has no transaction to sign');
    providerData = { type: 'lifi', chain: 'solana', serializedTransaction: tr.data, tool, toolDetails };
  } else {
    const chainId = tr?.chainId !== undefined ? tr.chainId : fromChain;
    if (!Number.isSafeInteger(chainId) || chainId <= 0) throw new Error('Li.Fi response missing valid chainId — cannot build transaction safely');
    providerData = {
      type: 'lifi',
      chain: 'evm',
      transactionRequest: {
        to: tr?.to ?? '',
        data: tr?.data ?? '',
        value: tr?.value ?? '0',
        from: tr?.from ?? fromAddress,
        chainId,
        gasLimit: tr?.gasLimit ?? '0',
        gasPrice: tr?.gasPrice ?? '0',
      },
      tool,
      toolDetails,
    };
  }
  const fromAmount = formatUnits(est.fromAmount, fromToken.decimals);
  const toAmount = formatUnits(est.toAmount, toToken.decimals);
  const crossChain = fromToken.networkId !== toToken.networkId;
  return {
    provider: 'lifi',
    fromToken,
    toToken,
    fromAmount,
    toAmount,
    fromAmountRaw: est.fromAmount,
    toAmountRaw: est.toAmount,
    exchangeRate: exchangeRateText(fromAmount, toAmount),
    priceImpact: usdLossPct(est.fromAmountUSD, est.toAmountUSD, Number(fee)),
    networkFee: networkFeeText(a),
    platformFee: platformFeeText(fee),
    minimumReceived: formatUnits(est.toAmountMin, toToken.decimals),
    estimatedTimeSeconds: est.executionDuration ?? (crossChain ? 300 : 30),
    route: `${fromToken.symbol} → ${toToken.symbol} via ${toolName || 'Li.Fi'}`,
    providerData,
    expiry: swapRuntime().now() + QUOTE_LIFETIME_MS,
  };
}
