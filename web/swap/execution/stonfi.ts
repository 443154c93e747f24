import type { Cell } from '@ton/core';
import { redactAddresses } from '../../core/shared/text';
import type { SwapQuote } from '../types';
import {
  executedLeg,
  signAndSend,
  type AdapterResult,
  type EvmSwapAdapter,
  type ExecutedLeg,
  type ExecutionContext,
  type RouteExecutor,
  type Unsigned,
} from './routeExecutor';

/*
 * A STON.fi swap: the planned, read-back internal message to a known router,
 * built through the TON adapter, whose balance check covers what it spends.
 */

interface TonInternalMessageAdapter extends Pick<EvmSwapAdapter, 'signTransaction' | 'broadcastTransaction'> {
  buildInternalMessageTransaction(req: {
    from: string;
    to: string;
    value: bigint;
    body: Cell;
    bounce: boolean;
    spends: { kind: 'ton'; amount: bigint } | { kind: 'jetton'; contractAddress: string; amount: bigint };
  }): Promise<AdapterResult<Unsigned>>;
}

/** The TON adapter, known by its internal-message builder (the class itself stays in the TON chunk). */
function isTonInternalMessageAdapter(a: unknown): a is TonInternalMessageAdapter {
  const x = a as Partial<Record<keyof TonInternalMessageAdapter, unknown>>;
  return typeof x.buildInternalMessageTransaction === 'function' && typeof x.signTransaction === 'function';
}

async function executeStonFiSwap(quote: SwapQuote, ctx: ExecutionContext): Promise<ExecutedLeg> {
  const { deps } = ctx;
  if (deps.isTestnet()) throw new Error('STON.fi swaps run on TON mainnet only');
  const { planStonFiSwap, describeStonFiUnfairPrice } = await import('../providers/stonfi');
  const user = await deps.getUserAddress('ton');
  const nowMs = deps.now();
  const plan = await planStonFiSwap({
    quote,
    user,
    now: Math.floor(nowMs / 1000),
    queryId: BigInt(Math.floor(nowMs)),
    jettonWallet: (master, owner) => deps.tonJettonWallet(master, owner),
    marketPrice: (t) => deps.marketPrice(t),
  });
  if (!plan.ok) {
    const e = plan.error;
    if (e.kind === 'refused') throw new Error(`Swap rejected: ${e.detail}`);
    if (e.kind === 'unfair_price') throw new Error(`${describeStonFiUnfairPrice(e.price)} Nothing was sent; try a smaller amount.`);
    deps.warn(redactAddresses(`[swap] STON.fi: TON wallet lookup failed: ${e.detail}`));
    throw new Error("Couldn't read the TON network to prepare this swap. Nothing was sent; try again in a moment.");
  }
  const adapter = await deps.chainAdapter('ton');
  if (!isTonInternalMessageAdapter(adapter)) throw new Error('STON.fi swaps need the TON adapter');
  const { message, spends } = plan.value;
  const built = await adapter.buildInternalMessageTransaction({
    from: user,
    to: message.to.toRawString(),
    value: message.value,
    body: message.body,
    bounce: message.bounce,
    spends,
  });
  if (!built.ok) throw new Error(`Swap build failed: ${built.error.message}`);
  return executedLeg(ctx, quote, await signAndSend(ctx, adapter, 'ton', built.value));
}

export const stonfiExecutor: RouteExecutor = { execute: executeStonFiSwap };
