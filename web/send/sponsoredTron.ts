import { z } from '../core/zod';
import type { ChainSigner, SignedTransaction, TransferParams, UnsignedTransaction } from '../core/chains/chainAdapter';
import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import { formatRawAmount } from '../chains/amounts';
import { getExplorerTxUrl, networkName } from '../chains/registry';
import { proxyFetch } from '../relay/relayClient';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { pinnedSponsor, sponsorFeeLimit, sponsorFeeLimitText, type SponsorPolicy } from './sponsorPolicy';
import { sponsoredSignatureCount } from './signatureCounts';

/*
 * Gas-less TRC-20 sends on TRON: the sponsor lends the energy and bandwidth
 * the transfer burns (by delegating them to this account) and broadcasts it.
 * The wallet builds and signs its own transactions, never the sponsor's
 * bytes: the transfer to the recipient and, when the sponsor charges a fee,
 * a second transfer of exactly that fee in the same token to the sponsor's
 * address pinned in the build for TRON. One signature without a fee, two
 * with one. The sponsor's address and fee are checked before anything is
 * built; its answer must be the id of the wallet's own transfer.
 */

export interface TronSponsoredInput {
  /** The TRC-20 contract. */
  token: string;
  symbol: string;
  decimals: number;
  from: string;
  to: string;
  amountRaw: bigint;
  amount: string;
}

export interface TronSponsoredQuote {
  chain: 'tron';
  quoteId: string;
  sponsor: string;
  fee: bigint;
  feeText: string;
  totalText: string;
}

/** What the TRON road needs of the adapter. */
export interface TronSponsorChain {
  buildSponsoredTrc20(params: TransferParams, alsoHeld?: bigint): Promise<Result<UnsignedTransaction, WalletError>>;
  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>>;
}

export interface TronSendDeps {
  chain: TronSponsorChain;
  signer: ChainSigner;
  withPermit: <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;
  fetch: typeof proxyFetch;
  policy: SponsorPolicy;
}

const quoteSchema = z.object({ quoteId: z.string().min(1).max(200), fee: z.string().regex(/^\d{1,78}$/), sponsor: z.string().min(1).max(64) });
const sentSchema = z.object({ txHash: z.string().regex(/^(0x)?[0-9a-fA-F]{64}$/) });

export const TRON_SPONSOR_UNKNOWN_MESSAGE =
  'The gas-less send was handed to the sponsor, but its answer does not name this transfer. It may have been sent: check your balance and Activity before sending again — a new send could pay twice.';

function post(f: typeof proxyFetch, path: string, body: unknown): Promise<Response> {
  return f('sponsor', path, { method: 'POST', body: JSON.stringify(body), headers: { 'content-type': 'application/json' }, movesMoney: true });
}

/** Asks the sponsor for its fee and checks the sponsor's address and the fee; nothing is built or signed. */
export async function quoteSponsoredTron(
  input: TronSponsoredInput,
  deps: { fetch: typeof proxyFetch; policy: SponsorPolicy },
): Promise<{ kind: 'quoted'; quote: TronSponsoredQuote } | { kind: 'refused'; message: string } | { kind: 'not_sent'; message: string }> {
  if (input.token === '') return { kind: 'refused', message: 'Gas-less sends on TRON are for tokens; TRX pays its own network fee.' };
  let answer: z.infer<typeof quoteSchema>;
  try {
    const r = await post(deps.fetch, '/quote', { network: 'tron', token: input.token, from: input.from, to: input.to, amount: input.amountRaw.toString() });
    const parsed = quoteSchema.safeParse(r.ok ? await r.json() : null);
    if (!parsed.success) return { kind: 'not_sent', message: `The sponsor could not quote this send (HTTP ${r.status}). Nothing was signed or sent.` };
    answer = parsed.data;
  } catch (e) {
    return { kind: 'not_sent', message: `The sponsor could not be reached, so nothing was signed or sent: ${e instanceof Error ? e.message : String(e)}` };
  }
  if (answer.sponsor === input.from) return { kind: 'refused', message: 'The sponsor named this wallet as the sponsor, so nothing was signed.' };
  if (!pinnedSponsor('tron', answer.sponsor, deps.policy)) {
    return { kind: 'refused', message: `The sponsor named an address this build does not trust to take its fee (${answer.sponsor}), so nothing was signed.` };
  }
  const fee = BigInt(answer.fee);
  const feeText = `${formatRawAmount(fee, input.decimals)} ${input.symbol}`;
  if (fee > sponsorFeeLimit(input.amountRaw, input.decimals, deps.policy)) {
    return {
      kind: 'refused',
      message: `The sponsor asks a fee of ${feeText}, more than this wallet allows for a gas-less send (${sponsorFeeLimitText(input.symbol, deps.policy)}). Nothing was signed.`,
    };
  }
  return {
    kind: 'quoted',
    quote: { chain: 'tron', quoteId: answer.quoteId, sponsor: answer.sponsor, fee, feeText, totalText: `${formatRawAmount(input.amountRaw + fee, input.decimals)} ${input.symbol}` },
  };
}

/** The native confirmation's lines: the network, amounts, fee, and each decoded call with its fee limit. */
export function tronSponsoredSummary(input: TronSponsoredInput, quote: TronSponsoredQuote, limits: readonly string[]): string[] {
  return [
    `Wallet: ${activeWalletLabel()}`,
    `Gas-less send of ${input.amount} ${input.symbol} on ${networkName('tron')} to ${input.to}`,
    quote.fee > 0n ? `Sponsor fee: ${quote.feeText}, paid to the sponsor ${quote.sponsor}` : 'Sponsor fee: none',
    `Energy and bandwidth lent by the sponsor ${quote.sponsor}`,
    `Call ${input.token}: transfer(${input.to}, ${input.amount} ${input.symbol}), fee limit ${limits[0]} TRX`,
    ...(quote.fee > 0n ? [`Call ${input.token}: transfer(${quote.sponsor}, ${quote.feeText}), fee limit ${limits[1]} TRX`] : []),
    'A fee limit is burnt from this wallet only where the sponsor lends too little energy',
  ];
}

/** Builds the transfer (and the fee's transfer), signs them under one "sponsored" permit, and hands them to the sponsor. */
export async function sendSponsoredTronQuote(
  input: TronSponsoredInput,
  quote: TronSponsoredQuote,
  deps: TronSendDeps,
): Promise<{ kind: 'sent'; txHash: string; explorerUrl: string } | { kind: 'refused'; message: string } | { kind: 'not_sent'; message: string } | { kind: 'unknown'; message: string }> {
  if (!pinnedSponsor('tron', quote.sponsor, deps.policy) || quote.fee > sponsorFeeLimit(input.amountRaw, input.decimals, deps.policy)) {
    return { kind: 'refused', message: "This gas-less quote no longer fits this build's sponsor rules. Nothing was signed." };
  }
  const params = (to: string, raw: bigint): TransferParams => ({ from: input.from, to, amount: formatRawAmount(raw, input.decimals), contractAddress: input.token });
  const built: UnsignedTransaction[] = [];
  for (const [to, raw, alsoHeld] of [[input.to, input.amountRaw, quote.fee], ...(quote.fee > 0n ? [[quote.sponsor, quote.fee, input.amountRaw]] : [])] as Array<[string, bigint, bigint]>) {
    const b = await deps.chain.buildSponsoredTrc20(params(to, raw), alsoHeld);
    if (!b.ok) return { kind: 'not_sent', message: `The gas-less send could not be prepared, and nothing was signed: ${b.error.message}` };
    built.push(b.value);
  }
  const limits = built.map((b) => formatRawAmount(BigInt((b.raw as { feeLimit?: string }).feeLimit ?? '0'), 6));
  const ask: SigningPermitAsk = {
    kind: 'sponsored',
    network: 'tron',
    signatures: sponsoredSignatureCount({ networkId: 'tron', tokenAddress: input.token, feeText: formatRawAmount(quote.fee, input.decimals) }),
    summary: tronSponsoredSummary(input, quote, limits),
  };
  const permitted = await deps.withPermit(ask, async () => {
    const out: SignedTransaction[] = [];
    for (const b of built) {
      const s = await deps.chain.signTransaction(b, deps.signer, 0);
      if (!s.ok) throw new Error(s.error.message);
      out.push(s.value);
    }
    return out;
  });
  if (!permitted.ok) return { kind: 'refused', message: permitRefusalMessage(permitted.error) };
  const [transfer] = permitted.value as [SignedTransaction];
  const hex = (t: SignedTransaction) => (typeof t.serialized === 'string' ? t.serialized : Array.from(t.serialized, (b) => b.toString(16).padStart(2, '0')).join(''));
  let r: Response;
  try {
    r = await post(deps.fetch, '/send', { quoteId: quote.quoteId, network: 'tron', transactions: permitted.value.map(hex) });
  } catch {
    return { kind: 'unknown', message: TRON_SPONSOR_UNKNOWN_MESSAGE };
  }
  if (r.status >= 400 && r.status < 500 && r.status !== 408) {
    return { kind: 'not_sent', message: `The sponsor refused the send (HTTP ${r.status}), so nothing was sent. The transactions you signed lapse within a minute.` };
  }
  const sent = sentSchema.safeParse(await r.json().catch(() => null));
  const own = (transfer.txHash ?? '').toLowerCase();
  if (!r.ok || !sent.success || sent.data.txHash.replace(/^0x/, '').toLowerCase() !== own) return { kind: 'unknown', message: TRON_SPONSOR_UNKNOWN_MESSAGE };
  let explorerUrl = '';
  try {
    explorerUrl = getExplorerTxUrl('tron', own);
  } catch {
    explorerUrl = '';
  }
  return { kind: 'sent', txHash: own, explorerUrl };
}
