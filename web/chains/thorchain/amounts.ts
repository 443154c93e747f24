import { parseUnitsExact } from '../../core/amount/amounts';
import { RUNE_DECIMALS } from './constants';

/** Base units as RUNE: the whole RUNE, a point and eight decimal digits ("11.05120000"). */
export function baseToRune(base: bigint | string): string {
  const n = typeof base === 'bigint' ? base : BigInt(base);
  const neg = n < 0n;
  const abs = neg ? -n : n;
  const unit = 10n ** BigInt(RUNE_DECIMALS);
  const frac = (abs % unit).toString().padStart(RUNE_DECIMALS, '0');
  return `${neg ? '-' : ''}${abs / unit}.${frac}`;
}

/** RUNE text as base units, exactly; null for text that is not an amount or is finer than eight decimals. */
export function runeToBase(text: string): bigint | null {
  return parseUnitsExact(text.trim(), RUNE_DECIMALS);
}
