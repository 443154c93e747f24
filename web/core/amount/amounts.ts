import { WalletError, WalletErrorCode } from '../errors/walletError';

/*
 * Amount helpers shared by every chain family. Amounts never pass through
 * floating point: decimal text in, big integers of base units out, and back.
 * What a person asks to send is read exactly: a fraction finer than the
 * token's decimals is refused, never cut (`parseUnitsExact`). Cutting is
 * kept for amounts that come from elsewhere and are meant as a bound.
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

/** Digits of base units with the point placed `decimals` digits from the right, the fraction's trailing zeros dropped. */
function placePoint(digits: string, decimals: number): string {
  if (decimals === 0) return digits;
  const padded = digits.padStart(decimals + 1, '0');
  const whole = padded.slice(0, padded.length - decimals);
  const fraction = padded.slice(padded.length - decimals).replace(/0+$/, '');
  return fraction === '' ? whole : `${whole}.${fraction}`;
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
  return (negative ? '-' : '') + placePoint((negative ? -value : value).toString(), decimals);
}

/**
 * Most decimals any token can declare: ERC-20, SPL and jetton metadata hold
 * them in one byte. A provider's answer may name any number, and placing the
 * point for a billion decimals would build a string of a billion characters.
 */
export const MAX_DECLARED_DECIMALS = 255;

/**
 * The lenient form of `formatRawAmount` for text that comes from a provider
 * and is only shown: "0" for anything but plain digits (no sign, no blanks)
 * and for decimals that are not a finite number from zero to
 * `MAX_DECLARED_DECIMALS` (a fraction of a decimal is cut). The digits are
 * placed as given, so leading zeros stay.
 */
export function formatUnits(raw: string, decimals: number): string {
  if (typeof raw !== 'string' || !/^\d+$/.test(raw)) return '0';
  if (typeof decimals !== 'number' || !Number.isFinite(decimals) || decimals < 0 || decimals > MAX_DECLARED_DECIMALS) return '0';
  return placePoint(raw, Math.floor(decimals));
}

export type ExactUnits = { ok: true; raw: bigint } | { ok: false; problem: 'not_a_number' | 'too_precise' };

/**
 * Base units of a decimal text, exactly: digits with at most one point (no
 * sign, blanks or exponent). A fraction with a non-zero digit beyond
 * `decimals` is too precise; trailing zeros beyond it are only zeros.
 */
export function readExactUnits(text: string, decimals: number): ExactUnits {
  if (typeof text !== 'string' || !validDecimals(decimals)) return { ok: false, problem: 'not_a_number' };
  const m = /^(\d*)(?:\.(\d*))?$/.exec(text);
  if (!m) return { ok: false, problem: 'not_a_number' };
  const whole = m[1] ?? '';
  const fraction = (m[2] ?? '').replace(/0+$/, '');
  if (whole === '' && (m[2] ?? '') === '') return { ok: false, problem: 'not_a_number' };
  if (fraction.length > decimals) return { ok: false, problem: 'too_precise' };
  return { ok: true, raw: BigInt((whole === '' ? '0' : whole) + fraction.padEnd(decimals, '0')) };
}

/** Base units of a decimal text, or null when it is not a plain decimal or is finer than `decimals`. */
export function parseUnitsExact(text: string, decimals: number): bigint | null {
  const r = readExactUnits(text, decimals);
  return r.ok ? r.raw : null;
}

/** The sentence for an amount finer than its token allows. */
export function tooPreciseText(symbol: string, decimals: number): string {
  return decimals === 0
    ? `${symbol} has no decimal places: enter a whole number.`
    : `${symbol} has ${decimals} decimal places: enter at most ${decimals} digits after the point.`;
}

/**
 * The base units a builder sends: exactly the amount asked, above zero and
 * at most `max`, else a WalletError INVALID_AMOUNT with the sentence shown.
 */
export function sendUnits(amount: unknown, { decimals, symbol, chain, max }: { decimals: number; symbol: string; chain: string; max?: bigint }): bigint {
  const r = readExactUnits(typeof amount === 'string' ? amount.trim() : '', decimals);
  if (!r.ok) {
    const message = r.problem === 'too_precise' ? tooPreciseText(symbol, decimals) : 'Enter the amount as a number, for example 1.5.';
    throw new WalletError(message, WalletErrorCode.INVALID_AMOUNT, chain);
  }
  if (r.raw <= 0n) throw new WalletError('Enter an amount above zero.', WalletErrorCode.INVALID_AMOUNT, chain);
  if (max !== undefined && r.raw > max)
    throw new WalletError(`The amount is larger than a ${symbol} transfer can carry.`, WalletErrorCode.INVALID_AMOUNT, chain);
  return r.raw;
}

/**
 * An amount written for reading: at most `significant` significant digits
 * in the fraction (at least one kept), cut rather than rounded up, so a
 * balance is never shown larger than it is. The full value stays where the
 * person copies or confirms it.
 */
export function displayAmount(text: string, significant = 6): string {
  const m = /^(-?)(\d+)(?:\.(\d+))?$/.exec(text.trim());
  if (!m) return text;
  const [, sign = '', whole = '0', fraction = ''] = m;
  if (fraction === '') return text.trim();
  let keep: number;
  if (whole.replace(/^0+/, '') !== '') keep = Math.max(2, significant - whole.replace(/^0+/, '').length);
  else {
    const lead = /^0*/.exec(fraction)?.[0].length ?? 0;
    keep = lead + significant;
  }
  const cut = fraction.slice(0, keep).replace(/0+$/, '');
  return `${sign}${whole}${cut === '' ? '' : `.${cut}`}`;
}
