import { Address } from '@ton/core';
import type { TokenRecord } from '../../chains/tokens';
import { parseTonAddress, rawOf, tonRawAddress } from '../../chains/ton/address';
import { STONFI_API_URL, STONFI_REFERRAL_ADDRESS, STONFI_REFERRAL_BPS } from '../../core/config/build';
import { err, ok, type Result } from '../../core/errors/result';
import { errorText } from '../../core/shared/text';
import { formatUnits } from '../../core/amount/amounts';
import { isStonFiSupportedNetwork } from './stonfiSupport';
import { isProxyAvailable, proxyFetch } from '../../relay/relayClient';
import { safeParseOrThrow, StonFiQuoteSchema } from '../../relay/schemas';
import { exchangeRateText, fetchWithRateLimitRetry, jsonBody, platformFeeText, providerErrorText, SWAP_PROVIDER_BUSY, swapRuntime } from './providerCommon';
import {
  buildStonFiSwapMessage,
  decodeStonFiSwapBody,
  stonFiSwapGas,
  type DecodedStonFiBody,
  type StonFiMessage,
  type StonFiSwapKind,
  type StonFiSwapRequest,
} from './stonfiMessages';
import { checkStonFiApiRouter, describeStonFiRouterRefusal, trustedStonFiRouter, type StonFiRouter, type StonFiRouterKind } from './stonfiRouters';
import type { SwapQuote } from '../types';

/*
 * STON.fi: swaps between TON and jettons, on mainnet only. A quote is taken
 * only when it repeats the asked pair and amount and names a known router as
 * the table describes it; before signing the swap is rebuilt from the quote
 * with the jetton wallets read from the TON network, written, read back and
 * compared field by field with what was quoted.
 */

export { isStonFiSupportedNetwork as isStonFiSupported };

export const STONFI_TON_ADDRESS = 'EQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAM9c';
export const TON_DECIMALS = 9;
/** Lifetime of a STON.fi quote (NEAR Intents quotes live longer; each module keeps its own). */
const QUOTE_TTL_MS = 30_000;
export const SLIPPAGE_BPS_MAX = 5_000;
export const DEADLINE_MIN_S = 60;
export const STONFI_DEADLINE_MAX_S = 1_200;
export const STONFI_DEADLINE_S = 900;
export const FAIR_VALUE_TOLERANCE_BPS = 1_000;
export const V1_REFERRAL_BPS = 10;
/** Without the referral pair (wallet and share) no STON.fi swap is quoted or signed. */
export const STONFI_NOT_CONFIGURED = 'This wallet does not make STON.fi swaps';

export interface StonFiReferralSettings {
  address: Address;
  bps: number;
}

/** Reads the build's referral pair; null when either is missing or invalid. */
export function readStonFiReferral(address: string, bps: string): StonFiReferralSettings | null {
  if (address.length !== 48) return null;
  const parsed = parseTonAddress(address);
  if (parsed === null || !/^[0-9]{1,3}$/.test(bps)) return null;
  const n = Number(bps);
  return n <= 100 ? { address: parsed.address, bps: n } : null;
}

let referral: StonFiReferralSettings | null = readStonFiReferral(STONFI_REFERRAL_ADDRESS, STONFI_REFERRAL_BPS);

/** The build's referral pair, or null when it is not set (every STON.fi check then refuses). */
export function stonFiReferral(): StonFiReferralSettings | null {
  return referral;
}

/** Replaces the referral pair (tests); undefined re-reads the build settings. */
export function setStonFiReferral(r: StonFiReferralSettings | null | undefined): void {
  referral = r === undefined ? readStonFiReferral(STONFI_REFERRAL_ADDRESS, STONFI_REFERRAL_BPS) : r;
}

function requireReferral(): StonFiReferralSettings {
  if (referral === null) throw new Error(STONFI_NOT_CONFIGURED);
  return referral;
}

export function stonFiSwapKind(sell: TokenRecord, buy: TokenRecord): StonFiSwapKind | null {
  if (sell.isNative && buy.isNative) return null;
  if (sell.isNative) return 'ton_to_jetton';
  if (buy.isNative) return 'jetton_to_ton';
  return 'jetton_to_jetton';
}

export function stonFiTokenAddress(token: TokenRecord): string {
  if (token.isNative) return STONFI_TON_ADDRESS;
  if (!token.contractAddress) throw new Error(`STON.fi: ${token.symbol} has no jetton master address`);
  return token.contractAddress;
}

export function stonFiReferralBps(kind: StonFiRouterKind): number {
  return kind.version === 'v1' ? V1_REFERRAL_BPS : requireReferral().bps;
}

function slippageText(bps: number): string {
  return (bps / 10_000).toFixed(4);
}

const rawOrNobody = (a: Address | null) => (a === null ? 'nobody' : rawOf(a));

export async function getStonFiQuote(from: TokenRecord, to: TokenRecord, fromAmountRaw: string, _address: string, slippageBps: number): Promise<SwapQuote> {
  const ref = requireReferral();
  const offer = stonFiTokenAddress(from);
  const ask = stonFiTokenAddress(to);
  const query = new URLSearchParams([
    ['offer_address', offer],
    ['ask_address', ask],
    ['units', fromAmountRaw],
    ['slippage_tolerance', slippageText(slippageBps)],
    ['referral_address', ref.address.toString()],
    ['referral_fee_bps', String(ref.bps)],
  ]);
  const path = `/v1/swap/simulate?${query.toString()}`;
  const rt = swapRuntime();
  const r = await fetchWithRateLimitRetry(() =>
    isProxyAvailable() ? proxyFetch('stonfi', path, { method: 'POST' }) : rt.fetch(`${STONFI_API_URL}${path}`, { method: 'POST' }),
  );
  if (r.status === 429) throw new Error(SWAP_PROVIDER_BUSY);
  if (!r.ok) {
    let body = '';
    try {
      body = await r.text();
    } catch {
      body = '';
    }
    let text = body;
    try {
      const j = JSON.parse(body) as { error?: unknown };
      if (typeof j?.error === 'string') text = j.error;
    } catch {
      // not JSON: the whole body
    }
    throw new Error(`STON.fi error: ${providerErrorText(text)}`);
  }
  const a = safeParseOrThrow(StonFiQuoteSchema, await jsonBody(r), 'STON.fi quote');
  if (a.offer_units !== fromAmountRaw || tonRawAddress(a.offer_address) !== tonRawAddress(offer) || tonRawAddress(a.ask_address) !== tonRawAddress(ask)) {
    throw new Error('Swap rejected: STON.fi quoted another pair or amount than the one asked');
  }
  const router = checkStonFiApiRouter(a.router);
  if (!router.ok) throw new Error(`Swap rejected: ${describeStonFiRouterRefusal(router.error)}`);
  const minAsk = BigInt(a.min_ask_units);
  if (minAsk < 1n || minAsk > BigInt(a.ask_units)) throw new Error('Swap rejected: STON.fi quoted a minimum out of line with its own output');
  const askWallet = tonRawAddress(a.ask_jetton_wallet);
  if (askWallet === null) throw new Error('Swap rejected: STON.fi named an unreadable ask wallet');
  const kind = stonFiSwapKind(from, to);
  const fromAmount = formatUnits(fromAmountRaw, from.decimals);
  const toAmount = formatUnits(a.ask_units, to.decimals);
  const impact = a.price_impact === undefined ? 0 : Number(a.price_impact);
  return {
    provider: 'stonfi',
    fromToken: from,
    toToken: to,
    fromAmount,
    toAmount,
    fromAmountRaw,
    toAmountRaw: a.ask_units,
    exchangeRate: exchangeRateText(fromAmount, toAmount),
    priceImpact: Number.isFinite(impact) ? impact * 100 : 0,
    networkFee: kind === null ? '' : `up to ${formatUnits(stonFiSwapGas(router.value.kind, kind).attached.toString(), TON_DECIMALS)} TON`,
    platformFee: platformFeeText(stonFiReferralBps(router.value.kind)),
    minimumReceived: formatUnits(a.min_ask_units, to.decimals),
    estimatedTimeSeconds: 10,
    route: `${from.symbol} → ${to.symbol} via STON.fi`,
    providerData: {
      type: 'stonfi',
      routerAddress: router.value.address,
      askJettonWallet: askWallet,
      minAskAmount: a.min_ask_units,
      slippageBps,
      offerJettonAddress: offer,
      askJettonAddress: ask,
    },
    expiry: rt.now() + QUOTE_TTL_MS,
  };
}

export interface StonFiPriceProblem {
  valueIn: number;
  valueOut: number;
  belowPct: number;
  symbol: string;
}

/** A guaranteed output far below the market value of what is sold; null when it is fair or cannot be judged. */
export function stonFiFairValueProblem(quote: SwapQuote, price: (t: TokenRecord) => number | null): StonFiPriceProblem | null {
  const d = quote.providerData;
  if (d.type !== 'stonfi' || !/^[0-9]+$/.test(quote.fromAmountRaw) || !/^[0-9]+$/.test(d.minAskAmount)) return null;
  const pIn = price(quote.fromToken);
  const pOut = price(quote.toToken);
  if (pIn === null || pOut === null) return null;
  const valueIn = Number(formatUnits(quote.fromAmountRaw, quote.fromToken.decimals)) * pIn;
  const valueOut = Number(formatUnits(d.minAskAmount, quote.toToken.decimals)) * pOut;
  if (valueOut * 10_000 >= valueIn * (10_000 - d.slippageBps - FAIR_VALUE_TOLERANCE_BPS)) return null;
  const belowPct = valueIn === 0 ? 100 : Math.round((1 - valueOut / valueIn) * 100);
  return { valueIn, valueOut, belowPct, symbol: quote.fromToken.symbol };
}

export function describeStonFiUnfairPrice(p: StonFiPriceProblem): string {
  return `This quote guarantees ≈ $${p.valueOut.toFixed(2)}, ${p.belowPct}% below the market value of the ${p.symbol} sold (≈ $${p.valueIn.toFixed(2)}).`;
}

export interface StonFiCheckContext {
  router: StonFiRouter;
  kind: StonFiSwapKind;
  user: Address;
  amount: bigint;
  expectedAsk: bigint;
  minAsk: bigint;
  slippageBps: number;
  offerWallet: Address;
  askJettonWallet: Address;
  /** Unix seconds. */
  now: number;
}

export type StonFiRefusal = { kind: 'stonfi_swap_refused'; detail: string };

class Refused extends Error {}
function refuse(detail: string): never {
  throw new Refused(detail);
}

/** Reads the written message back and compares every field with the quote and this wallet. */
export function checkStonFiSwapMessage(m: StonFiMessage, c: StonFiCheckContext): Result<DecodedStonFiBody, StonFiRefusal> {
  try {
    return ok(checkMessage(m, c));
  } catch (e) {
    if (e instanceof Refused) return err({ kind: 'stonfi_swap_refused', detail: e.message });
    return err({ kind: 'stonfi_swap_refused', detail: errorText(e) });
  }
}

function checkMessage(m: StonFiMessage, c: StonFiCheckContext): DecodedStonFiBody {
  const ref = referral ?? refuse(STONFI_NOT_CONFIGURED);
  if (m.bounce !== true) refuse('the swap message must bounce, so a failure returns the funds');
  const decoded = decodeStonFiSwapBody(m.body);
  if (!decoded.ok) refuse(`not a swap body this app writes: ${decoded.error.detail}`);
  const { envelope, payload } = decoded.value;
  const routerVersion = c.router.kind.version;
  if (payload.version !== routerVersion) refuse(`a ${payload.version} swap order for a ${routerVersion} router`);
  if (!m.to.equals(c.offerWallet)) refuse(`the swap is sent to ${rawOf(m.to)}, not to ${rawOf(c.offerWallet)}`);
  const gas = stonFiSwapGas(c.router.kind, c.kind);
  const tonSell = c.kind === 'ton_to_jetton';
  const expectedValue = tonSell ? gas.attached + c.amount : gas.attached;
  if (m.value !== expectedValue) refuse(`the message carries ${m.value} nanotons, not ${expectedValue}`);

  if (!Number.isInteger(c.slippageBps) || c.slippageBps < 0 || c.slippageBps > SLIPPAGE_BPS_MAX)
    refuse(`slippage of ${c.slippageBps} bps is outside what the app offers`);
  const floor = (c.expectedAsk * BigInt(10_000 - c.slippageBps)) / 10_000n;
  if (c.minAsk < 1n || c.minAsk > c.expectedAsk || c.minAsk < floor - 1n) {
    refuse(`the quote's minimum ${c.minAsk} does not match its ${c.slippageBps} bps slippage on ${c.expectedAsk}`);
  }

  if (envelope.amount !== c.amount) refuse(`the transfer's amount is ${envelope.amount}, not the ${c.amount} quoted`);
  const wantsPton = tonSell && routerVersion === 'v2';
  if (envelope.op === 'pton_ton_transfer') {
    if (!wantsPton) refuse('a pTON v2.1 transfer for a swap that is not a TON sell on a v2 router');
    if (!envelope.refund.equals(c.user)) refuse(`the pTON refund goes to ${rawOf(envelope.refund)}, not to this wallet`);
  } else {
    if (wantsPton) refuse('a TON sell on a v2 router must be a pTON v2.1 transfer');
    const router = Address.parseRaw(c.router.address);
    if (!envelope.destination.equals(router)) refuse(`the transfer goes to router ${rawOf(envelope.destination)}, not ${c.router.address}`);
    if (envelope.forwardTon !== gas.forward) refuse(`the transfer forwards ${envelope.forwardTon} nanotons to the router, not ${gas.forward}`);
    const response = envelope.responseDestination;
    const responseOk = tonSell ? response === null : response !== null && response.equals(c.user);
    if (!responseOk) refuse(`excess TON goes to ${rawOrNobody(response)}, not to this wallet`);
  }

  if (!payload.askJettonWallet.equals(c.askJettonWallet))
    refuse(`the order asks ${rawOf(payload.askJettonWallet)}, not the router's wallet ${rawOf(c.askJettonWallet)}`);
  if (payload.minAsk !== c.minAsk) refuse(`the order's minimum ${payload.minAsk} is not the quote's ${c.minAsk}`);
  if (!payload.receiver.equals(c.user)) refuse(`the order's receiver is ${rawOf(payload.receiver)}, not this wallet`);
  if (payload.version === 'v1') {
    if (payload.referral === null || !payload.referral.equals(ref.address)) refuse(`the order's referral is ${rawOrNobody(payload.referral)}, not ours`);
  } else {
    if (!payload.refund.equals(c.user) || !payload.excesses.equals(c.user)) refuse('the order refunds or returns excess TON to someone other than this wallet');
    const ahead = payload.deadline - BigInt(c.now);
    if (ahead < BigInt(DEADLINE_MIN_S) || ahead > BigInt(STONFI_DEADLINE_MAX_S)) {
      refuse(`the order's deadline ${payload.deadline} is not within ${DEADLINE_MIN_S} s to ${STONFI_DEADLINE_MAX_S} s from now`);
    }
    if (payload.referral === null || !payload.referral.equals(ref.address) || payload.referralBps !== ref.bps) {
      refuse(`the order's referral is ${payload.referralBps} bps to ${rawOrNobody(payload.referral)}, not ours`);
    }
  }
  return decoded.value;
}

export type StonFiSpends = { kind: 'ton'; amount: bigint } | { kind: 'jetton'; contractAddress: string; amount: bigint };
export interface StonFiPlan {
  message: StonFiMessage;
  spends: StonFiSpends;
}
export type StonFiPlanError =
  | { kind: 'refused'; detail: string }
  | { kind: 'unfair_price'; price: StonFiPriceProblem }
  | { kind: 'lookup_failed'; detail: string };

export interface StonFiPlanInput {
  quote: SwapQuote;
  user: string;
  /** Unix seconds. */
  now: number;
  queryId: bigint;
  /** The jetton wallet of `owner` for the jetton `master`, read from the TON network. */
  jettonWallet: (master: string, owner: string) => Promise<string>;
  marketPrice: (t: TokenRecord) => number | null;
}

/** Rebuilds the swap from a quote and checks it before anything is signed. */
export async function planStonFiSwap(o: StonFiPlanInput): Promise<Result<StonFiPlan, StonFiPlanError>> {
  const refused = (detail: string) => err<StonFiPlanError>({ kind: 'refused', detail });
  const ref = referral;
  if (ref === null) return refused(STONFI_NOT_CONFIGURED);
  const { quote } = o;
  const d = quote.providerData;
  if (d.type !== 'stonfi') return refused('not a STON.fi quote');
  const from = quote.fromToken;
  const to = quote.toToken;
  const kind = stonFiSwapKind(from, to);
  if (from.networkId !== 'ton' || to.networkId !== 'ton' || kind === null) return refused('STON.fi swaps one TON token for another');
  let offerToken: string;
  let askToken: string;
  try {
    offerToken = stonFiTokenAddress(from);
    askToken = stonFiTokenAddress(to);
  } catch (e) {
    return refused(errorText(e));
  }
  if (
    tonRawAddress(d.offerJettonAddress) === null ||
    tonRawAddress(d.offerJettonAddress) !== tonRawAddress(offerToken) ||
    tonRawAddress(d.askJettonAddress) === null ||
    tonRawAddress(d.askJettonAddress) !== tonRawAddress(askToken)
  ) {
    return refused('the quote is for other tokens than the ones swapped');
  }
  const router = trustedStonFiRouter(d.routerAddress);
  if (router === null) return refused(`router ${d.routerAddress} is not one of STON.fi's known routers`);
  const isDigits = (s: string) => /^[0-9]+$/.test(s);
  if (!isDigits(quote.fromAmountRaw) || !isDigits(quote.toAmountRaw) || !isDigits(d.minAskAmount)) return refused("the quote's amounts are not integers");
  const amount = BigInt(quote.fromAmountRaw);
  const expectedAsk = BigInt(quote.toAmountRaw);
  const minAsk = BigInt(d.minAskAmount);

  const price = stonFiFairValueProblem(quote, o.marketPrice);
  if (price !== null) return err({ kind: 'unfair_price', price });

  const userParsed = parseTonAddress(o.user);
  if (userParsed === null) return refused(`this wallet's TON address ${o.user} is unreadable`);
  const user = userParsed.address;
  const routerAddress = Address.parseRaw(router.address);

  let offerWallet: Address;
  let askJettonWallet: Address;
  try {
    offerWallet = kind === 'ton_to_jetton' ? Address.parseRaw(router.ptonWallet) : readWallet(await o.jettonWallet(offerToken, o.user));
    askJettonWallet = kind === 'jetton_to_ton' ? Address.parseRaw(router.ptonWallet) : readWallet(await o.jettonWallet(askToken, router.address));
  } catch (e) {
    return err({ kind: 'lookup_failed', detail: errorText(e) });
  }
  if (rawOf(askJettonWallet) !== tonRawAddress(d.askJettonWallet)) return refused(`STON.fi and the TON network disagree on the router's ${to.symbol} wallet`);

  const base = { kind, routerAddress, offerWallet, askJettonWallet, amount, minAsk, user, queryId: o.queryId };
  const request: StonFiSwapRequest =
    router.kind.version === 'v1'
      ? { ...base, version: 'v1', referral: ref.address }
      : { ...base, version: 'v2', poolType: router.kind.poolType, deadline: o.now + STONFI_DEADLINE_S, referral: { address: ref.address, bps: ref.bps } };
  const built = buildStonFiSwapMessage(request);
  if (!built.ok) return refused(`the swap cannot be written: ${built.error.field} ${built.error.value} is out of range`);
  const checked = checkStonFiSwapMessage(built.value, {
    router,
    kind,
    user,
    amount,
    expectedAsk,
    minAsk,
    slippageBps: d.slippageBps,
    offerWallet,
    askJettonWallet,
    now: o.now,
  });
  if (!checked.ok) return refused(checked.error.detail);
  const spends: StonFiSpends = kind === 'ton_to_jetton' ? { kind: 'ton', amount } : { kind: 'jetton', contractAddress: offerToken, amount };
  return ok({ message: built.value, spends });
}

function readWallet(text: string): Address {
  const p = parseTonAddress(text);
  if (p === null) throw new Error(`the TON network answered an unreadable jetton wallet ${text}`);
  return p.address;
}
