import type { TokenRecord } from '../../chains/tokens';
import type { z } from '../../core/zod';
import { errorText, redactAddresses } from '../../core/shared/text';
import { formatUnits } from '../../core/amount/amounts';
import { proxyFetch } from '../../relay/relayClient';
import { safeParseOrThrow, ThorChainSwapQuoteSchema, ThorNodeSwapQuoteSchema } from '../../relay/schemas';
import { exchangeRateText, fetchWithRateLimitRetry, platformFeeText, providerErrorText, SWAP_PROVIDER_BUSY, swapRuntime } from './providerCommon';
import type { SwapQuote } from '../types';

/*
 * THORChain swaps: the networks and tokens THORChain trades, and the swap
 * memo as the app reads it. Amounts in memos count 1e8 units for every asset.
 */

/** THORChain's chain code of each network it serves. */
export const THORCHAIN_CHAINS: Readonly<Record<string, string>> = {
  bitcoin: 'BTC',
  litecoin: 'LTC',
  dogecoin: 'DOGE',
  ethereum: 'ETH',
  bsc: 'BSC',
  avalanche: 'AVAX',
  base: 'BASE',
  thorchain: 'THOR',
  tron: 'TRON',
  xrp: 'XRP',
  cosmos: 'GAIA',
};

/** The networks a THORChain swap may be sent from. */
export const EXECUTABLE_SOURCES: ReadonlySet<string> = new Set(Object.keys(THORCHAIN_CHAINS));

/** Listed tokens other than native coins, contracts in upper case. */
export const THORCHAIN_TOKENS: Readonly<Record<string, ReadonlySet<string>>> = {
  ethereum: new Set([
    '0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48',
    '0xDAC17F958D2EE523A2206206994597C13D831EC7',
    '0x6B175474E89094C44DA98B954EEDEAC495271D0F',
    '0x2260FAC5E5542A773AA44FBCFEDF7C193BC2C599',
    '0x7FC66500C84A76AD7E9C93437BFC5AC33E2DDAE9',
    '0x056FD409E1D7A124BD7017459DFEA2F387B6D5CD',
    '0x5F98805A4E8BE255A32880FDEC7F6728C6568BA0',
    '0x8E870D67F660D95D5BE530380D0EC0BD388289E1',
    '0xA5F2211B9B8170F694421F2046281775E8468044',
  ]),
  bsc: new Set(['0x2170ED0880AC9A755FD29B2688956BD959F933F8', '0x7130D2A12B9BCBFAE4F2634D864A1EE1CE3EAD9C']),
  avalanche: new Set(['0xB97EF9EF8734C71904D8002F8B6BC66DD9C48A6E', '0x9702230A8EA53601F5CD2DC00FDBC13D4DF4A8C7']),
  base: new Set(['0x833589FCD6EDB6E08F4C7C32D4F71B54BDA02913']),
  tron: new Set(['TR7NHQJEKQXGTCI8Q8ZY4PL8OTSZGJLJ6T']),
};

export function isThorChainToken(token: TokenRecord): boolean {
  if (THORCHAIN_CHAINS[token.networkId] === undefined) return false;
  if (token.isNative) return true;
  const listed = THORCHAIN_TOKENS[token.networkId];
  if (listed === undefined || token.contractAddress === undefined) return false;
  const want = token.contractAddress.toUpperCase();
  for (const c of listed) if (c.toUpperCase() === want) return true;
  return false;
}

/** Different networks, both served by THORChain. */
export function isThorChainSupported(fromNetwork: string, toNetwork: string): boolean {
  return fromNetwork !== toNetwork && THORCHAIN_CHAINS[fromNetwork] !== undefined && THORCHAIN_CHAINS[toNetwork] !== undefined;
}

/** A THORChain token on a network swaps may start from; on TRON only TRX (USDT there can be bought, not sold). */
export function isThorChainSellable(token: TokenRecord): boolean {
  if (!EXECUTABLE_SOURCES.has(token.networkId) || !isThorChainToken(token)) return false;
  return token.networkId !== 'tron' || token.isNative;
}

export function canExecuteThorChainSwap(from: TokenRecord, to: TokenRecord): boolean {
  return isThorChainSupported(from.networkId, to.networkId) && isThorChainSellable(from) && isThorChainToken(to);
}

/** The chain code, or the error "THORChain does not support <network id>". */
export function thorChainCode(networkId: string): string {
  const code = THORCHAIN_CHAINS[networkId];
  if (code === undefined) throw new Error(`THORChain does not support ${networkId}`);
  return code;
}

export const SWAP_FUNCTIONS: ReadonlySet<string> = new Set(['=', 's', 'swap']);

export interface ParsedSwapMemo {
  asset: string;
  destination: string;
  refundAddress: string | null;
  /** Least amount out in 1e8 units; 0 when the memo names none. */
  limit: bigint;
  affiliateBps: number;
}

/** Reads a swap memo "FUNCTION:ASSET:DEST[/REFUND]:LIMIT:AFFILIATE:SHARES"; null when it is not one. */
export function parseSwapMemo(memo: string): ParsedSwapMemo | null {
  const f = memo.split(':');
  const fn = (f[0] ?? '').toLowerCase();
  const asset = f[1] ?? '';
  const destField = f[2] ?? '';
  if (!SWAP_FUNCTIONS.has(fn) || asset === '' || destField === '') return null;
  const [destination = '', refund] = destField.split('/');
  if (destination === '') return null;
  const limitText = (f[3] ?? '').split('/')[0] ?? '';
  let limit = 0n;
  if (limitText !== '') {
    const m = /^([0-9]+)(?:[eE]([0-9]+))?$/.exec(limitText);
    if (!m) return null;
    const exp = m[2] === undefined ? 0 : Number(m[2]);
    if (exp > 30) return null;
    limit = BigInt(m[1]!) * 10n ** BigInt(exp);
  }
  const sharesText = f[5] ?? '';
  let affiliateBps = 0;
  if (sharesText !== '') {
    for (const piece of sharesText.split('/')) {
      if (!/^[0-9]+$/.test(piece)) return null;
      affiliateBps += Number(piece);
    }
  }
  return { asset, destination, refundAddress: refund !== undefined && refund !== '' ? refund : null, limit, affiliateBps };
}

// ---- asset names and amounts

/** The memo short codes and the full asset names they stand for. */
export const SHORT_CODES: Readonly<Record<string, string>> = {
  a: 'AVAX.AVAX',
  b: 'BTC.BTC',
  c: 'BCH.BCH',
  d: 'DOGE.DOGE',
  e: 'ETH.ETH',
  f: 'BASE.ETH',
  g: 'GAIA.ATOM',
  l: 'LTC.LTC',
  r: 'THOR.RUNE',
  s: 'BSC.BNB',
  tr: 'TRON.TRX',
  x: 'XRP.XRP',
};

/** The EVM networks a THORChain deposit goes through the router contract on. */
export const ROUTER_CHAINS: ReadonlySet<string> = new Set(['ETH', 'BSC', 'AVAX', 'BASE']);

/** Units of 1e-8 the memo limit may fall short of the floor (THORChain rounds). */
export const LIMIT_ROUNDING_SLACK = 2n;
export const TRANSIENT_RETRY_DELAY_MS = 1_000;
export const THORCHAIN_UNAVAILABLE = 'THORChain is not responding right now — please try again in a moment';
export const THORCHAIN_ROUTER_ABI = [
  'function depositWithExpiry(address vault, address asset, uint256 amount, string memo, uint256 expiration) payable',
] as const;
export const THORCHAIN_DEPOSIT_SELECTOR = '0x44bc937b';
export const THORCHAIN_DEPOSIT_TTL_SECONDS = 900;

/** "ETH.ETH" for a native coin, "ETH.USDC-0XA0B8…" for a token. */
export function buildAssetName(token: TokenRecord): string {
  const chain = thorChainCode(token.networkId);
  const symbol = token.symbol.toUpperCase();
  if (token.isNative) return `${chain}.${symbol}`;
  if (!token.contractAddress) throw new Error(`Token ${token.symbol} has no contract address`);
  return `${chain}.${symbol}-${token.contractAddress.toUpperCase()}`;
}

/** The part after the first "." and before a "-". */
export function assetTicker(asset: string): string {
  const dot = asset.indexOf('.');
  const rest = dot < 0 ? asset : asset.slice(dot + 1);
  const dash = rest.indexOf('-');
  return dash < 0 ? rest : rest.slice(0, dash);
}

/** The memo's asset (short code, full name or abbreviated contract) names the expected asset. */
export function memoAssetMatches(memoAsset: string, expected: string): boolean {
  const m = memoAsset.toUpperCase();
  const want = expected.toUpperCase();
  const full = SHORT_CODES[memoAsset.toLowerCase()];
  if (full !== undefined) return full === want;
  if (m === want) return true;
  const mDash = m.indexOf('-');
  const wDash = want.indexOf('-');
  const mHead = mDash < 0 ? m : m.slice(0, mDash);
  const wHead = wDash < 0 ? want : want.slice(0, wDash);
  if (mHead !== wHead) return false;
  if (mDash < 0) return true;
  return wDash >= 0 && want.slice(wDash + 1).endsWith(m.slice(mDash + 1));
}

/** Two "0x" addresses compare ignoring case; all others exactly. */
export function sameAddress(a: string, b: string): boolean {
  if (a.startsWith('0x') && b.startsWith('0x')) return a.toLowerCase() === b.toLowerCase();
  return a === b;
}

/** Scientific notation ("1.5e-3") written out as plain decimal text; other text is unchanged. */
export function expandScientific(text: string): string {
  const m = /^([0-9]+)(?:\.([0-9]*))?[eE]([+-]?[0-9]+)$/.exec(text);
  if (!m) return text;
  const digits = m[1]! + (m[2] ?? '');
  const exp = Number(m[3]);
  if (!Number.isSafeInteger(exp) || Math.abs(exp) > 1000) return text;
  const point = m[1]!.length + exp;
  if (point <= 0) return `0.${'0'.repeat(-point)}${digits}`;
  if (point >= digits.length) return digits + '0'.repeat(point - digits.length);
  return `${digits.slice(0, point)}.${digits.slice(point)}`;
}

/** Base units of a decimal text (scientific notation expanded, fraction cut); throws `${label} "text"` when malformed. */
export function decimalToUnits(text: string, decimals: number, label = 'THORChain: malformed amount'): bigint {
  const plain = expandScientific(text.trim());
  const m = /^([0-9]+)(?:\.([0-9]*))?$/.exec(plain);
  if (!m) throw new Error(`${label} "${text}"`);
  return BigInt(m[1]! + (m[2] ?? '').slice(0, decimals).padEnd(decimals, '0'));
}

/** 1e8 units of a decimal text, the fraction cut after 8 digits. */
export function toThorUnits(text: string): bigint {
  if (!/^[0-9]+(\.[0-9]*)?$/.test(text)) throw new Error(`Malformed amount "${text}"`);
  return decimalToUnits(text, 8, 'Malformed amount');
}

/** An 8-decimal amount of 1e8 units, trailing zeros dropped. */
export function fromThorUnits(units: bigint | string): string {
  return formatUnits(units.toString(), 8);
}

// ---- the deposit check

export interface InboundState {
  chain: string;
  activeVaults: string[];
  routers: string[];
  halted: boolean;
  tradingPaused: boolean;
  dustThreshold: bigint;
}

export type ThorDepositErrorKind = 'memo' | 'destination' | 'limit' | 'halted' | 'vault' | 'router' | 'dust';
export type ThorDepositCheck = { ok: true; memo: ParsedSwapMemo } | { ok: false; error: { kind: ThorDepositErrorKind; detail: string } };

export interface ThorDepositInput {
  memo: string;
  buyAsset: string;
  /** The user's address on the buy network. */
  destination: string;
  /** The user's address on the sell network. */
  sourceAddress: string;
  /** Decimal text. */
  expectedOut: string;
  slippageBps: number;
  sellAmountThorUnits: bigint;
  inboundAddress: string;
  router?: string;
  /** The sell network's inbound state; null when RUNE is sold. */
  state: InboundState | null;
}

/**
 * Checks a quote's memo and deposit target against the user's addresses, the
 * accepted slippage and the sell network's current inbound state. On the EVM
 * networks the deposit and a token approval go to the router the quote names,
 * so there a router must be listed by the state and named by the quote.
 */
export function checkThorChainDeposit(d: ThorDepositInput): ThorDepositCheck {
  const no = (kind: ThorDepositErrorKind, detail: string): ThorDepositCheck => ({ ok: false, error: { kind, detail } });
  const memo = parseSwapMemo(d.memo);
  if (memo === null) return no('memo', 'the quote is not a THORChain swap instruction');
  if (!memoAssetMatches(memo.asset, d.buyAsset)) return no('memo', `the quote buys ${memo.asset}, not ${d.buyAsset}`);
  if (!sameAddress(memo.destination, d.destination)) return no('destination', 'the quote pays out to an address that is not yours');
  if (memo.refundAddress !== null && !sameAddress(memo.refundAddress, d.sourceAddress)) {
    return no('destination', 'the quote refunds to an address that is not yours');
  }
  const floor = (toThorUnits(d.expectedOut) * BigInt(10_000 - d.slippageBps)) / 10_000n - LIMIT_ROUNDING_SLACK;
  if (memo.limit <= 0n || memo.limit < floor) return no('limit', 'the quote removes the price protection you accepted');
  const s = d.state;
  if (s === null) return { ok: true, memo };
  if (s.halted || s.tradingPaused) return no('halted', `THORChain has paused trading on ${s.chain} right now — try again later`);
  if (!s.activeVaults.some((v) => sameAddress(v, d.inboundAddress))) {
    return no('vault', 'the deposit address is not a current THORChain vault — get a new quote');
  }
  const needsRouter = ROUTER_CHAINS.has(s.chain);
  if (s.routers.length > 0 || needsRouter) {
    const router = d.router;
    if (router === undefined || router === '' || !s.routers.some((r) => sameAddress(r, router))) {
      return no('router', 'the quote calls a contract that is not the THORChain router');
    }
  }
  if (d.sellAmountThorUnits <= s.dustThreshold) return no('dust', `the amount is below THORChain's minimum deposit on ${s.chain}`);
  return { ok: true, memo };
}

// ---- quotes

const TRANSIENT_RE = /proxy request|closed connection|connection reset|connection refused|timed? ?out|upstream|bad gateway|service unavailable|ECONN|EOF/i;

export function looksTransient(text: string): boolean {
  return TRANSIENT_RE.test(text);
}

export interface ThorFailure {
  reason: string;
  aboutSwap: boolean;
  transient?: boolean;
}

function amountTooSmall(units: string, sellSymbol: string): string {
  return `Amount too small — THORChain needs at least ${fromThorUnits(units)} ${sellSymbol} for this swap`;
}

/** The JSON `message` of a text, or undefined. */
function jsonMessage(text: string): string | undefined {
  try {
    const v: unknown = JSON.parse(text);
    if (typeof v === 'object' && v !== null && typeof (v as { message?: unknown }).message === 'string') return (v as { message: string }).message;
  } catch {
    // not JSON
  }
  return undefined;
}

function messageOfJson(text: string): string {
  return jsonMessage(text) ?? text;
}

function positiveDecimal(text: string): boolean {
  try {
    return decimalToUnits(text, 18) > 0n;
  } catch {
    return false;
  }
}

/** Classifies a provider's error text (or its JSON `message`): the reason to show and whether it is about the swap itself. */
export function classifyProviderError(raw: string, sellSymbol: string): ThorFailure {
  const text = messageOfJson(raw);
  const min = /recommended_min_amount_in:\s*([0-9]+)/.exec(text);
  if (min) return { reason: amountTooSmall(min[1]!, sellSymbol), aboutSwap: true };
  if (/trading.*(halt|paus)/i.test(text)) return { reason: 'THORChain has paused trading on this chain right now — try again later', aboutSwap: true };
  if (/pool.*(does )?not exist|unknown asset|not.*available/i.test(text))
    return { reason: 'No THORChain route is available for this pair right now', aboutSwap: true };
  const reason = providerErrorText(text.replace(/:\s*invalid request\s*$/i, '').replace(/:\s*$/, ''));
  const aboutSwap = /price limit|emit asset|less than|too small|dust|invalid destination|invalid address|memo too long/i.test(text);
  return { reason, aboutSwap };
}

type ThorRoute = NonNullable<z.infer<typeof ThorChainSwapQuoteSchema>['routes']>[number];
type ServiceOutcome = { ok: true; route: ThorRoute } | ({ ok: false } & ThorFailure);

async function readQuoteService(r: Response, sellSymbol: string): Promise<ServiceOutcome> {
  const text = await r.text().catch(() => '');
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return r.status >= 500
      ? { ok: false, transient: true, aboutSwap: false, reason: THORCHAIN_UNAVAILABLE }
      : { ok: false, transient: false, aboutSwap: false, reason: `HTTP ${r.status}` };
  }
  const errorOf = (b: unknown): string | undefined =>
    typeof b === 'object' && b !== null && typeof (b as { error?: unknown }).error === 'string' ? (b as { error: string }).error : undefined;
  if (r.ok) {
    const a = safeParseOrThrow(ThorChainSwapQuoteSchema, body, 'THORChain quote');
    const route = a.routes?.[0];
    if (route !== undefined) return { ok: true, route };
    const pe = a.providerErrors?.[0];
    if (pe !== undefined) {
      if (looksTransient(pe.error)) return { ok: false, transient: true, aboutSwap: false, reason: THORCHAIN_UNAVAILABLE };
      return { ok: false, transient: false, ...classifyProviderError(pe.error, sellSymbol) };
    }
    return { ok: false, transient: false, aboutSwap: false, reason: 'No THORChain route is available for this pair right now' };
  }
  const err = errorOf(body);
  if (r.status >= 500) {
    if (err !== undefined && !looksTransient(err)) return { ok: false, transient: false, ...classifyProviderError(err, sellSymbol) };
    return { ok: false, transient: true, aboutSwap: false, reason: THORCHAIN_UNAVAILABLE };
  }
  if (err !== undefined) return { ok: false, transient: false, ...classifyProviderError(err, sellSymbol) };
  return { ok: false, transient: false, aboutSwap: false, reason: `HTTP ${r.status}` };
}

type NodeQuote = z.infer<typeof ThorNodeSwapQuoteSchema>;
type NodeOutcome = { ok: true; quote: NodeQuote } | ({ ok: false } & ThorFailure);

async function askThorNode(query: URLSearchParams, soldUnits: bigint, sellSymbol: string): Promise<NodeOutcome> {
  let r: Response;
  try {
    r = await proxyFetch('thorchain', `/thorchain/quote/swap?${query.toString()}`);
  } catch (e) {
    return { ok: false, aboutSwap: false, reason: `${THORCHAIN_UNAVAILABLE} (${providerErrorText(errorText(e))})` };
  }
  const text = await r.text().catch(() => '');
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return { ok: false, aboutSwap: false, reason: THORCHAIN_UNAVAILABLE };
  }
  if (!r.ok) {
    const upstream = typeof body === 'object' && body !== null ? (body as { upstream?: unknown }).upstream : undefined;
    const message = jsonMessage(typeof upstream === 'string' ? upstream : text);
    if (message === undefined || message === '' || looksTransient(message)) return { ok: false, aboutSwap: false, reason: THORCHAIN_UNAVAILABLE };
    return { ok: false, ...classifyProviderError(message, sellSymbol) };
  }
  const p = ThorNodeSwapQuoteSchema.safeParse(body);
  if (!p.success) return { ok: false, aboutSwap: false, reason: 'THORNode answered a quote the app cannot read' };
  const min = p.data.recommended_min_amount_in;
  if (min !== undefined && BigInt(min) > soldUnits) return { ok: false, aboutSwap: true, reason: amountTooSmall(min, sellSymbol) };
  return { ok: true, quote: p.data };
}

function thorError(reason: string): Error {
  return new Error(`THORChain error: ${reason}`);
}

function priceImpactOf(totalBps: number | undefined, affiliateBps: number): number {
  if (totalBps === undefined) return 0;
  return Math.max(0, totalBps - affiliateBps) / 100;
}

/** A quote through THORChain: the quote service first, THORNode when the service cannot quote for reasons other than the swap. */
export async function getThorChainQuote(
  from: TokenRecord,
  to: TokenRecord,
  fromAmountRaw: string,
  destination: string,
  slippageBps: number,
): Promise<SwapQuote> {
  const sellAsset = buildAssetName(from);
  const buyAsset = buildAssetName(to);
  const sellAmount = formatUnits(fromAmountRaw, from.decimals);
  const soldUnits = toThorUnits(sellAmount);
  const body = JSON.stringify({ sellAsset, buyAsset, sellAmount, destinationAddress: destination, slippage: slippageBps / 100, dry: false });
  const ask = async () => {
    const r = await fetchWithRateLimitRetry(() =>
      proxyFetch('thorchain-swap', '/v1/quote', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }),
    );
    if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
    return readQuoteService(r, from.symbol);
  };
  let outcome = await ask();
  if (!outcome.ok && outcome.transient === true) {
    await swapRuntime().sleep(TRANSIENT_RETRY_DELAY_MS);
    outcome = await ask();
  }
  const asked: AskedPair = { from, to, sellAmount, fromAmountRaw, slippageBps, sellAsset, buyAsset };
  if (outcome.ok) return mapRoute(outcome.route, asked);
  if (outcome.aboutSwap) throw thorError(outcome.reason);
  console.warn(`[thorchain] swap API could not quote ${sellAsset} → ${buyAsset} (${redactAddresses(outcome.reason)}); asking THORNode`);
  const query = new URLSearchParams([
    ['from_asset', sellAsset],
    ['to_asset', buyAsset],
    ['amount', soldUnits.toString()],
    ['destination', destination],
    ['liquidity_tolerance_bps', String(slippageBps)],
  ]);
  const node = await askThorNode(query, soldUnits, from.symbol);
  if (node.ok) return mapNodeQuote(node.quote, asked);
  throw thorError(node.aboutSwap ? node.reason : outcome.reason);
}

function baseQuote(from: TokenRecord, to: TokenRecord, sellAmount: string, fromAmountRaw: string, toAmountRaw: bigint, minRaw: bigint) {
  const toAmount = formatUnits(toAmountRaw.toString(), to.decimals);
  return {
    provider: 'thorchain' as const,
    fromToken: from,
    toToken: to,
    fromAmount: sellAmount,
    toAmount,
    fromAmountRaw,
    toAmountRaw: toAmountRaw.toString(),
    exchangeRate: exchangeRateText(sellAmount, toAmount, 8),
    minimumReceived: formatUnits(minRaw.toString(), to.decimals),
    route: `${from.symbol} → ${to.symbol} via THORChain`,
  };
}

function checkedMemo(memo: string | undefined, inbound: string | undefined, from: TokenRecord): ParsedSwapMemo {
  if (memo === undefined || memo === '') throw thorError('the quote has no swap instruction');
  const parsed = parseSwapMemo(memo);
  if (parsed === null) throw thorError('the quote is not a THORChain swap instruction');
  if ((inbound === undefined || inbound === '') && from.networkId !== 'thorchain') throw thorError('the quote has no deposit address');
  return parsed;
}

const NO_ROUTE = 'No THORChain route is available for this pair right now';

/** The pair and amount a quote was asked for, in the wallet's terms and THORChain's asset names. */
interface AskedPair {
  from: TokenRecord;
  to: TokenRecord;
  sellAmount: string;
  fromAmountRaw: string;
  slippageBps: number;
  sellAsset: string;
  buyAsset: string;
}

function mapRoute(route: ThorRoute, { from, to, sellAmount, fromAmountRaw, slippageBps, sellAsset, buyAsset }: AskedPair): SwapQuote {
  // The route must be for the pair asked: its amounts, fees and memo are read in these assets.
  if (!memoAssetMatches(route.sellAsset, sellAsset)) throw thorError(`the quote sells ${route.sellAsset}, not ${sellAsset}`);
  if (!memoAssetMatches(route.buyAsset, buyAsset)) throw thorError(`the quote buys ${route.buyAsset}, not ${buyAsset}`);
  const memo = checkedMemo(route.memo, route.inboundAddress, from);
  const toAmountRaw = decimalToUnits(route.expectedBuyAmount, to.decimals);
  if (toAmountRaw === 0n) throw thorError(NO_ROUTE);
  const stated =
    route.expectedBuyAmountMaxSlippage !== undefined
      ? decimalToUnits(route.expectedBuyAmountMaxSlippage, to.decimals)
      : (toAmountRaw * BigInt(10_000 - slippageBps)) / 10_000n;
  // The memo's limit is what THORChain enforces: the minimum shown never promises more.
  const memoLimitRaw = decimalToUnits(fromThorUnits(memo.limit), to.decimals);
  const minRaw = stated < memoLimitRaw ? stated : memoLimitRaw;
  const fees = (route.fees ?? []).filter((f) => f.type !== 'affiliate' && positiveDecimal(f.amount)).map((f) => `${f.amount} ${assetTicker(f.asset)}`);
  const expiration = Number(route.expiration);
  return {
    ...baseQuote(from, to, sellAmount, fromAmountRaw, toAmountRaw, minRaw),
    priceImpact: priceImpactOf(route.meta?.totalBps, memo.affiliateBps),
    networkFee: fees.length > 0 ? fees.join(' + ') : 'included in rate',
    platformFee: platformFeeText(memo.affiliateBps),
    estimatedTimeSeconds: route.estimatedTime?.total !== undefined ? Math.round(route.estimatedTime.total) : 900,
    providerData: {
      type: 'thorchain',
      sellAsset,
      buyAsset,
      inboundAddress: route.inboundAddress ?? '',
      memo: route.memo,
      expectedAmountOut: route.expectedBuyAmount,
      slippageBps,
      ...(route.targetAddress !== '' ? { router: route.targetAddress } : {}),
    },
    expiry: Number.isFinite(expiration) && route.expiration.trim() !== '' ? expiration * 1000 : swapRuntime().now() + 60_000,
  };
}

function mapNodeQuote(q: NodeQuote, { from, to, sellAmount, fromAmountRaw, slippageBps, sellAsset, buyAsset }: AskedPair): SwapQuote {
  const memo = checkedMemo(q.memo, q.inbound_address, from);
  const expected = fromThorUnits(q.expected_amount_out);
  const toAmountRaw = decimalToUnits(expected, to.decimals);
  if (toAmountRaw === 0n) throw thorError(NO_ROUTE);
  const minRaw = decimalToUnits(fromThorUnits(memo.limit), to.decimals);
  const ticker = assetTicker(q.fees.asset);
  const fees = [q.fees.outbound, q.fees.liquidity].filter((f) => BigInt(f) > 0n).map((f) => `${fromThorUnits(f)} ${ticker}`);
  const seconds = q.total_swap_seconds ?? (q.inbound_confirmation_seconds ?? 0) + (q.outbound_delay_seconds ?? 0);
  return {
    ...baseQuote(from, to, sellAmount, fromAmountRaw, toAmountRaw, minRaw),
    priceImpact: priceImpactOf(q.fees.total_bps, memo.affiliateBps),
    networkFee: fees.length > 0 ? fees.join(' + ') : 'included in rate',
    platformFee: platformFeeText(memo.affiliateBps),
    estimatedTimeSeconds: seconds > 0 ? seconds : 900,
    providerData: {
      type: 'thorchain',
      sellAsset,
      buyAsset,
      inboundAddress: q.inbound_address ?? '',
      memo: q.memo,
      expectedAmountOut: expected,
      slippageBps,
      ...(q.router !== undefined && q.router !== '' ? { router: q.router } : {}),
    },
    expiry: q.expiry * 1000,
  };
}
