import { errorText, redactAddresses } from '../../core/shared/text';
import { formatUnits } from '../../core/amount/amounts';
import { evmSwapCall } from '../safety/evmSwapCall';
import type { SwapProviderId, SwapQuote } from '../types';

/*
 * The second leg's network fee of a two-step route, estimated before step 1:
 * fixed gas figures per step-2 rail, buffered by 20 %, and a margin of half
 * again for fee rises before step 2.
 */

export const ERC20_TRANSFER_GAS = 65_000n;
export const ERC20_APPROVE_GAS = 60_000n;
export const THORCHAIN_DEPOSIT_GAS = 200_000n;
export const GAS_BUFFER_PCT = 120n;
export const FEE_RISE_NUM = 3n;
export const FEE_RISE_DEN = 2n;
export const GAS_UNIT_MULTIPLIER: Readonly<Record<string, bigint>> = { arbitrum: 10n };
export const SMALL_TX_BYTES = 200n;
export const THOR_DEPOSIT_BYTES = 562n;
export const SOLANA_STEP2_LAMPORTS = 2_500_000n;
export const FALLBACK_SWAP_GAS = 300_000n;
export const TX_ENVELOPE_BYTES = 110n;
export const SOLANA_STEP1_LAMPORTS = 10_000_000n;
export const SOLANA_RENT_EXEMPT_MIN_LAMPORTS = 890_880n;
export const SOLANA_STEP2_RESERVE_LAMPORTS = SOLANA_STEP2_LAMPORTS + SOLANA_RENT_EXEMPT_MIN_LAMPORTS;

/** The step-2 transactions of each rail: [gas before buffer and multiplier, size in bytes]. */
const STEP2_TRANSACTIONS: Partial<Record<SwapProviderId, readonly [bigint, bigint][]>> = {
  nearintents: [[ERC20_TRANSFER_GAS, SMALL_TX_BYTES]],
  thorchain: [
    [ERC20_APPROVE_GAS, SMALL_TX_BYTES],
    [ERC20_APPROVE_GAS, SMALL_TX_BYTES],
    [THORCHAIN_DEPOSIT_GAS, THOR_DEPOSIT_BYTES],
  ],
};

/** (gas × 120 + 99) / 100 in whole numbers. */
export function bufferedGas(gas: bigint): bigint {
  return (gas * GAS_BUFFER_PCT + 99n) / 100n;
}

export interface Step2FeeReads {
  /** gas × the medium maximum fee per gas plus the base-layer data fee of that many bytes. */
  upfrontFeeWei(gas: bigint, bytes: bigint): Promise<bigint>;
}

/** The largest rail's step-2 fees, times 1.5. */
export async function step2ReserveWei(reads: Step2FeeReads, networkId: string, rails: readonly SwapProviderId[]): Promise<bigint> {
  const mult = GAS_UNIT_MULTIPLIER[networkId] ?? 1n;
  let largest = 0n;
  for (const rail of rails) {
    let sum = 0n;
    for (const [gas, bytes] of STEP2_TRANSACTIONS[rail] ?? []) sum += await reads.upfrontFeeWei(bufferedGas(gas) * mult, bytes);
    if (sum > largest) largest = sum;
  }
  return (largest * FEE_RISE_NUM) / FEE_RISE_DEN;
}

/** " + up to {amount} {symbol} (step 2)". */
export function step2GasNote(reserve: bigint, native: { symbol: string; decimals: number }): string {
  return ` + up to ${formatUnits(reserve.toString(), native.decimals)} ${native.symbol} (step 2)`;
}

export type GasCheck = { ok: true } | { ok: false; kind: 'unreadable' | 'short'; message: string };

export interface EvmGasReads extends Step2FeeReads {
  /** The wallet's pending native balance. */
  nativeBalanceWei(address: string): Promise<bigint>;
  erc20Allowance(token: string, owner: string, spender: string): Promise<bigint>;
}

interface Native {
  symbol: string;
  decimals: number;
}

function shortText(native: Native, need: bigint, have: bigint): string {
  const n = formatUnits(need.toString(), native.decimals);
  const h = formatUnits(have.toString(), native.decimals);
  return `Not enough ${native.symbol} for both steps' network fees: about ${n} ${native.symbol} is needed and the wallet has ${h}. Nothing was sent.`;
}

function unreadableText(networkName: string): string {
  return `Couldn't read ${networkName} fees to check both steps can be paid for. Nothing was sent; try again in a moment.`;
}

/** A positive gas hint in decimal or 0x hex, else null. */
function gasHint(text: string | undefined): bigint | null {
  if (text === undefined) return null;
  if (!/^(0x[0-9a-fA-F]+|[0-9]+)$/.test(text)) return null;
  const g = BigInt(text);
  return g > 0n ? g : null;
}

function callDataBytes(data: string): bigint {
  const hex = data.startsWith('0x') ? data.slice(2) : data;
  return BigInt(Math.ceil(hex.length / 2));
}

async function step1FeeWei(reads: EvmGasReads, networkId: string, first: SwapQuote, wallet: string, call: ReturnType<typeof evmSwapCall>): Promise<bigint> {
  const mult = GAS_UNIT_MULTIPLIER[networkId] ?? 1n;
  // A quoted gas figure is already in the network's units; only the fixed fallback is scaled.
  const gas = gasHint(call.gasHint) ?? FALLBACK_SWAP_GAS * mult;
  let fee = await reads.upfrontFeeWei(bufferedGas(gas), callDataBytes(call.data) + TX_ENVELOPE_BYTES);
  const token = first.fromToken.contractAddress;
  if (token) {
    const allowance = await reads.erc20Allowance(token, wallet, call.spender);
    if (allowance < BigInt(first.fromAmountRaw)) fee += 2n * (await reads.upfrontFeeWei(bufferedGas(ERC20_APPROVE_GAS) * mult, SMALL_TX_BYTES));
  }
  return fee;
}

/** Both steps' fees on an EVM network against the native balance; failed reads answer "unreadable", never throw. */
export async function checkEvmGasForBothSteps(
  reads: EvmGasReads,
  o: { networkId: string; networkName: string; native: Native; first: SwapQuote; wallet: string; step2Rails: readonly SwapProviderId[] },
  warn: (line: string) => void = (l) => console.warn(l),
): Promise<GasCheck> {
  // A tampered step-1 quote is refused here with the reader's own text.
  const call = evmSwapCall(o.first);
  let fee1: bigint;
  let reserve: bigint;
  let balance: bigint;
  try {
    [fee1, reserve, balance] = await Promise.all([
      step1FeeWei(reads, o.networkId, o.first, o.wallet, call),
      step2ReserveWei(reads, o.networkId, o.step2Rails),
      reads.nativeBalanceWei(o.wallet),
    ]);
  } catch (e) {
    warn(redactAddresses(`[swap] two-step gas pre-flight could not read ${o.networkId}: ${errorText(e)}`));
    return { ok: false, kind: 'unreadable', message: unreadableText(o.networkName) };
  }
  const need = fee1 + reserve + (o.first.fromToken.contractAddress ? 0n : BigInt(o.first.fromAmountRaw));
  return balance < need ? { ok: false, kind: 'short', message: shortText(o.native, need, balance) } : { ok: true };
}

/** Both steps' fees on Solana: the step-1 allowance, the step-2 fees and the rent-exempt minimum. */
export async function checkSolanaGasForBothSteps(
  reads: { balanceLamports(address: string): Promise<bigint> },
  o: { networkName: string; native: Native; first: SwapQuote; wallet: string },
  warn: (line: string) => void = (l) => console.warn(l),
): Promise<GasCheck> {
  let balance: bigint;
  try {
    balance = await reads.balanceLamports(o.wallet);
  } catch (e) {
    warn(redactAddresses(`[swap] two-step gas pre-flight could not read Solana: ${errorText(e)}`));
    return { ok: false, kind: 'unreadable', message: unreadableText(o.networkName) };
  }
  const need = SOLANA_STEP1_LAMPORTS + SOLANA_STEP2_RESERVE_LAMPORTS + (o.first.fromToken.isNative ? BigInt(o.first.fromAmountRaw) : 0n);
  return balance < need ? { ok: false, kind: 'short', message: shortText(o.native, need, balance) } : { ok: true };
}
