/*
 * Coin selection for one payment (and an optional memo output) with change
 * back to the sender. Fees are the rate times the estimated virtual size;
 * change below the dust limit is left to the fee instead of making an output
 * nobody could spend.
 */

export interface Coin {
  txid: string;
  vout: number;
  value: bigint;
  confirmed: boolean;
  blockHeight?: number;
}

export interface SelectionInput {
  coins: readonly Coin[];
  amount: bigint;
  feeRate: bigint;
  overheadVbytes: number;
  inputVbytes: number;
  /** Virtual bytes of the outputs other than change (the payment and the memo). */
  fixedOutputVbytes: number;
  changeOutputVbytes: number;
  dustLimit: bigint;
  /** Spend as few coins as possible (one coin when one covers it). */
  minimalInputs: boolean;
}

export type Selection = { ok: true; selected: Coin[]; fee: bigint; change: bigint; vbytes: number } | { ok: false; required: bigint; available: bigint };

function byValueDesc(a: Coin, b: Coin): number {
  return a.value === b.value ? 0 : a.value > b.value ? -1 : 1;
}

/** The fee, change and size of spending `selected`, or null when they do not cover the amount. */
function settle(s: SelectionInput, selected: Coin[]): Extract<Selection, { ok: true }> | null {
  const total = selected.reduce((t, c) => t + c.value, 0n);
  const base = s.overheadVbytes + selected.length * s.inputVbytes + s.fixedOutputVbytes;
  const withChange = base + s.changeOutputVbytes;
  const feeWithChange = s.feeRate * BigInt(withChange);
  const change = total - s.amount - feeWithChange;
  if (change >= s.dustLimit) return { ok: true, selected, fee: feeWithChange, change, vbytes: withChange };
  const feeWithout = s.feeRate * BigInt(base);
  if (total - s.amount < feeWithout) return null;
  // No change output: whatever is left above the payment is the fee.
  return { ok: true, selected, fee: total - s.amount, change: 0n, vbytes: base };
}

function accumulate(s: SelectionInput, order: Coin[]): Extract<Selection, { ok: true }> | null {
  const picked: Coin[] = [];
  for (const coin of order) {
    picked.push(coin);
    const r = settle(s, [...picked]);
    if (r) return r;
  }
  return null;
}

export function selectCoins(s: SelectionInput): Selection {
  const available = s.coins.reduce((t, c) => t + c.value, 0n);
  let result: Extract<Selection, { ok: true }> | null = null;
  if (s.minimalInputs) {
    // The smallest single coin that pays for everything, else the largest coins first.
    const singles = [...s.coins].sort(byValueDesc).reverse();
    for (const coin of singles) {
      result = settle(s, [coin]);
      if (result) break;
    }
    result ??= accumulate(s, [...s.coins].sort(byValueDesc));
  } else {
    // Confirmed coins first, each group largest first.
    const confirmed = s.coins.filter((c) => c.confirmed).sort(byValueDesc);
    const pending = s.coins.filter((c) => !c.confirmed).sort(byValueDesc);
    result = accumulate(s, [...confirmed, ...pending]);
  }
  if (result) return result;
  const everything = s.overheadVbytes + s.coins.length * s.inputVbytes + s.fixedOutputVbytes;
  return { ok: false, required: s.amount + s.feeRate * BigInt(everything), available };
}
