import type { ChainAdapter, UnsignedTransaction } from '../../chains/chainAdapter';
import type { SwapQuote } from '../types';
import {
  approveExactly,
  assertSellBalance,
  buildFailure,
  executedLeg,
  signAndSend,
  type ExecutedLeg,
  type ExecutionContext,
  type RouteExecutor,
} from './routeExecutor';
import {
  assertThorChainDepositSafe,
  buildMemoTransfer,
  memoTransferParams,
  routerDepositData,
  THORCHAIN_DEPOSIT_GAS_HINT,
  thorProviderData,
} from './thorchainDeposit';

/*
 * A THORChain swap: the deposit check, then the router deposit on an EVM
 * network (after an exact approval of a sold token), the deposit message on
 * THORChain itself, or a memo transfer to the vault elsewhere.
 */

async function executeThorChainDeposit(quote: SwapQuote, ctx: ExecutionContext): Promise<ExecutedLeg> {
  const { deps } = ctx;
  const d = thorProviderData(quote);
  const network = quote.fromToken.networkId;
  const { source } = await assertThorChainDepositSafe(quote, {
    address: (n) => deps.getUserAddress(n),
    inboundState: (c) => deps.inboundState(c),
  });
  const evm = await deps.evmAdapter(network);
  if (evm !== null) {
    if (d.router === undefined || d.router === '') throw new Error('THORChain EVM deposit needs a router');
    const token = quote.fromToken.contractAddress;
    const amount = BigInt(quote.fromAmountRaw);
    if (token) {
      await assertSellBalance(evm, quote, token, source);
      await approveExactly(ctx, evm, network, { from: source, tokenAddress: token, spender: d.router, amount });
    }
    const built = await evm.buildRawTransaction({
      from: source,
      to: d.router,
      data: routerDepositData(quote, Math.floor(deps.now() / 1000)),
      value: token ? '0' : quote.fromAmountRaw,
      gasHint: THORCHAIN_DEPOSIT_GAS_HINT,
    });
    if (!built.ok) throw buildFailure(built.error.message);
    return executedLeg(ctx, quote, await signAndSend(ctx, evm, network, built.value));
  }
  const adapter = await deps.chainAdapter(network);
  let unsigned: UnsignedTransaction;
  if (network === 'thorchain') {
    const deposit = adapter as unknown as {
      buildDepositTransaction(r: { from: string; amount: string; memo: string }): ReturnType<ChainAdapter['buildTransaction']>;
    };
    const built = await deposit.buildDepositTransaction({ from: source, amount: quote.fromAmount, memo: d.memo });
    if (!built.ok) throw new Error(`Swap build failed: ${built.error.message}`);
    unsigned = built.value;
  } else {
    unsigned = await buildMemoTransfer(adapter, memoTransferParams(quote, source));
  }
  return executedLeg(ctx, quote, await signAndSend(ctx, adapter, network, unsigned));
}

export const thorchainExecutor: RouteExecutor = { execute: executeThorChainDeposit };
