import { base64 } from '@scure/base';
import type { ChainSigner } from '../../chains/chainAdapter';
import { redactAddresses } from '../../core/shared/text';
import { signSolanaTransaction } from '../../chains/solana/solanaTransaction';
import { getJupiterSwapTransaction, getMintAddress } from '../providers/jupiter';
import { broadcastOrUnknown, localTxHashOf, settleSwapBroadcast, type SettledBroadcast } from '../swapBroadcast';
import { assertSolanaSwapOutcome, JUPITER_PROGRAM_POLICY, LIFI_SOLANA_PROGRAM_POLICY, type SolanaSwapPlan } from '../safety/solanaSwapSafety';
import { decimalToUnits } from '../providers/thorchainSwap';
import type { SwapQuote } from '../types';
import { assertMinimumBelowQuoted, executedLeg, type ExecutionContext, type RouteExecutor, type SolanaSwapIo } from './routeExecutor';

/*
 * Execution of a Solana swap (Jupiter, or LI.FI starting on Solana): the
 * builder's transaction is checked (shape, programs, simulated outcome)
 * before the wallet's signature is written into its slot and it is sent.
 */

export const SOLANA_QUOTE_EXPIRED_MESSAGE = 'Quote expired — please request a new quote';

/** The platform fee a Jupiter quote names, in basis points; 0 when it names none. */
function quotedFeeBps(quoteResponse: unknown): number {
  const bps = (quoteResponse as { platformFee?: { feeBps?: unknown } | null } | null)?.platformFee?.feeBps;
  return typeof bps === 'number' && Number.isSafeInteger(bps) && bps >= 0 ? bps : 0;
}

/** The plan of a Jupiter quote or a LI.FI quote that starts on Solana. */
export async function solanaSwapPlan(
  quote: SwapQuote,
  walletAddress: string,
  jupiterTransaction: (quoteResponse: unknown, wallet: string) => Promise<string> = getJupiterSwapTransaction,
): Promise<SolanaSwapPlan> {
  const d = quote.providerData;
  const from = quote.fromToken;
  const to = quote.toToken;
  if (d.type === 'jupiter') {
    const txBase64 = await jupiterTransaction(d.quoteResponse, walletAddress);
    const threshold = (d.quoteResponse as { otherAmountThreshold?: unknown } | null)?.otherAmountThreshold;
    const minOutputRaw =
      typeof threshold === 'string' && /^[0-9]+$/.test(threshold)
        ? threshold
        : decimalToUnits(quote.minimumReceived, to.decimals, 'Malformed amount').toString();
    return {
      txBase64,
      programs: JUPITER_PROGRAM_POLICY,
      expectation: {
        inputMint: getMintAddress(from),
        fromAmountRaw: quote.fromAmountRaw,
        sellsNativeSol: from.isNative,
        buy: { kind: 'solana', mint: getMintAddress(to), minOutputRaw, native: to.isNative },
        platformFeeBps: quotedFeeBps(d.quoteResponse),
      },
    };
  }
  if (d.type === 'lifi' && d.chain === 'solana') {
    return {
      txBase64: d.serializedTransaction,
      programs: LIFI_SOLANA_PROGRAM_POLICY,
      expectation: { inputMint: getMintAddress(from), fromAmountRaw: quote.fromAmountRaw, sellsNativeSol: from.isNative, buy: { kind: 'other-chain' } },
    };
  }
  throw new Error('Unsupported provider data for Solana swap');
}

/** Checks, signs (account 0) and broadcasts a Solana swap; answers the settled broadcast. */
export async function executeSolanaSwap(
  quote: SwapQuote,
  o: { walletAddress: string; signer: ChainSigner; io: SolanaSwapIo; warn: (line: string) => void },
): Promise<SettledBroadcast> {
  const plan = await solanaSwapPlan(quote, o.walletAddress, o.io.jupiterTransaction);
  await assertSolanaSwapOutcome(plan, { ...o.io, walletAddress: o.walletAddress });
  const signed = await signSolanaTransaction({ signer: o.signer, accountIndex: 0, walletPubkey: o.walletAddress }, base64.decode(plan.txBase64));
  if (!(signed instanceof Uint8Array)) throw new Error(`Swap signing failed: ${signed.kind}`);
  const serialized = base64.encode(signed);
  const answer = await broadcastOrUnknown('solana', () => o.io.broadcast(serialized), localTxHashOf({ networkId: 'solana', serialized: signed }));
  if (!answer.ok) {
    const e = answer.error;
    const open = e.details.outcome === 'unknown_outcome';
    if (!open && (e.details.rejectReason === 'expired' || /blockhash not found/i.test(e.message))) throw new Error(SOLANA_QUOTE_EXPIRED_MESSAGE);
  }
  return settleSwapBroadcast(answer, o.warn);
}

/** Runs a Solana swap for the wallet's Solana address. */
async function runSolanaSwap(quote: SwapQuote, ctx: ExecutionContext) {
  const { deps } = ctx;
  const [walletAddress, io] = await Promise.all([deps.getUserAddress('solana'), deps.solanaIo()]);
  const settled = await executeSolanaSwap(quote, { walletAddress, io, signer: deps.signer(), warn: (l) => deps.warn(redactAddresses(l)) });
  return executedLeg(ctx, quote, settled);
}

/** Jupiter's same-network swaps on Solana. */
export const jupiterExecutor: RouteExecutor = { execute: runSolanaSwap };

/** LI.FI routes that start on Solana: the quoted minimum is checked like every LI.FI quote's. */
export const lifiSolanaExecutor: RouteExecutor = { check: assertMinimumBelowQuoted, execute: runSolanaSwap };
