import { networkName } from '../../chains/registry';
import { errorText, redactAddresses } from '../../core/shared/text';
import { evmSwapCallRefusal } from '../safety/evmCalldataGuard';
import { zeroXCallRefusal } from '../safety/evmSwapCalls';
import type { SwapQuote } from '../types';
import { evmCallExpectation, runEvmSwap, type EvmCallReadBack } from './evmSwap';
import { assertMinimumBelowQuoted, type RouteExecutor } from './routeExecutor';

/*
 * 0x swaps on one EVM network: the call goes to 0x's allowance holder and,
 * decoded, hands the sold token to one of 0x's current Settlers (read from
 * 0x's deployer registry) with the quote's amounts and the wallet as taker.
 */

const ZEROX_ALLOWANCE_HOLDER = '0x0000000000001ff3684f28c67538d4d072c22734';

const zeroXReadBack: EvmCallReadBack = async (quote, call, wallet, { deps }) => {
  const from = quote.fromToken;
  const crosses = quote.toToken.networkId !== from.networkId;
  const e = evmCallExpectation(quote, wallet);
  if (crosses) throw new Error('Swap rejected: a 0x quote cannot leave its network (possible tampered quote).');
  if (call.to.toLowerCase() !== ZEROX_ALLOWANCE_HOLDER)
    throw new Error(`Swap rejected: 0x's transaction targets ${call.to}, not 0x's allowance holder (possible tampered quote).`);
  // 0x's allowance holder spends what was approved to it, in the same call: an
  // approval of another contract (even another allow-listed one) serves no 0x
  // swap and would only leave that contract an allowance.
  if (from.contractAddress && call.spender.toLowerCase() !== ZEROX_ALLOWANCE_HOLDER)
    throw new Error(`Swap rejected: approval spender ${call.spender} is not 0x's allowance holder (possible tampered quote).`);
  let settlers: string[];
  try {
    settlers = await deps.zeroXSettlers(from.networkId);
  } catch (err) {
    deps.warn(redactAddresses(`[swap] 0x Settler lookup failed on ${from.networkId}: ${errorText(err)}`));
    settlers = [];
  }
  if (settlers.length === 0) throw new Error(`Couldn't read 0x's current Settler on ${networkName(from.networkId)}. Nothing was sent; try again in a moment.`);
  const refusal = zeroXCallRefusal(call.data, e, settlers);
  if (refusal !== null) throw new Error(refusal);
};

export const zeroXExecutor: RouteExecutor = {
  check(quote: SwapQuote) {
    const d = quote.providerData;
    if (d.type !== 'zerox') return;
    // Every 0x call passes the calldata guard and the target allow-list, an empty one included.
    const refusal = evmSwapCallRefusal(d.data, d.to);
    if (refusal !== null) throw new Error(refusal);
    assertMinimumBelowQuoted(quote);
  },
  execute: (quote, ctx) => runEvmSwap(quote, ctx, zeroXReadBack),
};
