import type { ChainAdapter, ChainSigner } from '../../chains/chainAdapter';
import type { InboundState } from '../../chains/thorchain/inbound';
import type { WalletError } from '../../core/errors/walletError';
import { redactAddresses } from '../../core/shared/text';
import { formatUnits } from '../../core/amount/amounts';
import { broadcastOrUnknown, localTxHashOf, settleSwapBroadcast, SwapBroadcastError, type SettledBroadcast } from '../swapBroadcast';
import type { ExecutedResult, HistoryResult, SwapHistoryRecord } from '../swapHistory';
import type { SwapProviderId, SwapQuote, SwapRecordInput } from '../types';
import type { SolanaSwapSafetyDeps } from '../safety/solanaSwapSafety';

/*
 * What every route's executor shares: the executor contract, the outside
 * world it runs against (replaceable in tests), and the steps more than one
 * route takes: an ERC-20 approval of exactly the amount sold, the sell
 * balance check, and signing and broadcasting with account 0.
 */

export const APPROVAL_TIMEOUT_MESSAGE = 'Token approval did not confirm in time — please try the swap again.';
export const APPROVAL_CONFIRM_TIMEOUT_MS = 120_000;
export const APPROVAL_CONFIRM_POLL_MS = 3_000;

export type AdapterResult<T> = { ok: true; value: T } | { ok: false; error: WalletError };
export interface Unsigned {
  networkId: string;
  raw: unknown;
}
export interface Signed {
  networkId: string;
  serialized: string | Uint8Array;
  txHash?: string;
}

type BroadcastAnswer = { ok: true; value: { txHash: string } } | { ok: false; error: WalletError };

/** What a Solana swap needs of the network: the safety reads and the broadcast of a signed wire transaction. */
export interface SolanaSwapIo extends Omit<SolanaSwapSafetyDeps, 'walletAddress'> {
  broadcast(serializedBase64: string): Promise<BroadcastAnswer>;
  /** Jupiter's swap transaction for a stored quote answer. */
  jupiterTransaction?(quoteResponse: unknown, wallet: string): Promise<string>;
}

/** What execution needs of the EVM adapter. */
export interface EvmSwapAdapter {
  getErc20BalanceOf(token: string, owner: string): Promise<bigint>;
  getErc20Allowance(token: string, owner: string, spender: string): Promise<bigint>;
  buildApproveTransaction(call: { from: string; tokenAddress: string; spender: string; amount: bigint }): Promise<AdapterResult<Unsigned>>;
  buildRawTransaction(call: { from: string; to: string; data: string; value: string; gasHint?: string }): Promise<AdapterResult<Unsigned>>;
  signTransaction(tx: Unsigned, signer: ChainSigner, accountIndex: number): Promise<AdapterResult<Signed>>;
  broadcastTransaction(tx: Signed): Promise<AdapterResult<{ txHash: string }>>;
  waitForConfirmation(txHash: string, o?: { timeoutMs?: number; intervalMs?: number }): Promise<boolean>;
}

export interface SwapExecutionDeps {
  isTestnet(): boolean;
  now(): number;
  /** The network's EVM adapter, or null when it has none. */
  evmAdapter(networkId: string): Promise<EvmSwapAdapter | null>;
  /** The network's adapter (THORChain deposits from networks without a router). */
  chainAdapter(networkId: string): Promise<ChainAdapter>;
  /** The key NEAR Intents quotes must be signed with. */
  oneClickQuoteKey(): string;
  /** Tells NEAR Intents about a broadcast deposit; never awaited. */
  submitNearIntentsDeposit(txHash: string, depositAddress: string, memo: string | null): Promise<void>;
  /** THORChain's inbound state of a chain code. */
  inboundState(chainCode: string): Promise<InboundState>;
  /** The jetton wallet of `owner` for the jetton `master`, read from the TON network. */
  tonJettonWallet(master: string, owner: string): Promise<string>;
  /** A recent USD price of a token, or null (the STON.fi fair-value check). */
  marketPrice(token: SwapQuote['fromToken']): number | null;
  /** Solana's reads, simulation and broadcast for a Solana swap. */
  solanaIo(): Promise<SolanaSwapIo>;
  signer(): ChainSigner;
  /** The wallet's address on a network (account 0). */
  getUserAddress(networkId: string): Promise<string>;
  /** 0x's current Settler and its predecessor on a network, from 0x's deployer registry; empty when none is named. */
  zeroXSettlers(networkId: string): Promise<string[]>;
  /** The same provider's quote again, for a quote that expired during its approval. */
  providerQuote(
    provider: SwapProviderId,
    request: { fromToken: SwapQuote['fromToken']; toToken: SwapQuote['toToken']; fromAmountRaw: string; userAddress: string; slippageBps: number },
  ): Promise<SwapQuote>;
  createRecord(input: SwapRecordInput, signal: AbortSignal): Promise<HistoryResult<SwapHistoryRecord>>;
  newSwapId(): string;
  /** A timer; resolves after `ms`. */
  sleep(ms: number): Promise<void>;
  warn(line: string): void;
}

export interface ExecutedLeg {
  quote: SwapQuote;
  result: ExecutedResult & {
    fromToken: SwapQuote['fromToken'];
    toToken: SwapQuote['toToken'];
    provider: SwapProviderId;
  };
}

/** What an executor runs against: the outside world, and the renewal of a quote that expired during its approval. */
export interface ExecutionContext {
  deps: SwapExecutionDeps;
  requoteIfExpired(quote: SwapQuote, wallet: string): Promise<SwapQuote>;
}

/** The execution of one route: its checks on the quote before any network call, then its run. */
export interface RouteExecutor {
  /** Throws the refusal of a quote this route must not run; called on every claimed and renewed quote. */
  check?(quote: SwapQuote): void;
  execute(quote: SwapQuote, ctx: ExecutionContext): Promise<ExecutedLeg>;
}

/** The quote's minimum received in base units of the bought token. */
export function minimumRaw(quote: SwapQuote): bigint {
  const [whole = '0', frac = ''] = quote.minimumReceived.split('.');
  const d = quote.toToken.decimals;
  return BigInt((whole || '0') + frac.slice(0, d).padEnd(d, '0'));
}

/** The refusal of a 0x or LI.FI quote whose minimum is unreadable or above the amount it quotes. */
export function assertMinimumBelowQuoted(quote: SwapQuote): void {
  let min: bigint;
  try {
    min = minimumRaw(quote);
  } catch {
    throw new Error('Swap rejected: the quote carries an unreadable minimum (possible tampered quote).');
  }
  if (!/^[0-9]+$/.test(quote.toAmountRaw) || min > BigInt(quote.toAmountRaw)) {
    throw new Error('Swap rejected: the quote promises a minimum above the amount it quotes (possible tampered quote).');
  }
}

/** The text of a failed build: the adapter's own when it says the swap would fail on-chain. */
export function buildFailure(message: string): Error {
  return new Error(message.startsWith('Swap would fail on-chain') ? message : `Swap build failed: ${message}`);
}

/** The executed leg of a settled broadcast, stamped with the execution clock. */
export function executedLeg(ctx: ExecutionContext, quote: SwapQuote, settled: SettledBroadcast): ExecutedLeg {
  return {
    quote,
    result: {
      txHash: settled.txHash,
      broadcast: settled.broadcast,
      fromToken: quote.fromToken,
      toToken: quote.toToken,
      fromAmount: quote.fromAmount,
      toAmount: quote.toAmount,
      provider: quote.provider,
      timestamp: ctx.deps.now(),
    },
  };
}

/** Signs with account 0 and broadcasts; a broadcast whose fate is open settles as unconfirmed. */
export async function signAndSend(
  ctx: ExecutionContext,
  adapter: Pick<EvmSwapAdapter, 'signTransaction' | 'broadcastTransaction'>,
  network: string,
  unsigned: Unsigned,
): Promise<SettledBroadcast> {
  const signed = await adapter.signTransaction(unsigned, ctx.deps.signer(), 0);
  if (!signed.ok) throw new Error(`Swap signing failed: ${signed.error.message}`);
  return settleSwapBroadcast(await broadcastOrUnknown(network, () => adapter.broadcastTransaction(signed.value), localTxHashOf(signed.value)), (l) =>
    ctx.deps.warn(redactAddresses(l)),
  );
}

/** Refuses a sale of more of the token than `owner` holds, before anything is sent. */
export async function assertSellBalance(adapter: EvmSwapAdapter, quote: SwapQuote, token: string, owner: string): Promise<void> {
  const amount = BigInt(quote.fromAmountRaw);
  const balance = await adapter.getErc20BalanceOf(token, owner);
  if (balance < amount) {
    const dec = quote.fromToken.decimals;
    throw new Error(
      `Swap rejected: not enough ${quote.fromToken.symbol} — this swap sells ${formatUnits(amount.toString(), dec)} and the wallet holds ${formatUnits(balance.toString(), dec)}. Nothing was sent.`,
    );
  }
}

/**
 * Approves `spender` for exactly `amount` when its allowance is short (a
 * non-zero allowance is set to zero first); true when approvals were sent.
 */
export async function approveExactly(
  ctx: ExecutionContext,
  adapter: EvmSwapAdapter,
  network: string,
  call: { from: string; tokenAddress: string; spender: string; amount: bigint },
): Promise<boolean> {
  const allowance = await adapter.getErc20Allowance(call.tokenAddress, call.from, call.spender);
  if (allowance >= call.amount) return false;
  if (allowance > 0n) await sendApproval(ctx, adapter, network, { ...call, amount: 0n });
  await sendApproval(ctx, adapter, network, call);
  return true;
}

/** An approval of exactly `amount`, sent and waited for until its receipt shows status 1. */
async function sendApproval(
  ctx: ExecutionContext,
  adapter: EvmSwapAdapter,
  network: string,
  call: { from: string; tokenAddress: string; spender: string; amount: bigint },
): Promise<void> {
  const built = await adapter.buildApproveTransaction(call);
  if (!built.ok) throw new Error(`Approval build failed: ${built.error.message}`);
  const signed = await adapter.signTransaction(built.value, ctx.deps.signer(), 0);
  if (!signed.ok) throw new Error(`Approval signing failed: ${signed.error.message}`);
  const sent = await broadcastOrUnknown(network, () => adapter.broadcastTransaction(signed.value), localTxHashOf(signed.value));
  if (!sent.ok) throw new SwapBroadcastError({ stage: 'approval', cause: sent.error });
  const confirmed = await adapter.waitForConfirmation(sent.value.txHash, {
    timeoutMs: APPROVAL_CONFIRM_TIMEOUT_MS,
    intervalMs: APPROVAL_CONFIRM_POLL_MS,
  });
  if (!confirmed) throw new Error(APPROVAL_TIMEOUT_MESSAGE);
}
