import { evmSwapCall, type SwapCall } from '../safety/evmSwapCall';
import type { EvmCallExpectation } from '../safety/evmSwapCalls';
import type { SwapQuote } from '../types';
import {
  approveExactly,
  assertSellBalance,
  buildFailure,
  executedLeg,
  minimumRaw,
  signAndSend,
  type ExecutedLeg,
  type ExecutionContext,
} from './routeExecutor';

/*
 * An EVM swap from 0x or LI.FI: the call is read back against the quote and
 * the wallet before anything is sent, an ERC-20 sell approves exactly the
 * amount sold for the call's allow-listed spender (and takes a renewed quote
 * when the first expired while the approval confirmed), then the call is
 * built, signed and broadcast. Each provider brings its own read-back.
 */

/** Decodes the provider's call and throws the refusal when it sends the money elsewhere than the quote says. */
export type EvmCallReadBack = (quote: SwapQuote, call: SwapCall, wallet: string, ctx: ExecutionContext) => Promise<void>;

/** What the call must do for this quote and wallet; a route that leaves the network adds its destination. */
export function evmCallExpectation(quote: SwapQuote, wallet: string): EvmCallExpectation {
  const from = quote.fromToken;
  const to = quote.toToken;
  return {
    wallet,
    sellToken: from.isNative ? null : (from.contractAddress ?? null),
    sellAmount: BigInt(quote.fromAmountRaw),
    buyToken: to.isNative ? null : (to.contractAddress ?? null),
    minOut: minimumRaw(quote),
    destination: null,
  };
}

export async function runEvmSwap(claimed: SwapQuote, ctx: ExecutionContext, readBack: EvmCallReadBack): Promise<ExecutedLeg> {
  const network = claimed.fromToken.networkId;
  const adapter = await ctx.deps.evmAdapter(network);
  if (adapter === null) throw new Error(`Expected an EVM adapter for ${network} swap execution`);
  const wallet = await ctx.deps.getUserAddress(network);
  let quote = claimed;
  let call = evmSwapCall(quote);
  await readBack(quote, call, wallet, ctx);
  const token = quote.fromToken.contractAddress;
  if (token) {
    const amount = BigInt(quote.fromAmountRaw);
    await assertSellBalance(adapter, quote, token, wallet);
    if (await approveExactly(ctx, adapter, network, { from: wallet, tokenAddress: token, spender: call.spender, amount })) {
      const renewed = await ctx.requoteIfExpired(quote, wallet);
      if (renewed !== quote) {
        const next = evmSwapCall(renewed);
        if (next.spender.toLowerCase() !== call.spender.toLowerCase()) {
          throw new Error('Swap rejected: the new quote needs a different approval — review it and confirm again.');
        }
        await readBack(renewed, next, wallet, ctx);
        quote = renewed;
        call = next;
      }
    }
  }
  const built = await adapter.buildRawTransaction({
    from: wallet,
    to: call.to,
    data: call.data,
    value: call.value,
    ...(call.gasHint !== undefined ? { gasHint: call.gasHint } : {}),
  });
  if (!built.ok) throw buildFailure(built.error.message);
  return executedLeg(ctx, quote, await signAndSend(ctx, adapter, network, built.value));
}
