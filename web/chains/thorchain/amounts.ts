import { formatRawAmount, parseUnitsExact } from '../../core/amount/amounts';
import { RUNE_DECIMALS } from './constants';

/** Base units as RUNE: the whole RUNE, a point and eight decimal digits ("11.05120000"). */
export function baseToRune(base: bigint | string): string {
  const [whole, fraction = ''] = formatRawAmount(typeof base === 'bigint' ? base : BigInt(base), RUNE_DECIMALS).split('.');
  return `${whole}.${fraction.padEnd(RUNE_DECIMALS, '0')}`;
}

/** RUNE text as base units, exactly; null for text that is not an amount or is finer than eight decimals. */
export function runeToBase(text: string): bigint | null {
  return parseUnitsExact(text.trim(), RUNE_DECIMALS);
}
