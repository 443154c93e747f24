import type { TransferParams } from '../../chains/chainAdapter';
import { isUtxoNetwork } from '../../chains/registry';
import { OneClickQuoteResponseSchema } from '../../relay/schemas';
import { checkNearIntentsQuote } from '../providers/nearIntents';
import type { SwapQuote } from '../types';
import { executedLeg, signAndSend, type ExecutedLeg, type ExecutionContext, type RouteExecutor } from './routeExecutor';
import { buildMemoTransfer } from './thorchainDeposit';

/*
 * A NEAR Intents swap: the signed quote is checked again against the wallet's
 * addresses, then a plain transfer goes to its verified deposit address, and
 * NEAR Intents is told of the deposit without waiting for its answer.
 */

async function executeNearIntentsDeposit(quote: SwapQuote, ctx: ExecutionContext): Promise<ExecutedLeg> {
  const { deps } = ctx;
  const d = quote.providerData;
  const answer = d.type === 'nearintents' ? OneClickQuoteResponseSchema.safeParse(d.quote) : null;
  if (d.type !== 'nearintents' || answer === null || !answer.success) throw new Error('Unsupported provider data for NEAR Intents swap');
  const network = quote.fromToken.networkId;
  const [refundTo, recipient] = await Promise.all([deps.getUserAddress(network), deps.getUserAddress(quote.toToken.networkId)]);
  const check = checkNearIntentsQuote(
    answer.data,
    {
      originAsset: d.originAsset,
      destinationAsset: d.destinationAsset,
      amount: quote.fromAmountRaw,
      recipient,
      refundTo,
      slippageBps: d.slippageBps,
      memoRequired: d.memoRequired,
      now: deps.now(),
    },
    deps.oneClickQuoteKey(),
  );
  if (!check.ok) throw new Error(`Swap rejected: ${check.error.detail}`);
  const { depositAddress, depositMemo } = check.deposit;
  const adapter = await deps.chainAdapter(network);
  const params: TransferParams = { from: refundTo, to: depositAddress, amount: quote.fromAmount };
  if (quote.fromToken.contractAddress) params.contractAddress = quote.fromToken.contractAddress;
  if (depositMemo !== null) params.memo = depositMemo;
  // A transfer that spends coins takes the fewest inputs for a deposit.
  if (isUtxoNetwork(network)) params.minimalInputs = true;
  const unsigned = await buildMemoTransfer(adapter, params);
  const settled = await signAndSend(ctx, adapter, network, unsigned);
  void deps.submitNearIntentsDeposit(settled.txHash, depositAddress, depositMemo).catch(() => undefined);
  return executedLeg(ctx, quote, settled);
}

export const nearIntentsExecutor: RouteExecutor = { execute: executeNearIntentsDeposit };
