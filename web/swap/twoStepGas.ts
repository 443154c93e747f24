import { formatUnits } from '../core/shared/text';
import type { SwapProviderId } from './types';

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
