import { z } from '../core/zod';
import type { ChainSigner, SignedTransaction, UnsignedTransaction } from '../core/chains/chainAdapter';
import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import { evmChainId, getExplorerTxUrl, networkName } from '../chains/registry';
import { proxyFetch } from '../relay/relayClient';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { pinnedSponsor, sponsorFeeLimit, type SponsorPolicy } from './sponsorPolicy';
import { sponsoredSignatureCount } from './signatureCounts';

/*
 * Gas-less sends of EVM tokens without permit signatures. The wallet approves
 * the sponsor contract pinned in the build for exactly the amount and the
 * fee, and signs a transfer order naming the recipient, the amount, the fee
 * and a deadline 5 minutes ahead, which the sponsor contract checks before it
 * moves the tokens. The approvals are transactions of this wallet, so the
 * sponsor first sends the network fee they need. Under one "sponsored"
 * permit the wallet signs, in order: a reset of an earlier allowance to zero
 * (only when one is left that is too small, as some tokens refuse to change a
 * non-zero allowance), the approval, and the order; the permit asks for the
 * road's six signatures and these use at most three of them. Spender and fee
 * were checked against the build's pin and bound when the fee was quoted, and
 * are checked again here.
 */

export const SPONSOR_ORDER_TTL_S = 5 * 60;

/** The typed-data fields of the order the sponsor contract executes. */
export const SPONSORED_TRANSFER_TYPES = {
  SponsoredTransfer: [
    { name: 'token', type: 'address' },
    { name: 'from', type: 'address' },
    { name: 'to', type: 'address' },
    { name: 'amount', type: 'uint256' },
    { name: 'fee', type: 'uint256' },
    { name: 'deadline', type: 'uint256' },
  ],
};
export const SPONSOR_DOMAIN_NAME = 'Qarn Sponsor';

export interface ApprovalInput {
  networkId: string;
  token: string;
  symbol: string;
  decimals: number;
  from: string;
  to: string;
  amountRaw: bigint;
  amount: string;
}

export interface ApprovalQuote {
  quoteId: string;
  spender: string;
  fee: bigint;
  value: bigint;
  feeText: string;
  totalText: string;
}

/** What the approval road needs of the network's EVM adapter. */
export interface ApprovalChain {
  getErc20Allowance(token: string, owner: string, spender: string): Promise<bigint>;
  buildApproveTransaction(call: { from: string; tokenAddress: string; spender: string; amount: bigint }): Promise<Result<UnsignedTransaction, WalletError>>;
  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>>;
  broadcastTransaction(tx: SignedTransaction): Promise<Result<{ txHash: string }, WalletError>>;
  waitForConfirmation(txHash: string, o?: { timeoutMs?: number; intervalMs?: number }): Promise<boolean>;
}

export interface ApprovalDeps {
  chain: ApprovalChain;
  signer: ChainSigner;
  withPermit: <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;
  fetch: typeof proxyFetch;
  policy: SponsorPolicy;
  now: () => number;
}

export type ApprovalOutcome =
  | { kind: 'sent'; txHash: string; explorerUrl: string }
  | { kind: 'refused'; message: string }
  | { kind: 'not_sent'; message: string }
  | { kind: 'unknown'; message: string };

const fundedSchema = z.object({ txHash: z.string().regex(/^0x[0-9a-fA-F]{64}$/) });
const sentSchema = z.object({ txHash: z.string().regex(/^0x[0-9a-fA-F]{64}$/) });

export const APPROVAL_UNKNOWN_MESSAGE =
  'The gas-less send was handed to the sponsor, but no answer came back. It may have been sent: check your balance and Activity before sending again — a new send could pay twice.';

function post(f: typeof proxyFetch, path: string, body: unknown): Promise<Response> {
  return f('sponsor', path, { method: 'POST', body: JSON.stringify(body), headers: { 'content-type': 'application/json' }, movesMoney: true });
}

/** The calls the person confirms, decoded: the approvals and the transfer the sponsor contract makes. */
export function approvalSummary(input: ApprovalInput, quote: ApprovalQuote): string[] {
  const amount = `${input.amount} ${input.symbol}`;
  return [
    `Wallet: ${activeWalletLabel()}`,
    `Gas-less send of ${amount} on ${networkName(input.networkId)} to ${input.to}`,
    `Sponsor fee: ${quote.feeText}`,
    `The sponsor first sends this wallet the ${networkName(input.networkId)} network fee of the approvals`,
    `Call ${input.token}: approve(${quote.spender}, 0), only if a smaller allowance is left`,
    `Call ${input.token}: approve(${quote.spender}, ${quote.totalText})`,
    // One call a line, so that no line outgrows what the native dialog shows whole.
    `Order (${SPONSOR_ORDER_TTL_S / 60} min): ${quote.spender}.transferFrom(you, ${input.to}, ${amount})`,
    `Order (${SPONSOR_ORDER_TTL_S / 60} min): ${quote.spender}.transferFrom(you, sponsor, ${quote.feeText})`,
  ];
}

/** The EIP-712 digest of a transfer order for the sponsor contract `spender`. */
export async function orderDigest(o: { chainId: number; spender: string; token: string; from: string; to: string; amount: bigint; fee: bigint; deadline: bigint }): Promise<string> {
  const { TypedDataEncoder } = await import('ethers');
  return TypedDataEncoder.hash(
    { name: SPONSOR_DOMAIN_NAME, version: '1', chainId: o.chainId, verifyingContract: o.spender },
    SPONSORED_TRANSFER_TYPES,
    { token: o.token, from: o.from, to: o.to, amount: o.amount, fee: o.fee, deadline: o.deadline },
  );
}

class StepError extends Error {
  constructor(
    message: string,
    readonly outcome: 'not_sent' | 'unknown',
  ) {
    super(message);
  }
}

/**
 * Runs the approval road for a checked quote: the sponsor's network fee, the
 * approvals, the signed order, and the hand-over to the sponsor.
 */
export async function sendSponsoredApproval(input: ApprovalInput, quote: ApprovalQuote, deps: ApprovalDeps): Promise<ApprovalOutcome> {
  if (!pinnedSponsor(input.networkId, quote.spender, deps.policy) || quote.fee > sponsorFeeLimit(input.amountRaw, input.decimals, deps.policy)) {
    return { kind: 'refused', message: "This gas-less quote no longer fits this build's sponsor rules. Nothing was signed." };
  }
  const { getBytes, hexlify, Signature, recoverAddress } = await import('ethers');
  const { spender, value } = quote;
  const chainId = evmChainId(input.networkId);
  const deadline = BigInt(Math.floor(deps.now() / 1000) + SPONSOR_ORDER_TTL_S);
  const ask: SigningPermitAsk = {
    kind: 'sponsored',
    network: input.networkId,
    signatures: sponsoredSignatureCount({ networkId: input.networkId, tokenAddress: input.token, needsApproval: true }),
    summary: approvalSummary(input, quote),
  };
  let approved = false;
  const permitted = await deps.withPermit(ask, async () => {
    const allowance = await deps.chain.getErc20Allowance(input.token, input.from, spender);
    if (allowance < value) {
      await fund(input, quote, allowance > 0n ? 2 : 1, deps);
      if (allowance > 0n) await approve(input, spender, 0n, deps);
      await approve(input, spender, value, deps);
      approved = true;
    }
    const digest = await orderDigest({ chainId, spender, token: input.token, from: input.from, to: input.to, amount: input.amountRaw, fee: quote.fee, deadline });
    const sig = await deps.signer.signDigest(input.networkId, 0, getBytes(digest));
    if (sig.scheme !== 'secp256k1_recoverable' || sig.bytes.length !== 65) throw new Error(`the signer answered a ${sig.scheme} signature of ${sig.bytes.length} bytes`);
    const v = sig.bytes[64]!;
    const signature = Signature.from({ r: hexlify(sig.bytes.slice(0, 32)), s: hexlify(sig.bytes.slice(32, 64)), yParity: (v >= 27 ? v - 27 : v) as 0 | 1 });
    if (recoverAddress(digest, signature).toLowerCase() !== input.from.toLowerCase()) throw new Error('the order signature does not belong to the sending address');
    return signature.serialized;
  }).catch((e: unknown) => e);
  const leftAllowance = `The sponsor contract ${spender} may still move up to ${quote.totalText} from this wallet until you lower its allowance.`;
  if (permitted instanceof StepError) return { kind: permitted.outcome, message: approved || permitted.outcome === 'unknown' ? `${permitted.message} ${leftAllowance}` : permitted.message };
  if (permitted instanceof Error) return { kind: 'not_sent', message: `The gas-less send stopped before the transfer order was handed over: ${permitted.message}${approved ? ` ${leftAllowance}` : ''}` };
  const result = permitted as Result<string, PermitRefusal>;
  if (!result.ok) return { kind: 'refused', message: permitRefusalMessage(result.error) };

  let r: Response;
  try {
    r = await post(deps.fetch, '/send', {
      quoteId: quote.quoteId,
      network: input.networkId,
      token: input.token,
      from: input.from,
      to: input.to,
      amount: input.amountRaw.toString(),
      fee: quote.fee.toString(),
      deadline: deadline.toString(),
      spender,
      approval: true,
      signature: result.value,
    });
  } catch {
    return { kind: 'unknown', message: APPROVAL_UNKNOWN_MESSAGE };
  }
  if (r.status >= 400 && r.status < 500 && r.status !== 408) {
    return { kind: 'not_sent', message: `The sponsor refused the send (HTTP ${r.status}), so nothing was sent. ${leftAllowance}` };
  }
  let body: unknown = null;
  try {
    body = await r.json();
  } catch {
    body = null;
  }
  const sent = sentSchema.safeParse(body);
  if (!r.ok || !sent.success) return { kind: 'unknown', message: APPROVAL_UNKNOWN_MESSAGE };
  let explorerUrl = '';
  try {
    explorerUrl = getExplorerTxUrl(input.networkId, sent.data.txHash);
  } catch {
    explorerUrl = '';
  }
  return { kind: 'sent', txHash: sent.data.txHash, explorerUrl };
}

/** Asks the sponsor for the network fee of the approvals and waits until it has arrived. */
async function fund(i: ApprovalInput, q: ApprovalQuote, approvals: number, d: ApprovalDeps): Promise<string> {
  let answer: Response;
  try {
    answer = await post(d.fetch, '/fund', { quoteId: q.quoteId, network: i.networkId, from: i.from, approvals });
  } catch (e) {
    throw new StepError(`The sponsor could not be reached for the approval's network fee, so nothing was sent: ${e instanceof Error ? e.message : String(e)}`, 'not_sent');
  }
  const parsed = fundedSchema.safeParse(answer.ok ? await answer.json().catch(() => null) : null);
  if (!parsed.success) throw new StepError(`The sponsor did not send the network fee for the approval (HTTP ${answer.status}), so nothing was sent.`, 'not_sent');
  if (!(await d.chain.waitForConfirmation(parsed.data.txHash))) {
    throw new StepError("The sponsor's network fee for the approval did not arrive, so nothing was sent.", 'not_sent');
  }
  return parsed.data.txHash;
}

async function approve(input: ApprovalInput, spender: string, amount: bigint, deps: ApprovalDeps): Promise<void> {
  const what = amount === 0n ? 'The reset of the earlier allowance' : 'The approval';
  const built = await deps.chain.buildApproveTransaction({ from: input.from, tokenAddress: input.token, spender, amount });
  if (!built.ok) throw new StepError(`${what} could not be built: ${built.error.message}`, 'not_sent');
  const signed = await deps.chain.signTransaction(built.value, deps.signer, 0);
  if (!signed.ok) throw new StepError(`${what} could not be signed: ${signed.error.message}`, 'not_sent');
  const sent = await deps.chain.broadcastTransaction(signed.value);
  if (!sent.ok) throw new StepError(`${what} was not accepted by the network: ${sent.error.message}`, 'unknown');
  if (!(await deps.chain.waitForConfirmation(sent.value.txHash))) throw new StepError(`${what} did not confirm in time, so the transfer was not handed to the sponsor.`, 'unknown');
}

