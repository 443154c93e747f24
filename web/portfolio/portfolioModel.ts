import type { BalanceEntry } from '../chains/chainAdapter';
import type { ChainBalances } from '../chains/balanceStore';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { networkName } from '../chains/registry';

/*
 * What the portfolio pages show, computed from the balance store's entries and
 * the fresh prices: one row per enabled network with its own state, one row
 * per token it holds, and the total of the values that have a fresh price.
 * A token without a fresh price shows its amount and no fiat value; it is
 * left out of the total and counted, so that the total never pretends.
 */

export type NetworkStatus = 'no_adapter' | 'loading' | 'error' | 'ready';

export interface TokenRow {
  tokenId: string;
  networkId: string;
  symbol: string;
  name: string;
  balance: string;
  contractAddress?: string;
  isNative: boolean;
  /** USD per unit, or null when no fresh price is known. */
  usdPrice: number | null;
  usdValue: number | null;
  /** An added or discovered token's record, for its marks. */
  extra?: TokenRecord;
}

export interface NetworkRow {
  networkId: string;
  name: string;
  status: NetworkStatus;
  /** The last fetch failure: the whole state for "error", a note beside older balances for "ready". */
  error: string | null;
  /** A fetch of this network is running (older balances stay shown meanwhile). */
  refreshing: boolean;
  address: string | null;
  tokens: TokenRow[];
  /** The sum of the priced tokens' values. */
  usdValue: number;
  updatedAt: number;
}

export interface Portfolio {
  networks: NetworkRow[];
  /** The sum of every value known; the whole total only when `totalKnown`. */
  totalUsd: number;
  /** Held tokens (non-zero amount) without a fresh price, left out of the total. */
  unpriced: number;
  /** The held tokens without a fresh price, as "SYMBOL on Network". */
  unpricedTokens: string[];
  /** Networks whose balance is not on screen yet. */
  loading: number;
  /** Networks whose balance could not be read at all (no older balance either). */
  failed: NetworkRow[];
  /** True when every balance and every price the total would include is known. */
  totalKnown: boolean;
}

export interface PortfolioInput {
  networkIds: readonly string[];
  byChain: Readonly<Record<string, ChainBalances>>;
  pendingChains: readonly string[];
  chainErrors: Readonly<Record<string, string>>;
  hasAdapter(networkId: string): boolean;
  /** A token's fresh USD price, or null. */
  price(token: Pick<TokenRecord, 'coingeckoId' | 'isStablecoin'>): number | null;
  hideZeroBalances?: boolean;
}

export function isZeroAmount(amount: string): boolean {
  return !/[1-9]/.test(amount);
}

function recordOf(entry: BalanceEntry, networkId: string): TokenRecord | undefined {
  return tokenRegistry.getById(entry.tokenId) ?? (entry.contractAddress ? tokenRegistry.getByContract(networkId, entry.contractAddress) : undefined);
}

function tokenRow(entry: BalanceEntry, networkId: string, price: PortfolioInput['price']): TokenRow {
  const record = recordOf(entry, networkId);
  // An unlisted token has no price id, and so no price.
  const usdPrice = record && record.networkId === networkId ? price(record) : null;
  const amount = Number(entry.balance);
  const value = usdPrice !== null && amount >= 0 ? amount * usdPrice : NaN;
  // A value past what a number holds (a price or an amount out of all measure) is no value: it goes uncounted, never as an endless total.
  const usdValue = Number.isFinite(value) ? value : null;
  return {
    tokenId: entry.tokenId,
    networkId,
    symbol: entry.symbol,
    name: record?.name ?? entry.symbol,
    balance: entry.balance,
    ...(entry.contractAddress ? { contractAddress: entry.contractAddress } : {}),
    isNative: !entry.contractAddress,
    usdPrice,
    usdValue,
    ...(record?.origin ? { extra: record } : {}),
  };
}

export function buildPortfolio(input: PortfolioInput): Portfolio {
  let totalUsd = 0;
  let unpriced = 0;
  let loading = 0;
  const unpricedTokens: string[] = [];
  const networks = input.networkIds.map((networkId): NetworkRow => {
    const entry = input.byChain[networkId];
    const error = input.chainErrors[networkId] ?? null;
    const refreshing = input.pendingChains.includes(networkId);
    const base = { networkId, name: networkName(networkId), error, refreshing, address: entry?.address ?? null, updatedAt: entry?.updatedAt ?? 0 };
    if (!input.hasAdapter(networkId)) return { ...base, status: 'no_adapter', error: null, tokens: [], usdValue: 0 };
    if (!entry) {
      if (error === null) loading++;
      return { ...base, status: error === null ? 'loading' : 'error', tokens: [], usdValue: 0 };
    }
    const entries = [...(entry.native ? [entry.native] : []), ...entry.tokens];
    // A token that neither the registry nor the wallet's extras know any more was
    // hidden (blocklisted or turned away) since its balance was read.
    let tokens = entries.filter((e) => !e.contractAddress || recordOf(e, networkId) !== undefined).map((e) => tokenRow(e, networkId, input.price));
    if (input.hideZeroBalances) tokens = tokens.filter((t) => !isZeroAmount(t.balance));
    let usdValue = 0;
    for (const t of tokens) {
      if (t.usdValue !== null) usdValue += t.usdValue;
      else if (!isZeroAmount(t.balance)) {
        unpriced++;
        unpricedTokens.push(`${t.symbol} on ${base.name}`);
      }
    }
    totalUsd += usdValue;
    return { ...base, status: 'ready', tokens, usdValue };
  });
  const failed = networks.filter((n) => n.status === 'error');
  return { networks, totalUsd, unpriced, unpricedTokens, loading, failed, totalKnown: loading === 0 && failed.length === 0 && unpriced === 0 };
}

const USD = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** The ways of saying a list: "A", "A and B", "A, B and C". */
function joinList(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

/**
 * What the total leaves out while it is unknown: the networks not read and the
 * tokens without a recent price, or null when nothing is left out.
 */
export function leftOutText(p: Pick<Portfolio, 'failed' | 'unpricedTokens'>): string | null {
  const parts: string[] = [];
  // Past a few names the list says less than the count: every card shows its own state anyway.
  if (p.failed.length > 3) parts.push(`the balances of ${p.failed.length} networks (not loaded)`);
  else if (p.failed.length > 0) {
    const names = joinList(p.failed.map((n) => n.name));
    parts.push(p.failed.length === 1 ? `the ${names} balance (not loaded)` : `the ${names} balances (not loaded)`);
  }
  if (p.unpricedTokens.length > 0) parts.push(`${joinList(p.unpricedTokens)} (no recent price)`);
  return parts.length === 0 ? null : `Not counted: ${joinList(parts)}.`;
}

/**
 * When a network's balance was last read, as a card says it: "—" when it was
 * never read, else "just now", minutes, hours, or the day.
 */
export function lastReadText(updatedAt: number, now: number): string {
  if (!(updatedAt > 0)) return '—';
  const s = Math.max(0, Math.floor((now - updatedAt) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86_400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(updatedAt).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
}

/** A USD value as shown: two decimals, and "<$0.01" for a positive value that would round to zero. */
export function formatUsd(value: number): string {
  if (value > 0 && value < 0.005) return '<$0.01';
  return USD.format(value);
}

/** A price per unit: more digits for small prices. */
export function formatUsdPrice(value: number): string {
  if (value >= 1) return USD.format(value);
  return `$${value.toPrecision(4).replace(/0+$/, '').replace(/\.$/, '')}`;
}
