import { z } from '../core/zod';
import type { ChainSigner } from '../chains/chainAdapter';
import { evmChainId, isEvmNetwork, networkName } from '../chains/registry';
import { isProxyAvailable, proxyFetch } from '../relay/relayClient';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { Result } from '../core/errors/result';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { GASLESS_NO_RELAY_TEXT, relayNotice } from '../relay/connectivityNotices';
import { sponsorTokenFor } from './tokenHasPermit';
import { pinnedSponsor, sponsorFeeLimit, sponsorFeeLimitText, sponsorOffReason, sponsorPolicy, type SponsorPolicy } from './sponsorPolicy';
import { formatRawAmount } from '../core/amount/amounts';
import { sponsoredSignatureCount } from './signatureCounts';
import { quoteSponsoredSolana, sendSponsoredSolanaQuote, type SolanaSponsoredQuote } from './sponsoredSolana';
import { getAccountInfo, type AccountInfo } from '../chains/solana/rpc';
import { orderDigest, orderLines, orderNonce, sendSponsoredApproval, signTypedDigest, type ApprovalChain } from './sponsoredApproval';
import { quoteSponsoredTron, sendSponsoredTronQuote, type TronSponsorChain, type TronSponsoredQuote } from './sponsoredTron';
import {
  askSponsorQuote,
  lapseClock,
  SPONSOR_UNKNOWN_MESSAGE,
  sponsoredExplorerUrl,
  sponsorRefusedText,
  STALE_QUOTE_MESSAGE,
  submitToSponsor,
  type SponsorOutcome,
  type SponsorQuoteOutcome,
} from './sponsorClient';

export { SPONSOR_UNKNOWN_MESSAGE };

/*
 * Gas-less sends. Solana's road is in sponsoredSolana.ts (the sponsor pays as
 * the fee payer), TRON's in sponsoredTron.ts (the sponsor lends energy), the
 * EVM approval road in sponsoredApproval.ts; this file routes to them and
 * holds the EVM permit road.
 *
 * Gas-less token sends on the EVM networks: the wallet signs an EIP-2612
 * permit that lets the sponsor's contract move the amount and the sponsor's
 * fee, and the relay's sponsor service submits the transfer and pays the gas.
 * The permit cannot name the recipient, so the wallet also signs the same
 * EIP-712 transfer order as the approval road (recipient, amount, fee, nonce,
 * deadline), and the sponsor contract moves the tokens only as that order
 * says: whoever calls it cannot choose another recipient. Nothing the relay
 * alone says is trusted: the spender must be a contract pinned in the build
 * for that network, and the fee must stay within the build's bound. The send runs in
 * two steps so the fee is on screen before the PIN: `quoteSponsored` asks
 * and checks the fee, `sendSponsoredQuote` signs and hands over. The permit
 * lapses after a few minutes; a request to the sponsor that may have arrived
 * is never reported as not sent.
 */

export const SPONSOR_PERMIT_TTL_S = 5 * 60;
const PERMIT_TYPEHASH_TEXT = 'Permit(address owner,address spender,uint256 value,uint256 nonce,uint256 deadline)';
const NONCES_SELECTOR = '0x7ecebe00';
const DOMAIN_SEPARATOR_SELECTOR = '0x3644e515';

const quoteSchema = z.object({ quoteId: z.string().min(1).max(200), fee: z.string().regex(/^\d{1,78}$/) });
const sentSchema = z.object({ txHash: z.string().regex(/^0x[0-9a-fA-F]{64}$/) });

export interface SponsoredInput {
  networkId: string;
  token: string;
  symbol: string;
  decimals: number;
  from: string;
  to: string;
  amountRaw: bigint;
  amount: string;
}

export interface SponsoredDeps {
  /** One eth_call on the network (EVM). */
  call(to: string, data: string): Promise<string>;
  /** Solana: the account at an address, null when it does not exist (the network's providers by default). */
  accountInfo?: (address: string) => Promise<AccountInfo | null>;
  /** EVM tokens without permit: the network's adapter, for the allowance and the approvals. */
  evm?: () => Promise<ApprovalChain>;
  /** TRON: the adapter that builds and signs the sponsored transfers. */
  tron?: () => Promise<TronSponsorChain>;
  signer: ChainSigner;
  withPermit: <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;
  now?: () => number;
  /** Random bytes for the transfer order's nonce (crypto.getRandomValues by default). */
  random?: (n: number) => Uint8Array;
  fetch?: typeof proxyFetch;
  policy?: SponsorPolicy;
}

/** A checked quote: the pinned spender, the fee within the bound, the permit's value. */
export interface EvmSponsoredQuote {
  chain: 'evm';
  /** "permit": an EIP-2612 permit; "approval": approvals of the sponsor contract and a signed transfer order. */
  road: 'permit' | 'approval';
  quoteId: string;
  spender: string;
  fee: bigint;
  /** Amount plus fee: what the permit lets the spender move. */
  value: bigint;
  feeText: string;
  totalText: string;
}

export type SponsoredQuote = EvmSponsoredQuote | SolanaSponsoredQuote | TronSponsoredQuote;

export type SponsoredQuoteOutcome = SponsorQuoteOutcome<SponsoredQuote>;

export type SponsoredOutcome = SponsorOutcome;

function word(hexOrBig: string | bigint): string {
  const v = typeof hexOrBig === 'bigint' ? hexOrBig.toString(16) : hexOrBig.replace(/^0x/, '').toLowerCase();
  return v.padStart(64, '0');
}

/** The EIP-712 digest of an EIP-2612 permit. */
export async function permitDigest(p: {
  domainSeparator: string;
  owner: string;
  spender: string;
  value: bigint;
  nonce: bigint;
  deadline: bigint;
}): Promise<string> {
  const { keccak256, toUtf8Bytes } = await import('ethers');
  const typeHash = keccak256(toUtf8Bytes(PERMIT_TYPEHASH_TEXT));
  const structHash = keccak256(`0x${word(typeHash)}${word(p.owner)}${word(p.spender)}${word(p.value)}${word(p.nonce)}${word(p.deadline)}`);
  return keccak256(`0x1901${word(p.domainSeparator)}${word(structHash)}`);
}

/** What the person is told when the sponsor did not send a permit that was signed. */
export function permitStillUsableNotice(deadlineS: bigint, value: bigint, decimals: number, symbol: string, spender: string): string {
  return `The permit you signed stays usable until ${lapseClock(Number(deadlineS) * 1000)}: until then the sponsor contract ${spender} can still move up to ${formatRawAmount(value, decimals)} ${symbol} from this wallet.`;
}

/**
 * Asks the sponsor for its fee and checks what it may not decide alone: the
 * spender of the relay's token list must be pinned for the network, and the
 * fee must be within the bound. Nothing is signed here.
 */
export async function quoteSponsored(
  input: SponsoredInput,
  deps: Pick<SponsoredDeps, 'fetch' | 'policy' | 'accountInfo' | 'tron'>,
): Promise<SponsoredQuoteOutcome> {
  const f = deps.fetch ?? proxyFetch;
  const policy = deps.policy ?? sponsorPolicy();
  if (!isEvmNetwork(input.networkId) && input.networkId !== 'solana' && input.networkId !== 'tron') {
    return { kind: 'refused', message: 'Gas-less sends work on Solana, for TRON tokens and for tokens on the EVM networks.' };
  }
  const off = sponsorOffReason(input.networkId, policy);
  if (off) return { kind: 'refused', message: off };
  if (!deps.fetch && !isProxyAvailable()) return { kind: 'refused', message: relayNotice('gasless') ?? GASLESS_NO_RELAY_TEXT };
  if (input.amountRaw <= 0n) return { kind: 'refused', message: 'A gas-less send needs an amount above zero.' };
  if (input.networkId === 'solana') {
    return quoteSponsoredSolana(input, { fetch: f, policy, accountInfo: deps.accountInfo ?? ((a) => getAccountInfo(a)) });
  }
  if (input.networkId === 'tron') return quoteSponsoredTron(input, { fetch: f, policy, chain: deps.tron });
  const listed = sponsorTokenFor(input.networkId, input.token);
  const { getAddress } = await import('ethers');
  let named: string;
  try {
    named = getAddress(listed?.spender ?? '');
  } catch {
    return { kind: 'refused', message: `The sponsor does not pay the network fee for ${input.symbol}.` };
  }
  const pinned = pinnedSponsor(input.networkId, named, policy);
  if (!pinned) {
    return {
      kind: 'refused',
      message: `The sponsor named a contract this build does not trust to spend your ${input.symbol} (${named}), so nothing was signed.`,
    };
  }
  const spender = getAddress(pinned);

  const asked = await askSponsorQuote(
    f,
    { network: input.networkId, token: input.token, from: input.from, to: input.to, amountRaw: input.amountRaw },
    quoteSchema,
  );
  if (!asked.ok) return asked.outcome;
  const answer = asked.answer;
  const fee = BigInt(answer.fee);
  const feeText = `${formatRawAmount(fee, input.decimals)} ${input.symbol}`;
  if (fee > sponsorFeeLimit(input.amountRaw, input.decimals, policy)) {
    return {
      kind: 'refused',
      message: `The sponsor asks a fee of ${feeText}, more than this wallet allows for a gas-less send (${sponsorFeeLimitText(input.symbol, policy)}). Nothing was signed.`,
    };
  }
  const value = input.amountRaw + fee;
  return {
    kind: 'quoted',
    quote: {
      chain: 'evm',
      road: listed?.approval === true ? 'approval' : 'permit',
      quoteId: answer.quoteId,
      spender,
      fee,
      value,
      feeText,
      totalText: `${formatRawAmount(value, input.decimals)} ${input.symbol}`,
    },
  };
}

/** Quote and send in one go (the page splits the two to show the fee before the PIN). */
export async function sendSponsored(input: SponsoredInput, deps: SponsoredDeps): Promise<SponsoredOutcome> {
  const q = await quoteSponsored(input, deps);
  if (q.kind !== 'quoted') return q;
  return sendSponsoredQuote(input, q.quote, deps);
}

/**
 * Signs the permit for a checked quote under a native "sponsored" permit
 * whose summary names the fee on its own line, and hands it to the sponsor.
 */
export async function sendSponsoredQuote(input: SponsoredInput, quote: SponsoredQuote, deps: SponsoredDeps): Promise<SponsoredOutcome> {
  const f = deps.fetch ?? proxyFetch;
  const now = deps.now ?? Date.now;
  const policy = deps.policy ?? sponsorPolicy();
  if (quote.chain === 'solana') return sendSponsoredSolanaQuote(input, quote, { fetch: f, policy, signer: deps.signer, withPermit: deps.withPermit });
  if (quote.chain === 'tron') {
    if (!deps.tron) return { kind: 'refused', message: 'This page cannot build TRON transfers. Nothing was signed.' };
    return sendSponsoredTronQuote(input, quote, { chain: await deps.tron(), signer: deps.signer, withPermit: deps.withPermit, fetch: f, policy });
  }
  if (quote.road === 'approval') {
    if (!deps.evm) return { kind: 'refused', message: 'This gas-less send needs an approval, which this page cannot make. Nothing was signed.' };
    return sendSponsoredApproval(input, quote, {
      chain: await deps.evm(),
      signer: deps.signer,
      withPermit: deps.withPermit,
      fetch: f,
      policy,
      now,
      random: deps.random,
    });
  }
  // The quote was checked when it was asked; the pin is checked again in case the page kept it long.
  if (!pinnedSponsor(input.networkId, quote.spender, policy) || quote.fee > sponsorFeeLimit(input.amountRaw, input.decimals, policy)) {
    return { kind: 'refused', message: STALE_QUOTE_MESSAGE };
  }
  const { spender, fee, value } = quote;
  const deadline = BigInt(Math.floor(now() / 1000) + SPONSOR_PERMIT_TTL_S);
  const nonce = orderNonce(deps.random);
  const [nonceHex, domainSeparator] = await Promise.all([
    deps.call(input.token, `${NONCES_SELECTOR}${word(input.from)}`),
    deps.call(input.token, DOMAIN_SEPARATOR_SELECTOR),
  ]);
  if (!/^0x[0-9a-fA-F]{64}$/.test(nonceHex) || !/^0x[0-9a-fA-F]{64}$/.test(domainSeparator)) {
    return { kind: 'refused', message: `${input.symbol} did not answer its permit nonce, so nothing was signed.` };
  }
  const digest = await permitDigest({ domainSeparator, owner: input.from, spender, value, nonce: BigInt(nonceHex), deadline });
  const order = await orderDigest({
    chainId: evmChainId(input.networkId),
    spender,
    token: input.token,
    from: input.from,
    to: input.to,
    amount: input.amountRaw,
    fee,
    nonce,
    deadline,
  });
  const summary = [
    `Wallet: ${activeWalletLabel()}`,
    `Gas-less send of ${formatRawAmount(input.amountRaw, input.decimals)} ${input.symbol} on ${networkName(input.networkId)} to ${input.to}`,
    `Sponsor fee: ${quote.feeText}`,
    `Permit: ${spender} may move up to ${quote.totalText} for ${SPONSOR_PERMIT_TTL_S / 60} min, only as the order says`,
    ...orderLines(input, quote),
  ];
  const permitted = await deps.withPermit(
    { kind: 'sponsored', network: input.networkId, signatures: sponsoredSignatureCount({ networkId: input.networkId, tokenAddress: input.token }), summary },
    async () => ({
      permit: await signTypedDigest(deps.signer, input.networkId, digest, input.from, 'permit'),
      order: await signTypedDigest(deps.signer, input.networkId, order, input.from, 'order'),
    }),
  );
  if (!permitted.ok) return { kind: 'refused', message: permitRefusalMessage(permitted.error) };

  const handed = await submitToSponsor(
    f,
    {
      quoteId: quote.quoteId,
      network: input.networkId,
      token: input.token,
      from: input.from,
      to: input.to,
      amount: input.amountRaw.toString(),
      fee: fee.toString(),
      nonce: nonce.toString(),
      deadline: deadline.toString(),
      spender,
      permitSignature: permitted.value.permit,
      signature: permitted.value.order,
    },
    sentSchema,
  );
  if (handed.verdict === 'refused') {
    return {
      kind: 'unknown',
      message: sponsorRefusedText(handed.status, permitStillUsableNotice(deadline, value, input.decimals, input.symbol, spender)),
    };
  }
  if (handed.verdict === 'unknown') return { kind: 'unknown', message: SPONSOR_UNKNOWN_MESSAGE };
  return { kind: 'sent', txHash: handed.answer.txHash, explorerUrl: sponsoredExplorerUrl(input.networkId, handed.answer.txHash) };
}
