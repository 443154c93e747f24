import type { ChainBalances } from '../../chains/balanceStore';
import { readTypedAmount, spendableOf, typedAmountProblemText, type TypedAmountProblem } from '../../core/amount/amountEntry';
import type { TokenRecord } from '../../chains/tokens';
import { capSwapAmount } from '../swapAmounts';
import { formatUnits } from '../../core/amount/amounts';

/*
 * The rules behind the swap page's inputs: typed amounts kept exact and
 * cut to the token's decimals, the spendable amount read from the balance
 * store in the same exact form, and the ready-made quick-swap pairs.
 */

export const DECIMAL_KEY = '.';
export const THORCHAIN_SOURCE_NETWORKS = ['bitcoin', 'litecoin', 'dogecoin', 'thorchain'] as const;
export const THORCHAIN_EVM_NETWORKS = ['ethereum', 'bsc', 'avalanche', 'base'] as const;

export interface AmountEdit {
  show: string;
  /** The amount to store, or null when the stored one stays. */
  store: string | null;
  problem: string | null;
}

/** One keystroke in the sell field; null rejects it (the field keeps its text). */
export function swapAmountEdit(typed: string, o: { current: string; decimals: number | null; decimalSeparator?: string }): AmountEdit | null {
  const sep = o.decimalSeparator ?? DECIMAL_KEY;
  const read = readTypedAmount(typed, { decimalSeparator: sep });
  if (read.kind === 'invalid' && read.problem === 'not_a_number') return null;
  if (read.kind === 'empty' || read.kind === 'invalid') {
    const problem: TypedAmountProblem | null = read.kind === 'invalid' ? read.problem : null;
    return { show: typed, store: o.current === '' ? null : '', problem: problem ? typedAmountProblemText(problem, sep) : null };
  }
  const cut = o.decimals === null ? read.text : capSwapAmount(read.text, o.decimals);
  const show = cut !== read.text ? cut : typed;
  return { show, store: cut === o.current ? null : cut, problem: null };
}

function sameContract(a: string | undefined, b: string | undefined): boolean {
  return a !== undefined && b !== undefined && a.toLowerCase() === b.toLowerCase();
}

/** The balance line and "Max": the first matching entry, "0" when there is none. */
export function spendableForSwap(chain: ChainBalances | undefined, token: TokenRecord): string {
  if (!chain) return '0';
  if (token.isNative) return capSwapAmount(spendableOf(chain.native), token.decimals);
  if (!token.contractAddress) return '0';
  const entry = chain.tokens.find((e) => sameContract(e.contractAddress, token.contractAddress));
  return capSwapAmount(spendableOf(entry), token.decimals);
}

function exactRaw(text: string, decimals: number): bigint | null {
  const m = /^(\d+)(?:\.(\d*))?$/.exec(text.trim());
  if (!m) return null;
  const frac = m[2] ?? '';
  if (frac.length > decimals && /[1-9]/.test(frac.slice(decimals))) return null;
  return BigInt(m[1]! + frac.slice(0, decimals).padEnd(decimals, '0'));
}

/** The spendable amount for the insufficiency test, or null when it cannot be read exactly. */
export function knownSpendableForSwap(chain: ChainBalances | undefined, token: TokenRecord): string | null {
  if (!chain || !chain.native) return null;
  if (token.isNative) {
    const raw = exactRaw(capSwapAmount(spendableOf(chain.native), token.decimals), token.decimals);
    return raw === null ? null : formatUnits(raw.toString(), token.decimals);
  }
  const entries = chain.tokens.filter((e) => sameContract(e.contractAddress, token.contractAddress));
  if (entries.length === 0) return null;
  let sum = 0n;
  for (const e of entries) {
    const raw = exactRaw(spendableOf(e), token.decimals);
    if (raw === null) return null;
    sum += raw;
  }
  return formatUnits(sum.toString(), token.decimals);
}

export interface QuickSwapPair {
  label: string;
  fromId: string;
  toId: string;
}

export const quickPairKey = (p: { fromId: string; toId: string }) => `${p.fromId}->${p.toId}`;

export interface QuickPairDeps {
  tokens: {
    getStablecoinsByNetwork(id: string): TokenRecord[];
    getDefaultStablecoins(id: string): TokenRecord[];
    getNativeToken(id: string): TokenRecord | undefined;
  };
  canSwap(from: TokenRecord, to: TokenRecord): boolean;
  networkName(id: string): string;
}

export function buildQuickSwapPairs(networkIds: readonly string[], d: QuickPairDeps): QuickSwapPair[] {
  const out: QuickSwapPair[] = [];
  const add = (label: string, a: TokenRecord, b: TokenRecord) => {
    if (d.canSwap(a, b)) out.push({ label, fromId: a.id, toId: b.id });
  };
  const stables: TokenRecord[] = [];
  const seenStable = new Set<string>();
  for (const n of networkIds) {
    for (const t of d.tokens.getStablecoinsByNetwork(n)) {
      if (!seenStable.has(t.id)) {
        seenStable.add(t.id);
        stables.push(t);
      }
    }
  }
  const bySymbol = new Map<string, TokenRecord[]>();
  for (const t of stables) bySymbol.set(t.symbol, [...(bySymbol.get(t.symbol) ?? []), t]);
  for (const [symbol, group] of bySymbol) {
    for (let i = 0; i < group.length; i++)
      for (let j = i + 1; j < group.length; j++)
        add(`${symbol} (${d.networkName(group[i]!.networkId)} → ${d.networkName(group[j]!.networkId)})`, group[i]!, group[j]!);
  }
  for (const n of networkIds) {
    const own = stables.filter((t) => t.networkId === n);
    for (let i = 0; i < own.length; i++)
      for (let j = i + 1; j < own.length; j++) add(`${own[i]!.symbol} ↔ ${own[j]!.symbol} (${d.networkName(n)})`, own[i]!, own[j]!);
  }
  for (const n of networkIds) {
    const native = d.tokens.getNativeToken(n);
    if (!native) continue;
    for (const s of d.tokens.getDefaultStablecoins(n)) add(`${native.symbol} ↔ ${s.symbol} (${d.networkName(n)})`, native, s);
  }
  for (const src of THORCHAIN_SOURCE_NETWORKS) {
    if (!networkIds.includes(src)) continue;
    const from = d.tokens.getNativeToken(src);
    if (!from) continue;
    for (const evm of THORCHAIN_EVM_NETWORKS) {
      if (!networkIds.includes(evm)) continue;
      const targets = [d.tokens.getNativeToken(evm), ...d.tokens.getDefaultStablecoins(evm)].filter((t): t is TokenRecord => t !== undefined);
      for (const t of targets) add(`${from.symbol} ↔ ${t.symbol} (${d.networkName(src)} → ${d.networkName(evm)})`, from, t);
    }
  }
  const seen = new Set<string>();
  return out.filter((p) => {
    const k = quickPairKey(p);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

export function filterQuickSwapPairs(pairs: readonly QuickSwapPair[], search: string): QuickSwapPair[] {
  const q = search.trim().toLowerCase();
  return q === '' ? [...pairs] : pairs.filter((p) => p.label.toLowerCase().includes(q));
}

export function quickSwapPairFor(pairs: readonly QuickSwapPair[], fromId: string | undefined, toId: string | undefined): QuickSwapPair | null {
  return pairs.find((p) => p.fromId === fromId && p.toId === toId) ?? null;
}

/** The page's rule for a picked token: picking the other side's token flips the pair. */
export function pickToken(
  side: 'sell' | 'buy',
  picked: TokenRecord,
  s: { fromToken: TokenRecord | null; toToken: TokenRecord | null },
  canSwap: (from: TokenRecord, to: TokenRecord) => boolean,
): { action: 'flip' } | { action: 'set'; fromToken: TokenRecord | null; toToken: TokenRecord | null } {
  if (side === 'sell') {
    if (s.toToken?.id === picked.id) return { action: 'flip' };
    const keep = s.toToken !== null && canSwap(picked, s.toToken) ? s.toToken : null;
    return { action: 'set', fromToken: picked, toToken: keep };
  }
  if (s.fromToken?.id === picked.id) return { action: 'flip' };
  return { action: 'set', fromToken: s.fromToken, toToken: picked };
}
