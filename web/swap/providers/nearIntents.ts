import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';
import type { TokenRecord } from '../../chains/tokens';
import { ONE_CLICK_QUOTE_KEY } from '../../core/config/build';
import type { z } from '../../core/zod';
import { errorText } from '../../core/shared/text';
import { formatUnits } from '../../core/amount/amounts';
import { proxyFetch } from '../../relay/relayClient';
import { OneClickQuoteResponseSchema, safeParseOrThrow } from '../../relay/schemas';
import {
  exchangeRateText,
  fetchWithRateLimitRetry,
  jsonBody,
  platformFeeText,
  providerErrorText,
  SWAP_PROVIDER_BUSY,
  swapRuntime,
  usdLossPct,
} from './providerCommon';
import { sameAddress } from './thorchainSwap';
import type { SwapQuote } from '../types';

/*
 * NEAR Intents (1Click): the fixed list of assets it swaps, keyed by the
 * registry's token id.
 */

/** Token id → NEAR Intents asset id. */
export const NEAR_INTENTS_ASSETS: Readonly<Record<string, string>> = Object.fromEntries([
  ['eth-ethereum', 'nep141:eth.omft.near'],
  ['usdt-ethereum', 'nep141:eth-0xdac17f958d2ee523a2206206994597c13d831ec7.omft.near'],
  ['usdc-ethereum', 'nep141:eth-0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48.omft.near'],
  ['dai-ethereum', 'nep141:eth-0x6b175474e89094c44da98b954eedeac495271d0f.omft.near'],
  ['wbtc-ethereum', 'nep141:eth-0x2260fac5e5542a773aa44fbcfedf7c193bc2c599.omft.near'],
  ['link-ethereum', 'nep141:eth-0x514910771af9ca656af840dff83e8264ecf986ca.omft.near'],
  ['uni-ethereum', 'nep141:eth-0x1f9840a85d5af5bf1d1762f925bdaddc4201f984.omft.near'],
  ['aave-ethereum', 'nep141:eth-0x7fc66500c84a76ad7e9c93437bfc5ac33e2ddae9.omft.near'],
  ['shib-ethereum', 'nep141:eth-0x95ad61b0a150d79219dcf64e1e6cc01f0b64c4ce.omft.near'],
  ['pepe-ethereum', 'nep141:eth-0x6982508145454ce325ddbe47a25d4ec3d2311933.omft.near'],
  ['xaut-ethereum', 'nep141:eth-0x68749665ff8d2d112fa859aa293f07a622782f38.omft.near'],
  ['eth-base', 'nep141:base.omft.near'],
  ['usdc-base', 'nep141:base-0x833589fcd6edb6e08f4c7c32d4f71b54bda02913.omft.near'],
  ['brett-base', 'nep141:base-0x532f27101965dd16442e59d40670faf5ebb142e4.omft.near'],
  ['weth-base', 'nep141:base-0x4200000000000000000000000000000000000006.omft.near'],
  ['eth-arbitrum', 'nep141:arb.omft.near'],
  ['arb-arbitrum', 'nep141:arb-0x912ce59144191c1204e64559fe8253a0e49e6548.omft.near'],
  ['usdt-arbitrum', 'nep141:arb-0xfd086bc7cd5c481dcc9c85ebe478a1c0b69fcbb9.omft.near'],
  ['usdc-arbitrum', 'nep141:arb-0xaf88d065e77c8cc2239327c5edb3a432268e5831.omft.near'],
  ['gmx-arbitrum', 'nep141:arb-0xfc5a1a6eb076a2c7ad06ed22c90d7e710e35ad0a.omft.near'],
  ['weth-arbitrum', 'nep141:arb-0x82af49447d8a07e3bd95bd0d56f35241523fbab1.omft.near'],
  ['eth-optimism', 'nep245:v2_1.omni.hot.tg:10_11111111111111111111'],
  ['op-optimism', 'nep245:v2_1.omni.hot.tg:10_vLAiSt9KfUGKpw5cD3vsSyNYBo7'],
  ['usdt-optimism', 'nep245:v2_1.omni.hot.tg:10_359RPSJVdTxwTJT9TyGssr2rFoWo'],
  ['usdc-optimism', 'nep245:v2_1.omni.hot.tg:10_A2ewyUyDp6qsue1jqZsGypkCxRJ'],
  ['weth-optimism', 'nep245:v2_1.omni.hot.tg:10_vLAiSt9KfUGKpw5cD3vsSyNYBn5'],
  ['pol-polygon', 'nep245:v2_1.omni.hot.tg:137_11111111111111111111'],
  ['usdt-polygon', 'nep245:v2_1.omni.hot.tg:137_3hpYoaLtt8MP1Z2GH1U473DMRKgr'],
  ['usdc-polygon', 'nep245:v2_1.omni.hot.tg:137_qiStmoQJDQPTebaPjgx5VBxZv6L'],
  ['weth-polygon', 'nep245:v2_1.omni.hot.tg:137_2jwTGwKRX3AEe7tyzDrxtDjEFgSt'],
  ['bnb-bsc', 'nep245:v2_1.omni.hot.tg:56_11111111111111111111'],
  ['usdt-bsc', 'nep245:v2_1.omni.hot.tg:56_2CMMyVTGZkeyNZTSvS5sarzfir6g'],
  ['usdc-bsc', 'nep245:v2_1.omni.hot.tg:56_2w93GqMcEmQFDru84j3HZZWt557r'],
  ['avax-avalanche', 'nep245:v2_1.omni.hot.tg:43114_11111111111111111111'],
  ['usdt-avalanche', 'nep245:v2_1.omni.hot.tg:43114_372BeH7ENZieCaabwkbWkBiTTgXp'],
  ['usdc-avalanche', 'nep245:v2_1.omni.hot.tg:43114_3atVJH3r5c4GqiSYmg9fECvjc47o'],
  ['sol-solana', 'nep141:sol.omft.near'],
  ['usdc-solana', 'nep141:sol-5ce3bf3a31af18be40ba30f721101b4341690186.omft.near'],
  ['usdt-solana', 'nep141:sol-c800a4bd850783ccb82c2b2c7e84175443606352.omft.near'],
  ['wif-solana', 'nep141:sol-b9c68f94ec8fd160137af8cdfe5e61cd68e2afba.omft.near'],
  ['bome-solana', 'nep141:sol-57d087fd8c460f612f8701f5499ad8b2eec5ab68.omft.near'],
  ['btc-bitcoin', 'nep141:btc.omft.near'],
  ['ltc-litecoin', 'nep141:ltc.omft.near'],
  ['doge-dogecoin', 'nep141:doge.omft.near'],
  ['xrp-xrp', 'nep141:xrp.omft.near'],
  ['trx-tron', 'nep141:tron.omft.near'],
  ['usdt-tron', 'nep141:tron-d28a265909efecdcee7c5028585214ea0b96f015.omft.near'],
  ['sui-sui', 'nep141:sui.omft.near'],
  ['usdc-sui', 'nep141:sui-c1b81ecaf27933252d31a963bc5e9458f13c18ce.omft.near'],
  ['apt-aptos', 'nep141:aptos.omft.near'],
  ['usdc-aptos', 'nep141:aptos-34ee497f210c5a511e8d5b53bc56d75b63612bb5.omft.near'],
  ['usdt-aptos', 'nep141:aptos-88cb7619440a914fe6400149a12b443c3ac21d59.omft.near'],
  ['ada-cardano', 'nep141:cardano.omft.near'],
  ['xlm-stellar', 'nep245:v2_1.omni.hot.tg:1100_111bzQBB5v7AhLyPMDwS8uJgQV24KaAPXtwyVWu2KXbbfQU6NXRCz'],
  ['near-near', 'nep141:wrap.near'],
  ['ton-ton', 'nep245:v2_1.omni.hot.tg:1117_'],
  ['usdt-ton', 'nep245:v2_1.omni.hot.tg:1117_3tsdfyziyc7EJbP2aULWSKU4toBaAcN4FdTgfm5W1mC4ouR'],
]);

/** Listed but never sold. */
export const NOT_SELLABLE: ReadonlySet<string> = new Set(['ton-ton', 'usdt-ton']);
/** Listed but never bought. */
export const NOT_BUYABLE: ReadonlySet<string> = new Set(['near-near']);

function listed(token: TokenRecord): boolean {
  return Object.hasOwn(NEAR_INTENTS_ASSETS, token.id);
}

export function isNearIntentsSellable(token: TokenRecord): boolean {
  return listed(token) && !NOT_SELLABLE.has(token.id);
}

export function isNearIntentsBuyable(token: TokenRecord): boolean {
  return listed(token) && !NOT_BUYABLE.has(token.id);
}

export function canExecuteNearIntentsSwap(from: TokenRecord, to: TokenRecord): boolean {
  return from.id !== to.id && isNearIntentsSellable(from) && isNearIntentsBuyable(to);
}

/** The asset id, or the error "NEAR Intents does not list <symbol> on <network id>". */
export function nearIntentsAssetId(token: TokenRecord): string {
  const id = NEAR_INTENTS_ASSETS[token.id];
  if (id === undefined) throw new Error(`NEAR Intents does not list ${token.symbol} on ${token.networkId}`);
  return id;
}

/** Deposits on Stellar carry a memo. */
export function nearIntentsMemoRequired(networkId: string): boolean {
  return networkId === 'stellar';
}

// ---- quotes and their check

/** The 1Click service's own fee accounts: app fees paid to them are not the app's platform fee. */
export const ONE_CLICK_FEE_ACCOUNTS: ReadonlySet<string> = new Set([
  '5880ad2b362620fadf759cbceb1cd5737ce8c6ed7fb8e9942881e6731f9247dd',
  'protectionreserve.sputnik-dao.near',
]);
/** The deadline asked for, one hour ahead. */
export const QUOTE_DEADLINE_MS = 3_600_000;
/** How long the service may take to gather quotes. */
export const QUOTE_WAITING_MS = 2_000;
/** The longest a NEAR Intents quote lives in the app. */
export const NEAR_INTENTS_QUOTE_TTL_MS = 60_000;
export const NEAR_INTENTS_UNAVAILABLE = 'NEAR Intents is not responding right now — please try again in a moment';

export type OneClickQuoteAnswer = z.infer<typeof OneClickQuoteResponseSchema>;

const REQUEST_FIELDS = [
  'dry',
  'swapType',
  'slippageTolerance',
  'originAsset',
  'depositType',
  'destinationAsset',
  'amount',
  'refundTo',
  'refundType',
  'recipient',
  'recipientType',
  'deadline',
] as const;
const REQUEST_OPTIONAL = ['quoteWaitingTimeMs', 'referral', 'virtualChainRecipient', 'virtualChainRefundRecipient', 'customRecipientMsg'] as const;
const QUOTE_FIELDS = [
  'amountIn',
  'amountInFormatted',
  'amountInUsd',
  'minAmountIn',
  'amountOut',
  'amountOutFormatted',
  'amountOutUsd',
  'minAmountOut',
] as const;
const DEPOSIT_FIELDS = ['depositAddress', 'depositMemo', 'deadline', 'timeWhenInactive', 'timeEstimate', 'refundFee', 'withdrawFee'] as const;

function holdsValue(v: unknown): boolean {
  return v !== undefined && v !== null && v !== false && v !== 0 && v !== '';
}

/**
 * The text the 1Click service signs: the signed fields (the quote's after the
 * request's, so a deposit quote's deadline replaces the request's), keys of
 * the top level sorted by UTF-16 code units, values as compact JSON.
 */
export function oneClickCanonicalText(a: OneClickQuoteAnswer): string {
  const record = new Map<string, unknown>();
  const req = a.quoteRequest as Record<string, unknown>;
  const quote = a.quote as Record<string, unknown>;
  for (const k of REQUEST_FIELDS) if (req[k] !== undefined) record.set(k, req[k]);
  for (const k of REQUEST_OPTIONAL) if (holdsValue(req[k])) record.set(k, req[k]);
  for (const k of QUOTE_FIELDS) if (quote[k] !== undefined) record.set(k, quote[k]);
  if (a.quoteRequest.dry !== true) {
    for (const k of DEPOSIT_FIELDS) {
      if (holdsValue(quote[k])) record.set(k, quote[k]);
      else if (k === 'deadline') record.delete(k);
    }
  }
  record.set('timestamp', a.timestamp);
  const keys = [...record.keys()].filter((k) => record.get(k) !== undefined && record.get(k) !== null);
  keys.sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
  return `{${keys.map((k) => `${JSON.stringify(k)}:${JSON.stringify(record.get(k))}`).join(',')}}`;
}

/** Without the key NEAR Intents signs quotes with, no quote can be checked. */
export const NEAR_INTENTS_NO_KEY = 'This wallet does not take NEAR Intents quotes';

/** A key of 32 bytes in base58, with or without "ed25519:". */
export function isReadableQuoteKey(key: string): boolean {
  try {
    return base58.decode(key.startsWith('ed25519:') ? key.slice(8) : key).length === 32;
  } catch {
    return false;
  }
}

/** True when the answer carries a valid signature of `key`; any decoding failure, or no key, means unsigned. */
export function isOneClickQuoteSigned(a: OneClickQuoteAnswer, key: string = ONE_CLICK_QUOTE_KEY): boolean {
  try {
    const strip = (t: string) => (t.startsWith('ed25519:') ? t.slice(8) : t);
    const pub = base58.decode(strip(key));
    const sig = base58.decode(strip(a.signature));
    if (pub.length !== 32 || sig.length !== 64) return false;
    const digest = sha256(new TextEncoder().encode(oneClickCanonicalText(a)));
    const message = new TextEncoder().encode(base58.encode(digest));
    return ed25519.verify(sig, message, pub);
  } catch {
    return false;
  }
}

export interface NearIntentsExpectation {
  originAsset: string;
  destinationAsset: string;
  amount: string;
  recipient: string;
  refundTo: string;
  slippageBps: number;
  memoRequired: boolean;
  now: number;
}

export interface AcceptedDeposit {
  depositAddress: string;
  depositMemo: string | null;
  deadlineMs: number;
}

export type NearIntentsCheck =
  | { ok: true; deposit: AcceptedDeposit }
  | { ok: false; error: { kind: 'signature' | 'intent' | 'deposit' | 'expired'; detail: string } };

/** The signature, then the intent (the answer repeats the request exactly), the deposit target and the expiry. */
export function checkNearIntentsQuote(a: OneClickQuoteAnswer, e: NearIntentsExpectation, key: string = ONE_CLICK_QUOTE_KEY): NearIntentsCheck {
  const no = (kind: 'signature' | 'intent' | 'deposit' | 'expired', detail: string): NearIntentsCheck => ({ ok: false, error: { kind, detail } });
  if (!isOneClickQuoteSigned(a, key)) return no('signature', 'the quote is not signed by NEAR Intents');
  const r = a.quoteRequest;
  const q = a.quote;
  if (r.dry) return no('intent', 'the quote is a preview, not a deposit quote');
  if (r.swapType !== 'EXACT_INPUT' || r.depositType !== 'ORIGIN_CHAIN' || r.refundType !== 'ORIGIN_CHAIN' || r.recipientType !== 'DESTINATION_CHAIN') {
    return no('intent', 'the quote is not a plain on-chain swap');
  }
  if (holdsValue(r.virtualChainRecipient) || holdsValue(r.virtualChainRefundRecipient) || holdsValue(r.customRecipientMsg)) {
    return no('intent', 'the quote routes the payout through extra instructions');
  }
  if (r.originAsset !== e.originAsset || r.destinationAsset !== e.destinationAsset) return no('intent', 'the quote swaps different assets');
  if (r.amount !== e.amount || q.amountIn !== e.amount) return no('intent', 'the quote spends a different amount');
  if (r.slippageTolerance !== e.slippageBps) return no('intent', 'the quote uses a different slippage than you accepted');
  if (!sameAddress(r.recipient, e.recipient)) return no('intent', 'the quote pays out to an address that is not yours');
  if (!sameAddress(r.refundTo, e.refundTo)) return no('intent', 'the quote refunds to an address that is not yours');
  if (q.depositAddress === undefined || q.depositAddress === '') return no('deposit', 'the quote has no deposit address');
  const memo = q.depositMemo === undefined || q.depositMemo === '' ? null : q.depositMemo;
  if (memo !== null && !/^[0-9]+$/.test(memo)) return no('deposit', 'the quote asks for an unexpected deposit memo');
  if (memo === null && e.memoRequired) return no('deposit', 'the quote has no deposit memo for this chain');
  const deadlineMs = q.deadline === undefined ? NaN : Date.parse(q.deadline);
  if (!Number.isFinite(deadlineMs) || deadlineMs <= e.now) return no('expired', 'the quote has expired — get a new quote');
  return { ok: true, deposit: { depositAddress: q.depositAddress, depositMemo: memo, deadlineMs } };
}

/** The app's fee: app fees to recipients other than the 1Click service's own accounts. */
export function nearIntentsAppFeeBps(a: OneClickQuoteAnswer): number {
  return (a.quoteRequest.appFees ?? []).filter((f) => !ONE_CLICK_FEE_ACCOUNTS.has(f.recipient)).reduce((sum, f) => sum + f.fee, 0);
}

function failedMessage(text: string, from: TokenRecord): string {
  const least = /try at least\s*([0-9]+)/i.exec(text);
  if (least) return `Amount too small — NEAR Intents needs at least ${formatUnits(least[1]!, from.decimals)} ${from.symbol} for this swap`;
  if (/not available/i.test(text)) return 'No NEAR Intents route is available for this pair right now';
  return providerErrorText(text);
}

export interface NearIntentsQuoteRequest {
  fromToken: TokenRecord;
  toToken: TokenRecord;
  fromAmountRaw: string;
  refundTo: string;
  recipient: string;
  slippageBps: number;
}

/** A signed deposit quote from the 1Click service, refused unless it repeats the request exactly. */
export async function getNearIntentsQuote(p: NearIntentsQuoteRequest, key: string = ONE_CLICK_QUOTE_KEY): Promise<SwapQuote> {
  // Without a readable signing key no answer could pass the signature check:
  // refuse before asking, as an unavailable provider rather than a tampered answer.
  if (!isReadableQuoteKey(key)) throw new Error(NEAR_INTENTS_NO_KEY);
  const originAsset = nearIntentsAssetId(p.fromToken);
  const destinationAsset = nearIntentsAssetId(p.toToken);
  const memoRequired = nearIntentsMemoRequired(p.fromToken.networkId);
  const rt = swapRuntime();
  const body = JSON.stringify({
    dry: false,
    swapType: 'EXACT_INPUT',
    slippageTolerance: p.slippageBps,
    originAsset,
    depositType: 'ORIGIN_CHAIN',
    destinationAsset,
    amount: p.fromAmountRaw,
    refundTo: p.refundTo,
    refundType: 'ORIGIN_CHAIN',
    recipient: p.recipient,
    recipientType: 'DESTINATION_CHAIN',
    deadline: new Date(rt.now() + QUOTE_DEADLINE_MS).toISOString(),
    depositMode: memoRequired ? 'MEMO' : 'SIMPLE',
    quoteWaitingTimeMs: QUOTE_WAITING_MS,
  });
  const r = await fetchWithRateLimitRetry(() =>
    proxyFetch('near-intents', '/v0/quote', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }),
  );
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (r.status >= 500) throw new Error(NEAR_INTENTS_UNAVAILABLE);
  if (!r.ok) {
    const text = await r.text().catch(() => '');
    let message: string | undefined;
    try {
      const v: unknown = JSON.parse(text);
      if (typeof v === 'object' && v !== null && typeof (v as { message?: unknown }).message === 'string') message = (v as { message: string }).message;
    } catch {
      message = undefined;
    }
    throw new Error(`NEAR Intents error: ${message === undefined ? `HTTP ${r.status}` : failedMessage(message, p.fromToken)}`);
  }
  const a = safeParseOrThrow(OneClickQuoteResponseSchema, await jsonBody(r), 'NEAR Intents quote');
  const now = rt.now();
  const check = checkNearIntentsQuote(
    a,
    { originAsset, destinationAsset, amount: p.fromAmountRaw, recipient: p.recipient, refundTo: p.refundTo, slippageBps: p.slippageBps, memoRequired, now },
    key,
  );
  if (!check.ok) throw new Error(`Swap rejected: ${check.error.detail}`);
  const fee = nearIntentsAppFeeBps(a);
  const fromAmount = formatUnits(a.quote.amountIn, p.fromToken.decimals);
  const toAmount = formatUnits(a.quote.amountOut, p.toToken.decimals);
  const withdraw = a.quote.withdrawFee;
  return {
    provider: 'nearintents',
    fromToken: p.fromToken,
    toToken: p.toToken,
    fromAmount,
    toAmount,
    fromAmountRaw: a.quote.amountIn,
    toAmountRaw: a.quote.amountOut,
    exchangeRate: exchangeRateText(fromAmount, toAmount),
    priceImpact: usdLossPct(a.quote.amountInUsd, a.quote.amountOutUsd, fee),
    networkFee: withdraw !== undefined && /^[0-9]+$/.test(withdraw) ? `${formatUnits(withdraw, p.toToken.decimals)} ${p.toToken.symbol}` : 'included in rate',
    platformFee: platformFeeText(fee),
    minimumReceived: formatUnits(a.quote.minAmountOut, p.toToken.decimals),
    estimatedTimeSeconds: a.quote.timeEstimate ?? 600,
    route: `${p.fromToken.symbol} → ${p.toToken.symbol} via NEAR Intents`,
    providerData: { type: 'nearintents', quote: a, originAsset, destinationAsset, slippageBps: p.slippageBps, memoRequired },
    expiry: Math.min(now + NEAR_INTENTS_QUOTE_TTL_MS, check.deposit.deadlineMs),
  };
}

/** Reports a broadcast deposit to the service; resolves in every case. */
export async function submitNearIntentsDeposit(txHash: string, depositAddress: string, memo: string | null): Promise<void> {
  try {
    const body = JSON.stringify(memo === null ? { txHash, depositAddress } : { txHash, depositAddress, memo });
    await proxyFetch('near-intents', '/v0/deposit/submit', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  } catch (e) {
    if (import.meta.env?.DEV) console.warn('[near-intents] deposit submit failed:', providerErrorText(errorText(e)));
  }
}
