import { evmChainId, isEvmNetwork, networkName } from '../../chains/registry';
import { evmSwapCallRefusal } from '../safety/evmCalldataGuard';
import { liFiCallRefusal } from '../safety/evmSwapCalls';
import { lifiChainId } from '../providers/lifi';
import type { SwapQuote } from '../types';
import { evmCallExpectation, runEvmSwap, type EvmCallReadBack } from './evmSwap';
import { assertMinimumBelowQuoted, type RouteExecutor } from './routeExecutor';

/*
 * LI.FI routes that start on an EVM network: the transaction carries the
 * sell network's chain id and goes to LI.FI's router, and, decoded, pays the
 * quote's minimum to the wallet, on the destination network for a route that
 * leaves the sell network.
 */

const LIFI_ROUTER = '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae';

const liFiReadBack: EvmCallReadBack = async (quote, call, wallet, { deps }) => {
  const to = quote.toToken;
  const crosses = to.networkId !== quote.fromToken.networkId;
  const e = evmCallExpectation(quote, wallet);
  if (call.to.toLowerCase() !== LIFI_ROUTER)
    throw new Error(`Swap rejected: the LI.FI transaction targets ${call.to}, not LI.FI's router (possible tampered quote).`);
  if (crosses) {
    const chainId = lifiChainId(to.networkId);
    if (chainId === undefined) throw new Error(`Li.Fi does not support ${to.networkId}`);
    const receiver = await deps.getUserAddress(to.networkId);
    e.destination = {
      networkId: to.networkId,
      networkName: networkName(to.networkId),
      chainId: BigInt(chainId),
      receiver,
      isEvm: isEvmNetwork(to.networkId),
      buyToken: to.isNative ? null : (to.contractAddress ?? null),
      buyDecimals: to.decimals,
    };
  }
  const refusal = liFiCallRefusal(call.data, e);
  if (refusal !== null) throw new Error(refusal);
};

export const lifiEvmExecutor: RouteExecutor = {
  check(quote: SwapQuote) {
    const d = quote.providerData;
    if (d.type !== 'lifi' || d.chain !== 'evm') return;
    const network = quote.fromToken.networkId;
    // Swaps run on mainnet only, so the mainnet chain id is the one to carry.
    const expected = isEvmNetwork(network) ? evmChainId(network, 'mainnet') : undefined;
    const got = d.transactionRequest.chainId;
    if (expected !== undefined && typeof got === 'number' && got !== expected) {
      throw new Error(`ChainId mismatch in Li.Fi tx: expected ${expected} for ${network}, got ${got}. Possible replay attack.`);
    }
    // Every LI.FI EVM call passes the calldata guard and the target allow-list, an empty one included.
    const refusal = evmSwapCallRefusal(d.transactionRequest.data, d.transactionRequest.to);
    if (refusal !== null) throw new Error(refusal);
    assertMinimumBelowQuoted(quote);
  },
  execute: (quote, ctx) => runEvmSwap(quote, ctx, liFiReadBack),
};
