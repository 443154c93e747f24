import type { BalanceEntry } from './balance';
import { formatRawAmount, readExactUnits } from './amounts';

/*
 * Reading typed amounts. Everything stays decimal text until it becomes
 * bigint base units; the one floating-point step is converting a typed fiat
 * value into a token amount, and that result is cut, never rounded up.
 */

export type TypedAmountProblem = 'separator' | 'not_a_number' | 'exponent';
export type TypedAmount = { kind: 'empty' } | { kind: 'decimal'; text: string } | { kind: 'invalid'; problem: TypedAmountProblem };

export const TYPED_AMOUNT_PROBLEM_TEXT: Readonly<Record<TypedAmountProblem, string>> = Object.freeze({
  separator: 'Use a dot as the decimal separator and no thousands separators, for example 1500 or 1.5.',
  not_a_number: 'Enter the amount as a number, for example 1.5.',
  exponent: 'Write the amount out in full, without an exponent, for example 1000 or 0.001.',
});
export const TYPED_AMOUNT_PROBLEM_TEXT_COMMA: Readonly<Record<TypedAmountProblem, string>> = Object.freeze({
  separator: 'Use one comma as the decimal separator and no thousands separators, for example 1500 or 1,5.',
  not_a_number: 'Enter the amount as a number, for example 1,5.',
  exponent: 'Write the amount out in full, without an exponent, for example 1000 or 0,001.',
});

export function typedAmountProblemText(problem: TypedAmountProblem, decimalSeparator?: string): string {
  return (decimalSeparator === ',' ? TYPED_AMOUNT_PROBLEM_TEXT_COMMA : TYPED_AMOUNT_PROBLEM_TEXT)[problem];
}

function normalise(whole: string, fraction: string): string {
  const w = whole.replace(/^0+(?=\d)/, '') || '0';
  const f = fraction.replace(/0+$/, '');
  return f === '' ? w : `${w}.${f}`;
}

/** Moves the decimal point of whole.fraction by exp places. */
function shiftPoint(whole: string, fraction: string, exp: number): string {
  const digits = whole + fraction;
  const point = whole.length + exp;
  if (point <= 0) return normalise('0', '0'.repeat(-point) + digits);
  if (point >= digits.length) return normalise(digits + '0'.repeat(point - digits.length), '');
  return normalise(digits.slice(0, point), digits.slice(point));
}

const PLAIN_RE = /^\d*\.?\d*$/;
const COMMA_RE = /^(\d*),(\d*)$/;
const EXP_RE = /^(\d*)(?:\.(\d*))?[eE]([+-]?)(\d{1,2})$/;
const SEPARATED_RE = /^[\d.,\s\u00A0\u202F']+$/;

/** Turns typed text into a plain decimal with a dot, or says what is wrong with it. */
export function readTypedAmount(text: string, options: { decimalSeparator?: string } = {}): TypedAmount {
  const t = (text ?? '').trim();
  if (t === '' || t === '.' || t === ',') return { kind: 'empty' };
  if (PLAIN_RE.test(t)) return { kind: 'decimal', text: t };
  const comma = COMMA_RE.exec(t);
  if (comma) {
    const before = comma[1] ?? '';
    const after = comma[2] ?? '';
    if (options.decimalSeparator !== ',' && /^[1-9]\d{0,2}$/.test(before) && /^\d{3}$/.test(after)) {
      return { kind: 'invalid', problem: 'separator' };
    }
    return { kind: 'decimal', text: `${before}.${after}` };
  }
  // "1e3" is refused rather than read as 1000: one stray letter must not
  // multiply an amount by a thousand.
  const exp = EXP_RE.exec(t);
  if (exp && `${exp[1] ?? ''}${exp[2] ?? ''}` !== '') return { kind: 'invalid', problem: 'exponent' };
  return { kind: 'invalid', problem: SEPARATED_RE.test(t) ? 'separator' : 'not_a_number' };
}

function safeDecimals(decimals: number): number {
  return Number.isFinite(decimals) && decimals > 0 ? Math.floor(decimals) : 0;
}

/** A positive finite number written as a plain decimal cut to `decimals` places; "0" otherwise. */
export function numberToPlainDecimal(n: number, decimals: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0';
  const m = /^(\d+)(?:\.(\d+))?(?:e([+-]?\d+))?$/.exec(String(n));
  if (!m) return '0';
  const expanded = shiftPoint(m[1] ?? '', m[2] ?? '', Number(m[3] ?? '0'));
  const [whole = '0', fraction = ''] = expanded.split('.');
  return normalise(whole, fraction.slice(0, safeDecimals(decimals)));
}

export interface SendAmount {
  problem: TypedAmountProblem | null;
  /** The typed amount has a non-zero digit beyond the token's decimals; nothing is sent until it is shortened. */
  tooPrecise: boolean;
  typedNumber: number;
  cryptoNumber: number;
  amountToSend: string;
  sendable: boolean;
  roundsToZero: boolean;
}

export function readSendAmount({
  typed,
  fiatMode,
  price,
  decimals,
  decimalSeparator,
}: {
  typed: string;
  fiatMode: boolean;
  price: number;
  decimals: number;
  decimalSeparator?: string;
}): SendAmount {
  const read = readTypedAmount(typed, decimalSeparator === undefined ? {} : { decimalSeparator });
  const text = read.kind === 'decimal' ? read.text : '';
  const problem = read.kind === 'invalid' ? read.problem : null;
  const parsed = Number(text);
  const typedNumber = Number.isFinite(parsed) ? parsed : 0;
  let cryptoNumber: number;
  let amountToSend: string;
  let tooPrecise = false;
  if (fiatMode && Number.isFinite(price) && price > 0) {
    cryptoNumber = typedNumber / price;
    amountToSend = numberToPlainDecimal(cryptoNumber, decimals);
  } else {
    cryptoNumber = typedNumber;
    const exact = text === '' ? null : readExactUnits(text, safeDecimals(decimals));
    tooPrecise = exact !== null && !exact.ok && exact.problem === 'too_precise';
    // An exact reading means the decimals were valid, so the formatter cannot throw here.
    amountToSend = exact !== null && exact.ok ? formatRawAmount(exact.raw, safeDecimals(decimals)) : '0';
  }
  const positive = positiveDecimal(amountToSend) !== null;
  return {
    problem,
    tooPrecise,
    typedNumber,
    cryptoNumber,
    amountToSend,
    sendable: problem === null && !tooPrecise && positive,
    roundsToZero: problem === null && !tooPrecise && typedNumber > 0 && !positive,
  };
}

/** The normalised decimal when the text is a plain decimal with a non-zero digit, else null. */
export function positiveDecimal(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d*)(?:\.(\d*))?$/.exec(text.trim());
  if (!m || !/[1-9]/.test(text)) return null;
  return normalise(m[1] ?? '', m[2] ?? '');
}

/** The part of a balance that may be spent: the reserve's spendable part when there is one. */
export function spendableOf(entry: BalanceEntry | null | undefined): string {
  if (!entry) return '0';
  return entry.reserve ? entry.reserve.spendable : entry.balance;
}

export function hasReserve(entry: BalanceEntry | null | undefined): boolean {
  const raw = entry?.reserve?.reservedRaw;
  if (raw === undefined) return false;
  const n = Number(raw);
  return Number.isFinite(n) && n > 0;
}
