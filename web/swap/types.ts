import type { TokenRecord } from '../chains/tokens';

/*
 * The records every swap provider answers in, and what the store keeps of an
 * executed swap. Amounts are decimal or base-unit text, never numbers.
 */

export type SwapProviderId = 'zerox' | 'jupiter' | 'lifi' | 'stonfi' | 'sunswap' | 'boltz' | 'thorchain' | 'nearintents' | 'twostep';

export type SwapProviderData =
  | { type: 'zerox'; to: string; data: string; value: string; gasPrice: string; gas: string; allowanceTarget: string }
  | { type: 'jupiter'; quoteResponse: unknown; inputMint: string; outputMint: string }
  | {
      type: 'lifi';
      chain: 'evm';
      transactionRequest: { to: string; data: string; value: string; from: string; chainId: number; gasLimit: string; gasPrice: string };
      tool: string;
      toolDetails: { name: string; logoURI: string };
    }
  | { type: 'lifi'; chain: 'solana'; serializedTransaction: string; tool: string; toolDetails: { name: string; logoURI: string } }
  | {
      type: 'stonfi';
      routerAddress: string;
      askJettonWallet: string;
      minAskAmount: string;
      slippageBps: number;
      offerJettonAddress: string;
      askJettonAddress: string;
    }
  | { type: 'sunswap'; routerAddress: string; path: string[]; amountIn: string; amountOutMin: string }
  | { type: 'boltz'; swapId: string; expectedAmount: number; timeoutBlockHeight: number }
  | {
      type: 'thorchain';
      sellAsset: string;
      buyAsset: string;
      inboundAddress: string;
      memo: string;
      expectedAmountOut: string;
      slippageBps: number;
      router?: string;
    }
  | { type: 'nearintents'; quote: unknown; originAsset: string; destinationAsset: string; slippageBps: number; memoRequired: boolean }
  | { type: 'twostep'; hub: TokenRecord; first: SwapQuote; second: SwapQuote; routeMinRaw: string; slippageBps: number };

export interface SwapQuote {
  provider: SwapProviderId;
  fromToken: TokenRecord;
  toToken: TokenRecord;
  fromAmount: string;
  toAmount: string;
  fromAmountRaw: string;
  toAmountRaw: string;
  exchangeRate: string;
  priceImpact: number;
  networkFee: string;
  platformFee: string;
  minimumReceived: string;
  estimatedTimeSeconds: number;
  route: string;
  providerData: SwapProviderData;
  expiry: number;
}

/** The body of a new swap history record sent to the relay. */
export interface SwapRecordInput {
  swapId: string;
  provider: SwapProviderId;
  fromNetwork: string;
  toNetwork: string;
  fromTokenId: string;
  toTokenId: string;
  fromSymbol: string;
  toSymbol: string;
  fromAmount: string;
  toAmount: string;
  minimumReceived: string;
  fromAddress: string;
  toAddress: string;
  txHash: string;
  app: string;
  appVersion: string;
  details: Record<string, unknown>;
}

/** How an unfinished two-step swap ended; the two-step route fills in the statuses. */
export interface TwoStepOutcome {
  status: string;
  [field: string]: unknown;
}
