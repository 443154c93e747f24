import { formatRawAmount, parseUnitsTruncating } from '../core/amount/amounts';

/*
 * Fee, maximum and total of a send, in base units (bigint) only: decimal
 * texts are read with truncation and written back exactly, never through a
 * floating-point number.
 */

export interface MaxInput {
  /** What the wallet may spend of the token sent (a reserve already taken off), base units. */
  spendableRaw: bigint;
  /** The network fee, base units of the network's coin. */
  feeRaw: bigint;
  /** True when the token sent is the coin that pays the fee. */
  paysFee: boolean;
}

/** The most that can be sent: the spendable balance less the fee when the same coin pays it; never below zero. */
export function maxSendableRaw({ spendableRaw, feeRaw, paysFee }: MaxInput): bigint {
  const left = paysFee ? spendableRaw - feeRaw : spendableRaw;
  return left > 0n ? left : 0n;
}

export interface SendTotals {
  /** The amount and the fee together, when both are in the same coin. */
  totalRaw: bigint | null;
  /** True when the spendable balance does not cover the amount (and the fee, when the same coin pays it). */
  short: boolean;
}

export function sendTotals({
  amountRaw,
  feeRaw,
  spendableRaw,
  paysFee,
}: {
  amountRaw: bigint;
  feeRaw: bigint;
  spendableRaw: bigint;
  paysFee: boolean;
}): SendTotals {
  const need = paysFee ? amountRaw + feeRaw : amountRaw;
  return { totalRaw: paysFee ? need : null, short: need > spendableRaw };
}

/** Decimal text to base units, cut (not rounded) to the token's decimals; null when it is not a plain decimal. */
export function toRaw(text: string, decimals: number): bigint | null {
  return parseUnitsTruncating(text.trim(), decimals);
}

/** Base units as decimal text with the symbol. */
export function amountText(raw: bigint, decimals: number, symbol: string): string {
  return `${formatRawAmount(raw, decimals)} ${symbol}`;
}

/**
 * The amount to try again with after a "Max" send that the builder found
 * short: it named what the send needs (amount and fee) and what the address
 * can spend, so the amount drops by the difference. Null when nothing is left.
 */
export function maxAfterShortfall(amountRaw: bigint, requiredRaw: bigint, availableRaw: bigint): bigint | null {
  if (requiredRaw <= availableRaw) return null;
  const next = amountRaw - (requiredRaw - availableRaw);
  return next > 0n ? next : null;
}
