/*
 * Amount helpers shared by every chain family. Amounts never pass through
 * floating point: decimal text in, big integers of base units out, and back.
 * Fractions beyond a token's decimals are cut, never rounded.
 */

/** Largest decimals accepted; no chain uses more than 24 (NEAR). */
export const MAX_DECIMALS = 77;

function validDecimals(decimals: number): boolean {
  return Number.isInteger(decimals) && decimals >= 0 && decimals <= MAX_DECIMALS;
}

/**
 * Base units of a decimal text, the fraction cut to `decimals` digits. Null for
 * text that is not digits with at most one point (no sign, no blanks, no
 * exponent), for "" and ".", and for invalid decimals.
 */
export function parseUnitsTruncating(text: string, decimals: number): bigint | null {
  if (typeof text !== 'string' || !validDecimals(decimals)) return null;
  const m = /^(\d*)(?:\.(\d*))?$/.exec(text);
  if (!m) return null;
  const whole = m[1] ?? '';
  const fraction = m[2] ?? '';
  if (whole === '' && fraction === '') return null;
  const kept = fraction.slice(0, decimals).padEnd(decimals, '0');
  return BigInt((whole === '' ? '0' : whole) + kept);
}

/**
 * Decimal text of base units (a big integer or integer text), without
 * trailing zeros in the fraction and without a point when there is none.
 * Throws for a value that is not an integer or invalid decimals.
 */
export function formatRawAmount(raw: bigint | string, decimals: number): string {
  if (!validDecimals(decimals)) throw new Error(`Invalid decimals: ${String(decimals)}`);
  let value: bigint;
  if (typeof raw === 'bigint') value = raw;
  else if (typeof raw === 'string' && /^-?\d+$/.test(raw.trim())) value = BigInt(raw.trim());
  else throw new Error(`Not an integer amount: ${String(raw).slice(0, 40)}`);
  const negative = value < 0n;
  const digits = (negative ? -value : value).toString();
  if (decimals === 0) return (negative ? '-' : '') + digits;
  const padded = digits.padStart(decimals + 1, '0');
  const whole = padded.slice(0, padded.length - decimals);
  const fraction = padded.slice(padded.length - decimals).replace(/0+$/, '');
  return (negative ? '-' : '') + whole + (fraction === '' ? '' : `.${fraction}`);
}
