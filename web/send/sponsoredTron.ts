import { z } from '../core/zod';
import type { ChainSigner, SignedTransaction, TransferParams, UnsignedTransaction } from '../chains/chainAdapter';
import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import { formatRawAmount } from '../core/amount/amounts';
import { networkName } from '../chains/registry';
import { proxyFetch } from '../relay/relayClient';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { pinnedSponsor, sponsorFeeLimit, sponsorFeeLimitText, type SponsorPolicy } from './sponsorPolicy';
import { sponsoredSignatureCount } from './signatureCounts';
import type { TronSettled } from '../chains/tron/tronAdapter';
import {
  askSponsorQuote,
  lapseClock,
  postToSponsor,
  sponsoredExplorerUrl,
  sponsorRefusedText,
  STALE_QUOTE_MESSAGE,
  submitToSponsor,
  type SponsorOutcome,
  type SponsorQuoteOutcome,
} from './sponsorClient';

/*
 * Gas-less TRC-20 sends on TRON: the sponsor lends the energy and bandwidth
 * the transfer burns (by delegating them to this account) and broadcasts it.
 * The wallet builds and signs its own transactions, never the sponsor's
 * bytes: the transfer to the recipient and, when the sponsor charges a fee,
 * a second transfer of exactly that fee in the same token to the sponsor's
 * address pinned in the build for TRON. One signature without a fee, two
 * with one, under one permit. The sponsor's address and fee are checked
 * before anything is built; its answer must be the id of the wallet's own
 * transfer.
 *
 * A TRON transaction cannot depend on another, so the fee transfer is handed
 * over only after the transfer it pays for is on chain, run and paid for by
 * the sponsor's energy (nothing burnt from this wallet): a sponsor can never
 * take its fee without sending the transfer. A transaction's fee limit caps
 * what it may burn from this wallet where the sponsor lends too little
 * energy; the transfers are built when the fee is quoted, and that burn (the
 * sum of their fee limits) is shown before the PIN, and may not grow after.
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
  /** The most the transfers may burn from this wallet where the sponsor lends too little energy: their fee limits, in sun. */
  burnLimitSun: bigint;
  /** The sentence about that burn, shown with the fee before the PIN. */
  burnText: string;
}

/** What the TRON road needs of the adapter. */
export interface TronSponsorChain {
  buildSponsoredTrc20(params: TransferParams, alsoHeld?: bigint): Promise<Result<UnsignedTransaction, WalletError>>;
  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>>;
  /** The transaction's outcome once a block holds it; null when none does in time. */
  settledTransaction(txId: string): Promise<TronSettled | null>;
}

export interface TronSendDeps {
  chain: TronSponsorChain;
  signer: ChainSigner;
  withPermit: <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;
  fetch: typeof proxyFetch;
  policy: SponsorPolicy;
}

const quoteSchema = z.object({
  quoteId: z.string().min(1).max(200),
  fee: z.string().regex(/^\d{1,78}$/),
  sponsor: z.string().regex(/^T[1-9A-HJ-NP-Za-km-z]{33}$/),
});
const sentSchema = z.object({ txHash: z.string().regex(/^(0x)?[0-9a-fA-F]{64}$/) });

export const TRON_SPONSOR_UNKNOWN_MESSAGE =
  'The gas-less send was handed to the sponsor, but its answer does not name this transfer. It may have been sent: check your balance and Activity before sending again — a new send could pay twice.';

/** Asks the sponsor for its fee and checks the sponsor's address and the fee; nothing is built or signed. */
export async function quoteSponsoredTron(
  input: TronSponsoredInput,
  deps: { fetch: typeof proxyFetch; policy: SponsorPolicy; chain?: () => Promise<TronSponsorChain> },
): Promise<SponsorQuoteOutcome<TronSponsoredQuote>> {
  if (input.token === '') return { kind: 'refused', message: 'Gas-less sends on TRON are for tokens; TRX pays its own network fee.' };
  if (!deps.chain) return { kind: 'refused', message: TRON_NO_CHAIN };
  const asked = await askSponsorQuote(
    deps.fetch,
    { network: 'tron', token: input.token, from: input.from, to: input.to, amountRaw: input.amountRaw },
    quoteSchema,
  );
  if (!asked.ok) return asked.outcome;
  const answer = asked.answer;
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
  const built = await buildTransfers(input, answer.sponsor, fee, await deps.chain());
  if (!built.ok) return { kind: 'not_sent', message: built.message };
  const burnLimitSun = built.read.reduce((t, r) => t + r.feeLimit, 0n);
  return {
    kind: 'quoted',
    quote: {
      chain: 'tron',
      quoteId: answer.quoteId,
      sponsor: answer.sponsor,
      fee,
      feeText,
      totalText: `${formatRawAmount(input.amountRaw + fee, input.decimals)} ${input.symbol}`,
      burnLimitSun,
      burnText: tronBurnText(burnLimitSun),
    },
  };
}

const TRON_NO_CHAIN = 'This page cannot build TRON transfers. Nothing was signed.';

/** What the person reads about the burn the sponsor's energy should spare them. */
export function tronBurnText(burnLimitSun: bigint): string {
  return `If the sponsor lends too little energy, TRON burns up to ${formatRawAmount(burnLimitSun, 6)} TRX of this wallet's TRX (the fee limits)`;
}

/** The fields of a built TRC-20 transfer that say what it moves, as they are signed. */
export interface TronBuiltTransfer {
  contract: string;
  to: string;
  amount: bigint;
  /** The most it may burn from this wallet, in sun. */
  feeLimit: bigint;
  /** When it lapses, in ms. */
  expiration: number;
}

const builtSchema = z.object({
  kind: z.literal('tron-trc20'),
  owner: z.string(),
  contract: z.string(),
  to: z.string(),
  amount: z.string().regex(/^\d{1,78}$/),
  feeLimit: z.string().regex(/^\d{1,20}$/),
  expiration: z.string().regex(/^\d{1,16}$/),
});

/**
 * The transfer and, with a fee, the fee's transfer, built with their fee
 * limits; each is read back from the record that is signed and must move
 * exactly the token, amount and recipient asked, from this wallet.
 */
async function buildTransfers(
  input: TronSponsoredInput,
  sponsor: string,
  fee: bigint,
  chain: TronSponsorChain,
): Promise<{ ok: true; built: UnsignedTransaction[]; read: TronBuiltTransfer[] } | { ok: false; message: string }> {
  const params = (to: string, raw: bigint): TransferParams => ({
    from: input.from,
    to,
    amount: formatRawAmount(raw, input.decimals),
    contractAddress: input.token,
  });
  const built: UnsignedTransaction[] = [];
  const read: TronBuiltTransfer[] = [];
  for (const [to, raw, alsoHeld] of [[input.to, input.amountRaw, fee], ...(fee > 0n ? [[sponsor, fee, input.amountRaw]] : [])] as Array<
    [string, bigint, bigint]
  >) {
    const b = await chain.buildSponsoredTrc20(params(to, raw), alsoHeld);
    if (!b.ok) return { ok: false, message: `The gas-less send could not be prepared, and nothing was signed: ${b.error.message}` };
    const r = builtSchema.safeParse(b.value.raw);
    if (!r.success || r.data.owner !== input.from || r.data.contract !== input.token || r.data.to !== to.trim() || BigInt(r.data.amount) !== raw) {
      return {
        ok: false,
        message: `The transfer this wallet built does not move ${formatRawAmount(raw, input.decimals)} ${input.symbol} to ${to.trim()} from this wallet, so nothing was signed.`,
      };
    }
    built.push(b.value);
    read.push({
      contract: r.data.contract,
      to: r.data.to,
      amount: BigInt(r.data.amount),
      feeLimit: BigInt(r.data.feeLimit),
      expiration: Number(r.data.expiration),
    });
  }
  return { ok: true, built, read };
}

/**
 * The native confirmation's lines: the network, amounts, fee, and each call
 * with its fee limit, read from the transfers as they are signed.
 */
export function tronSponsoredSummary(input: TronSponsoredInput, quote: TronSponsoredQuote, transfers: readonly TronBuiltTransfer[]): string[] {
  const moved = (t: TronBuiltTransfer) => `${formatRawAmount(t.amount, input.decimals)} ${input.symbol}`;
  const call = (t: TronBuiltTransfer) => `Call ${t.contract}: transfer(${t.to}, ${moved(t)}), fee limit ${formatRawAmount(t.feeLimit, 6)} TRX`;
  const [transfer, feeTransfer] = transfers as [TronBuiltTransfer, TronBuiltTransfer | undefined];
  return [
    `Wallet: ${activeWalletLabel()}`,
    `Gas-less send of ${moved(transfer)} on ${networkName('tron')} to ${transfer.to}`,
    feeTransfer ? `Sponsor fee: ${moved(feeTransfer)}, paid to the sponsor ${feeTransfer.to}` : 'Sponsor fee: none',
    `Energy and bandwidth lent by the sponsor ${quote.sponsor}`,
    call(transfer),
    ...(feeTransfer ? [call(feeTransfer)] : []),
    quote.burnText,
    ...(feeTransfer ? ['The fee transfer is handed to the sponsor only once the transfer is on chain'] : []),
  ];
}

/**
 * Builds the transfer (and the fee's transfer), signs them under one
 * "sponsored" permit, hands the transfer to the sponsor, and the fee's
 * transfer only once the transfer is on chain and paid for by the sponsor.
 */
export async function sendSponsoredTronQuote(input: TronSponsoredInput, quote: TronSponsoredQuote, deps: TronSendDeps): Promise<SponsorOutcome> {
  if (!pinnedSponsor('tron', quote.sponsor, deps.policy) || quote.fee > sponsorFeeLimit(input.amountRaw, input.decimals, deps.policy)) {
    return { kind: 'refused', message: STALE_QUOTE_MESSAGE };
  }
  const b = await buildTransfers(input, quote.sponsor, quote.fee, deps.chain);
  if (!b.ok) return { kind: 'not_sent', message: b.message };
  const burn = b.read.reduce((t, r) => t + r.feeLimit, 0n);
  if (burn > quote.burnLimitSun) {
    return {
      kind: 'refused',
      message: `The fee limits of these transfers rose since the fee was shown (now up to ${formatRawAmount(burn, 6)} TRX), so nothing was signed. Ask for the sponsor's fee again.`,
    };
  }
  const ask: SigningPermitAsk = {
    kind: 'sponsored',
    network: 'tron',
    signatures: sponsoredSignatureCount({ networkId: 'tron', tokenAddress: input.token, feeText: formatRawAmount(quote.fee, input.decimals) }),
    summary: tronSponsoredSummary(input, quote, b.read),
  };
  const permitted = await deps.withPermit(ask, async () => {
    const out: SignedTransaction[] = [];
    for (const t of b.built) {
      const s = await deps.chain.signTransaction(t, deps.signer, 0);
      if (!s.ok) throw new Error(s.error.message);
      out.push(s.value);
    }
    return out;
  });
  if (!permitted.ok) return { kind: 'refused', message: permitRefusalMessage(permitted.error) };
  const [transfer, feeTransfer] = permitted.value as [SignedTransaction, SignedTransaction | undefined];
  const own = (transfer.txHash ?? '').toLowerCase();
  const handed = await submitToSponsor(deps.fetch, { quoteId: quote.quoteId, network: 'tron', transactions: [hexOf(transfer)] }, sentSchema);
  if (handed.verdict === 'refused') {
    return {
      kind: 'unknown',
      message: sponsorRefusedText(
        handed.status,
        `The transfer you signed stays usable until ${lapseClock(b.read[0]!.expiration)}; the fee's transfer was not handed over.`,
      ),
    };
  }
  // A sent answer counts only when it names this wallet's own transfer.
  if (handed.verdict === 'unknown' || handed.answer.txHash.replace(/^0x/, '').toLowerCase() !== own)
    return { kind: 'unknown', message: TRON_SPONSOR_UNKNOWN_MESSAGE };
  const explorerUrl = sponsoredExplorerUrl('tron', own);
  if (!feeTransfer) return { kind: 'sent', txHash: own, explorerUrl };

  // The fee's transfer leaves this wallet only now, and only for a transfer the chain ran on the sponsor's energy.
  const settled = await deps.chain.settledTransaction(own);
  if (!settled) return { kind: 'unknown', message: TRON_TRANSFER_NOT_SEEN };
  if (!settled.success) {
    return {
      kind: 'not_sent',
      message: `The transfer failed on the TRON network (${settled.result}), so nothing was sent, and the sponsor's fee was not handed over. TRON burnt ${formatRawAmount(settled.burntSun, 6)} TRX of this wallet's TRX for it.`,
    };
  }
  if (settled.burntSun > 0n) {
    console.warn(
      `[sponsor] TRON burnt ${formatRawAmount(settled.burntSun, 6)} TRX of this wallet for a sponsored transfer; the sponsor's fee is not handed over`,
    );
    return { kind: 'sent', txHash: own, explorerUrl };
  }
  try {
    await postToSponsor(deps.fetch, '/fee', { quoteId: quote.quoteId, network: 'tron', transfer: own, transaction: hexOf(feeTransfer) });
  } catch (e) {
    // The transfer is on chain; a fee that did not reach the sponsor lapses unsent.
    console.warn('[sponsor] the TRON fee transfer did not reach the sponsor:', e instanceof Error ? e.message : String(e));
  }
  return { kind: 'sent', txHash: own, explorerUrl };
}

export const TRON_TRANSFER_NOT_SEEN =
  "The gas-less send was handed to the sponsor, but the transfer is not on the TRON network yet, so the sponsor's fee was not handed over. It may still arrive: check your balance and Activity before sending again — a new send could pay twice.";

const hexOf = (t: SignedTransaction) =>
  typeof t.serialized === 'string' ? t.serialized : Array.from(t.serialized, (x) => x.toString(16).padStart(2, '0')).join('');
