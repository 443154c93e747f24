import { z } from '../core/zod';
import type { ChainSigner, SignedTransaction, UnsignedTransaction } from '../chains/chainAdapter';
import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import { evmChainId, getNetworkById, networkName } from '../chains/registry';
import { formatRawAmount } from '../core/amount/amounts';
import { proxyFetch } from '../relay/relayClient';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { pinnedSponsor, sponsorFeeLimit, type SponsorPolicy } from './sponsorPolicy';
import { sponsoredSignatureCount } from './signatureCounts';
import {
  lapseClock,
  postToSponsor,
  SPONSOR_UNKNOWN_MESSAGE,
  sponsoredExplorerUrl,
  sponsorRefusedText,
  STALE_QUOTE_MESSAGE,
  submitToSponsor,
  type SponsorOutcome,
} from './sponsorClient';

/*
 * Gas-less sends of EVM tokens without permit signatures. The wallet approves
 * the sponsor contract pinned in the build for exactly the amount and the
 * fee, and signs a transfer order naming the recipient, the amount, the fee
 * and a deadline 5 minutes ahead, which the sponsor contract checks before it
 * moves the tokens. The approvals are transactions of this wallet, so the
 * sponsor first sends the network fee each needs; that funding counts only
 * when the node shows it as a transfer to this wallet of at least the fee of
 * the approval as built (which is signed only after). Under one "sponsored"
 * permit the wallet signs, in order: a reset of an earlier allowance to zero
 * (only when one is left that is too small, as some tokens refuse to change a
 * non-zero allowance), the approval, and the order; the permit asks for the
 * road's six signatures and these use at most three of them. Spender and fee
 * were checked against the build's pin and bound when the fee was quoted, and
 * are checked again here.
 */

export const SPONSOR_ORDER_TTL_S = 5 * 60;

/**
 * The typed-data fields of the order the sponsor contract executes, on both
 * EVM roads. `nonce` is 32 random bytes; the contract takes each nonce of an
 * owner once, so an order cannot be replayed while its allowance lasts.
 */
export const SPONSORED_TRANSFER_TYPES = {
  SponsoredTransfer: [
    { name: 'token', type: 'address' },
    { name: 'from', type: 'address' },
    { name: 'to', type: 'address' },
    { name: 'amount', type: 'uint256' },
    { name: 'fee', type: 'uint256' },
    { name: 'nonce', type: 'uint256' },
    { name: 'deadline', type: 'uint256' },
  ],
};

/** A fresh order nonce: 32 bytes of `random` read as a number. */
export function orderNonce(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): bigint {
  const bytes = random(32);
  if (bytes.length !== 32) throw new Error('the random source gave no 32 bytes');
  return BigInt(`0x${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`);
}

/**
 * Signs an EIP-712 digest with the account's key, and checks that the
 * signature recovers to `from`; answers it as 65 bytes of hex (r ‖ s ‖ v).
 */
export async function signTypedDigest(signer: ChainSigner, networkId: string, digest: string, from: string, what: string): Promise<string> {
  const { getBytes, hexlify, Signature, recoverAddress } = await import('ethers');
  const sig = await signer.signDigest(networkId, 0, getBytes(digest));
  if (sig.scheme !== 'secp256k1_recoverable' || sig.bytes.length !== 65)
    throw new Error(`the signer answered a ${sig.scheme} signature of ${sig.bytes.length} bytes`);
  const v = sig.bytes[64]!;
  const signature = Signature.from({ r: hexlify(sig.bytes.slice(0, 32)), s: hexlify(sig.bytes.slice(32, 64)), yParity: (v >= 27 ? v - 27 : v) as 0 | 1 });
  if (recoverAddress(digest, signature).toLowerCase() !== from.toLowerCase()) throw new Error(`the ${what} signature does not belong to the sending address`);
  return signature.serialized;
}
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
  /** One JSON-RPC call on the network's node (the funding transaction is read with it). */
  rpc(method: string, params: unknown[]): Promise<unknown>;
  waitForConfirmation(txHash: string, o?: { timeoutMs?: number; intervalMs?: number }): Promise<boolean>;
}

export interface ApprovalDeps {
  chain: ApprovalChain;
  signer: ChainSigner;
  withPermit: <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;
  fetch: typeof proxyFetch;
  policy: SponsorPolicy;
  now: () => number;
  /** Random bytes for the order's nonce (crypto.getRandomValues by default). */
  random?: (n: number) => Uint8Array;
}

export type ApprovalOutcome = SponsorOutcome;

const fundedSchema = z.object({ txHash: z.string().regex(/^0x[0-9a-fA-F]{64}$/) });
const sentSchema = z.object({ txHash: z.string().regex(/^0x[0-9a-fA-F]{64}$/) });

export const APPROVAL_UNKNOWN_MESSAGE = SPONSOR_UNKNOWN_MESSAGE;

/** The calls the person confirms, decoded: the approvals and the transfer the sponsor contract makes. */
export function approvalSummary(input: ApprovalInput, quote: ApprovalQuote): string[] {
  const amount = `${formatRawAmount(input.amountRaw, input.decimals)} ${input.symbol}`;
  return [
    `Wallet: ${activeWalletLabel()}`,
    `Gas-less send of ${amount} on ${networkName(input.networkId)} to ${input.to}`,
    `Sponsor fee: ${quote.feeText}`,
    `The sponsor first sends this wallet the ${networkName(input.networkId)} network fee of the approvals`,
    `Call ${input.token}: approve(${quote.spender}, 0), only if a smaller allowance is left`,
    `Call ${input.token}: approve(${quote.spender}, ${quote.totalText})`,
    ...orderLines(input, quote),
  ];
}

/** The two calls of the signed order, one a line, so that no line outgrows what the native dialog shows whole. */
export function orderLines(input: ApprovalInput, quote: Pick<ApprovalQuote, 'spender' | 'feeText'>): string[] {
  return [
    `Order (${SPONSOR_ORDER_TTL_S / 60} min): ${quote.spender}.transferFrom(you, ${input.to}, ${formatRawAmount(input.amountRaw, input.decimals)} ${input.symbol})`,
    `Order (${SPONSOR_ORDER_TTL_S / 60} min): ${quote.spender}.transferFrom(you, sponsor, ${quote.feeText})`,
  ];
}

/** The EIP-712 digest of a transfer order for the sponsor contract `spender`. */
export async function orderDigest(o: {
  chainId: number;
  spender: string;
  token: string;
  from: string;
  to: string;
  amount: bigint;
  fee: bigint;
  nonce: bigint;
  deadline: bigint;
}): Promise<string> {
  const { TypedDataEncoder } = await import('ethers');
  return TypedDataEncoder.hash({ name: SPONSOR_DOMAIN_NAME, version: '1', chainId: o.chainId, verifyingContract: o.spender }, SPONSORED_TRANSFER_TYPES, {
    token: o.token,
    from: o.from,
    to: o.to,
    amount: o.amount,
    fee: o.fee,
    nonce: o.nonce,
    deadline: o.deadline,
  });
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
    return { kind: 'refused', message: STALE_QUOTE_MESSAGE };
  }
  const { spender, value } = quote;
  const chainId = evmChainId(input.networkId);
  const deadline = BigInt(Math.floor(deps.now() / 1000) + SPONSOR_ORDER_TTL_S);
  const nonce = orderNonce(deps.random);
  const ask: SigningPermitAsk = {
    kind: 'sponsored',
    network: input.networkId,
    signatures: sponsoredSignatureCount({ networkId: input.networkId, tokenAddress: input.token, needsApproval: true }),
    summary: approvalSummary(input, quote),
  };
  let approved = false;
  const permitted = await deps
    .withPermit(ask, async () => {
      const allowance = await deps.chain.getErc20Allowance(input.token, input.from, spender);
      if (allowance < value) {
        // Each approval is built first, so that its funding can be held to its fee, and signed only once
        // that arrived; the approval after a reset is built after it, as its nonce and gas follow the reset's.
        for (const amount of allowance > 0n ? [0n, value] : [value]) {
          const built = await build(input, spender, amount, deps);
          await fund(input, quote, built, deps);
          await approve(built, deps);
        }
        approved = true;
      }
      const digest = await orderDigest({
        chainId,
        spender,
        token: input.token,
        from: input.from,
        to: input.to,
        amount: input.amountRaw,
        fee: quote.fee,
        nonce,
        deadline,
      });
      return signTypedDigest(deps.signer, input.networkId, digest, input.from, 'order');
    })
    .catch((e: unknown) => e);
  const leftAllowance = `The sponsor contract ${spender} may still move up to ${quote.totalText} from this wallet until you lower its allowance.`;
  if (permitted instanceof StepError)
    return { kind: permitted.outcome, message: approved || permitted.outcome === 'unknown' ? `${permitted.message} ${leftAllowance}` : permitted.message };
  if (permitted instanceof Error)
    return {
      kind: 'not_sent',
      message: `The gas-less send stopped before the transfer order was handed over: ${permitted.message}${approved ? ` ${leftAllowance}` : ''}`,
    };
  const result = permitted as Result<string, PermitRefusal>;
  if (!result.ok) return { kind: 'refused', message: permitRefusalMessage(result.error) };

  const handed = await submitToSponsor(
    deps.fetch,
    {
      quoteId: quote.quoteId,
      network: input.networkId,
      token: input.token,
      from: input.from,
      to: input.to,
      amount: input.amountRaw.toString(),
      fee: quote.fee.toString(),
      nonce: nonce.toString(),
      deadline: deadline.toString(),
      spender,
      approval: true,
      signature: result.value,
    },
    sentSchema,
  );
  if (handed.verdict === 'refused') {
    const usable = `The order you signed stays usable until ${lapseClock(Number(deadline) * 1000)}. ${leftAllowance}`;
    return { kind: 'unknown', message: sponsorRefusedText(handed.status, usable) };
  }
  if (handed.verdict === 'unknown') return { kind: 'unknown', message: APPROVAL_UNKNOWN_MESSAGE };
  return { kind: 'sent', txHash: handed.answer.txHash, explorerUrl: sponsoredExplorerUrl(input.networkId, handed.answer.txHash) };
}

interface BuiltApproval {
  what: string;
  tx: UnsignedTransaction;
}

async function build(input: ApprovalInput, spender: string, amount: bigint, deps: ApprovalDeps): Promise<BuiltApproval> {
  const what = amount === 0n ? 'The reset of the earlier allowance' : 'The approval';
  const built = await deps.chain.buildApproveTransaction({ from: input.from, tokenAddress: input.token, spender, amount });
  if (!built.ok) throw new StepError(`${what} could not be built: ${built.error.message}`, 'not_sent');
  return { what, tx: built.value };
}

const fundingSchema = z
  .object({
    to: z.string().nullable(),
    value: z.string().regex(/^0x[0-9a-fA-F]{1,64}$/),
    blockNumber: z
      .string()
      .regex(/^0x[0-9a-fA-F]{1,16}$/)
      .nullable()
      .optional(),
  })
  .passthrough();

/**
 * Asks the sponsor for the network fee of one approval, and takes its answer
 * only when the node shows that transaction paying this wallet at least the
 * approval's fee as built, confirmed, and sent after it was asked for (an
 * earlier funding, already spent, would leave this wallet paying the fee).
 */
async function fund(i: ApprovalInput, q: ApprovalQuote, approval: BuiltApproval, d: ApprovalDeps): Promise<void> {
  const need = BigInt(approval.tx.estimatedFeeRaw ?? '0');
  const coin = getNetworkById(i.networkId).nativeCurrency;
  const coinText = (wei: bigint) => `${formatRawAmount(wei, coin.decimals)} ${coin.symbol}`;
  let asked: bigint;
  try {
    asked = BigInt(String(await d.chain.rpc('eth_blockNumber', [])));
  } catch (e) {
    throw new StepError(
      `The network could not be read before asking the sponsor for the approval's network fee, so nothing was signed: ${e instanceof Error ? e.message : String(e)}`,
      'not_sent',
    );
  }
  let answer: Response;
  try {
    answer = await postToSponsor(d.fetch, '/fund', { quoteId: q.quoteId, network: i.networkId, from: i.from, approvals: 1, amount: need.toString() });
  } catch (e) {
    throw new StepError(
      `The sponsor could not be reached for the approval's network fee, so nothing was sent: ${e instanceof Error ? e.message : String(e)}`,
      'not_sent',
    );
  }
  const parsed = fundedSchema.safeParse(answer.ok ? await answer.json().catch(() => null) : null);
  if (!parsed.success)
    throw new StepError(`The sponsor did not send the network fee for the approval (HTTP ${answer.status}), so nothing was sent.`, 'not_sent');
  const hash = parsed.data.txHash;
  let read: unknown;
  try {
    read = await d.chain.rpc('eth_getTransactionByHash', [hash]);
  } catch (e) {
    throw new StepError(
      `The sponsor's funding transaction could not be read from the network, so nothing was signed: ${e instanceof Error ? e.message : String(e)}`,
      'not_sent',
    );
  }
  const tx = fundingSchema.safeParse(read);
  if (!tx.success) throw new StepError(`The network does not know the funding transaction the sponsor named (${hash}), so nothing was signed.`, 'not_sent');
  const to = tx.data.to ?? '';
  if (to.toLowerCase() !== i.from.toLowerCase()) {
    throw new StepError(`The sponsor's funding transaction pays ${to || 'a new contract'}, not this wallet, so nothing was signed.`, 'not_sent');
  }
  if (tx.data.blockNumber != null && BigInt(tx.data.blockNumber) <= asked) {
    throw new StepError(`The sponsor named a funding transaction made before this send (${hash}), so nothing was signed.`, 'not_sent');
  }
  const paid = BigInt(tx.data.value);
  if (paid < need) {
    throw new StepError(
      `The sponsor's funding transaction pays this wallet ${coinText(paid)}, less than the ${coinText(need)} the approval's network fee can be, so nothing was signed.`,
      'not_sent',
    );
  }
  if (!(await d.chain.waitForConfirmation(hash))) {
    throw new StepError("The sponsor's network fee for the approval did not arrive, so nothing was sent.", 'not_sent');
  }
}

async function approve({ what, tx }: BuiltApproval, deps: ApprovalDeps): Promise<void> {
  const signed = await deps.chain.signTransaction(tx, deps.signer, 0);
  if (!signed.ok) throw new StepError(`${what} could not be signed: ${signed.error.message}`, 'not_sent');
  const sent = await deps.chain.broadcastTransaction(signed.value);
  if (!sent.ok) throw new StepError(`${what} was not accepted by the network: ${sent.error.message}`, 'unknown');
  if (!(await deps.chain.waitForConfirmation(sent.value.txHash)))
    throw new StepError(`${what} did not confirm in time, so the transfer was not handed to the sponsor.`, 'unknown');
}
