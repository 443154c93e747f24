import type { BalanceEntry } from '../../chains/chainAdapter';
import type { ChainBalances } from '../../chains/balanceStore';

/*
 * Which networks' balances changed between two balance snapshots of the same
 * wallet: the history auto-refresh syncs those networks again.
 */

export const MAX_EXPONENT = 400;

const PLAIN_DIGITS = /^\d+$/;
const DECIMAL = /^\+?(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

/** A decimal text as "<digits>e<exponent>" without leading or trailing zeros ("0" for zero), or null. */
function canonicalDecimal(text: string): string | null {
  const m = DECIMAL.exec(text.trim());
  if (!m) return null;
  const int = m[1] ?? '';
  const frac = m[2] ?? '';
  if (int === '' && frac === '') return null;
  const exp = m[3] === undefined ? 0 : Number(m[3]);
  if (!Number.isSafeInteger(exp) || Math.abs(exp) > MAX_EXPONENT) return null;
  let digits = (int + frac).replace(/^0+/, '');
  if (digits === '') return '0';
  let e = exp - frac.length;
  const trailing = /0+$/.exec(digits)?.[0].length ?? 0;
  digits = digits.slice(0, digits.length - trailing);
  e += trailing;
  return `${digits}e${e}`;
}

function isZero(entry: BalanceEntry): boolean {
  if (PLAIN_DIGITS.test(entry.balanceRaw)) return /^0+$/.test(entry.balanceRaw);
  return canonicalDecimal(entry.balance) === '0';
}

function sameAmount(a: BalanceEntry, b: BalanceEntry): boolean {
  if (PLAIN_DIGITS.test(a.balanceRaw) && PLAIN_DIGITS.test(b.balanceRaw))
    return a.balanceRaw.replace(/^0+(?=\d)/, '') === b.balanceRaw.replace(/^0+(?=\d)/, '');
  const ca = canonicalDecimal(a.balance);
  const cb = canonicalDecimal(b.balance);
  if (ca === null || cb === null) return a.balance.trim() === b.balance.trim();
  return ca === cb;
}

function tokenKey(t: BalanceEntry): string {
  return (t.contractAddress ?? t.tokenId).toLowerCase();
}

function sameBalances(a: ChainBalances, b: ChainBalances): boolean {
  if (a.native && b.native && !sameAmount(a.native, b.native)) return false;
  const tokens = (c: ChainBalances) => new Map(c.tokens.filter((t) => !isZero(t)).map((t) => [tokenKey(t), t]));
  const ta = tokens(a);
  const tb = tokens(b);
  if (ta.size !== tb.size) return false;
  for (const [key, t] of ta) {
    const other = tb.get(key);
    if (!other || !sameAmount(t, other)) return false;
  }
  return true;
}

export function balanceChangedChains(previous: Record<string, ChainBalances>, next: Record<string, ChainBalances>): { networkId: string; address: string }[] {
  const changed: { networkId: string; address: string }[] = [];
  for (const [networkId, entry] of Object.entries(next)) {
    const before = previous[networkId];
    if (!before || before === entry || !entry.address || entry.address !== before.address) continue;
    if (!sameBalances(before, entry)) changed.push({ networkId, address: entry.address });
  }
  return changed;
}
