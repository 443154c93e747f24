import { base58, base64 } from '@scure/base';
import { ed25519 } from '@noble/curves/ed25519.js';
import { z } from '../core/zod';
import type { ChainSigner } from '../chains/chainAdapter';
import type { Result } from '../core/errors/result';
import { formatRawAmount } from '../core/amount/amounts';
import { networkName } from '../chains/registry';
import {
  ASSOCIATED_TOKEN_PROGRAM_ID,
  deriveAssociatedTokenAddress,
  publicKeyBytes,
  SPL_TOKEN_PROGRAM_ID,
  SYSTEM_PROGRAM_ID,
  TOKEN_2022_PROGRAM_ID,
} from '../chains/solana/programs';
import type { AccountInfo } from '../chains/solana/rpc';
import { proxyFetch } from '../relay/relayClient';
import { parseSolanaTransaction, signSolanaTransaction } from '../chains/solana/solanaTransaction';
import { permitRefusalMessage, type PermitRefusal } from '../signing/permitRefusalMessage';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { pinnedSponsor, sponsorFeeLimit, sponsorFeeLimitText, type SponsorPolicy } from './sponsorPolicy';
import { sponsoredSignatureCount } from './signatureCounts';
import {
  askSponsorQuote,
  sponsoredExplorerUrl,
  sponsorRefusedText,
  STALE_QUOTE_MESSAGE,
  submitToSponsor,
  type SponsorOutcome,
  type SponsorQuoteOutcome,
} from './sponsorClient';

/*
 * Gas-less sends on Solana: the sponsor is the transaction's fee payer. The
 * sponsor answers a transaction it will pay for; the wallet reads every byte
 * of it before signing its own slot. The fee payer must be the sponsor key
 * pinned in the build for Solana, never this wallet; the transaction may do
 * only what the person asked: move the amount of the chosen coin to the
 * recipient, pay the quoted fee (within the build's bound) in the same coin
 * to the sponsor, and open the recipient's and the sponsor's token accounts
 * at the sponsor's cost. Anything else is refused before the signature with
 * a sentence saying what was wrong. The sponsor then adds its own signature
 * and submits; its answer must be the fee payer's signature over exactly
 * this message, which is the transaction's id.
 */

export interface SolanaSponsoredInput {
  /** The mint, or "" for SOL. */
  token: string;
  symbol: string;
  decimals: number;
  from: string;
  to: string;
  amountRaw: bigint;
  amount: string;
}

export interface SolanaSponsoredQuote {
  chain: 'solana';
  quoteId: string;
  feePayer: string;
  fee: bigint;
  feeText: string;
  totalText: string;
  /** The sponsor's transaction as checked, base64 wire with empty signature slots. */
  wire: string;
}

export interface SolanaQuoteDeps {
  fetch: typeof proxyFetch;
  policy: SponsorPolicy;
  /** The account at an address (jsonParsed), null when it does not exist. */
  accountInfo(address: string): Promise<AccountInfo | null>;
}

export interface SolanaSendDeps {
  fetch: typeof proxyFetch;
  policy: SponsorPolicy;
  signer: ChainSigner;
  withPermit: <T>(ask: SigningPermitAsk, step: () => Promise<T>) => Promise<Result<T, PermitRefusal>>;
}

const quoteSchema = z.object({
  quoteId: z.string().min(1).max(200),
  fee: z.string().regex(/^\d{1,20}$/),
  feePayer: z.string().regex(/^[1-9A-HJ-NP-Za-km-z]{32,44}$/),
  transaction: z.string().min(1).max(4000),
});
const sentSchema = z.object({ txHash: z.string().min(64).max(100) });

const NOTHING_SIGNED = 'Nothing was signed.';

export const SOLANA_SPONSOR_TEXTS = {
  unpinnedFeePayer: (key: string) => `The sponsor named a fee payer this build does not trust (${key}), so nothing was signed.`,
  walletPaysFee: `The sponsor's transaction makes this wallet pay the network fee, so it is not gas-less. ${NOTHING_SIGNED}`,
  otherFeePayer: `The sponsor's transaction is paid by another account than the sponsor it named. ${NOTHING_SIGNED}`,
  unreadable: (why: string) => `The sponsor's transaction could not be read (${why}). ${NOTHING_SIGNED}`,
  lookupTables: `The sponsor's transaction loads accounts from lookup tables, which this wallet does not sign for a gas-less send. ${NOTHING_SIGNED}`,
  otherSigners: `The sponsor's transaction asks for signatures other than the sponsor's and this wallet's. ${NOTHING_SIGNED}`,
  writableWallet: `The sponsor's transaction marks your wallet account as writable, which this token send does not need. ${NOTHING_SIGNED}`,
  extraInstruction: `The sponsor's transaction carries instructions beyond this send and its fee. ${NOTHING_SIGNED}`,
  missingTransfer: `The sponsor's transaction does not carry the transfer you asked for. ${NOTHING_SIGNED}`,
  otherToken: (symbol: string) => `The sponsor's transaction moves another token than the ${symbol} you are sending. ${NOTHING_SIGNED}`,
  otherRecipient: `The sponsor's transaction pays someone other than the recipient you entered. ${NOTHING_SIGNED}`,
  otherAmount: (amount: string, symbol: string) =>
    `The sponsor's transaction moves another amount than the ${amount} ${symbol} you are sending. ${NOTHING_SIGNED}`,
  otherSource: `The sponsor's transaction takes the coins from another account than this wallet's. ${NOTHING_SIGNED}`,
  feeElsewhere: `The sponsor's transaction pays its fee to someone other than the sponsor. ${NOTHING_SIGNED}`,
  otherFee: (feeText: string) => `The sponsor's transaction takes another fee than the ${feeText} it quoted. ${NOTHING_SIGNED}`,
  otherWritable: `The sponsor's transaction marks accounts as writable that this send does not touch. ${NOTHING_SIGNED}`,
  tokenAccountRecipient: `Gas-less sends go to a wallet address, and this recipient is a token account. ${NOTHING_SIGNED}`,
};

interface DecodedInstruction {
  programId: string;
  accounts: string[];
  data: Uint8Array;
}

interface DecodedMessage {
  keys: string[];
  signers: number;
  writable: (key: string) => boolean;
  instructions: DecodedInstruction[];
  message: Uint8Array;
}

/** Reads a legacy message's accounts, their roles and its instructions; throws on anything malformed. */
function decodeMessage(wire: Uint8Array): DecodedMessage | string {
  const parsed = parseSolanaTransaction(wire);
  if ('kind' in parsed) return SOLANA_SPONSOR_TEXTS.unreadable(parsed.reason);
  if (parsed.version !== 'legacy') return SOLANA_SPONSOR_TEXTS.lookupTables;
  const m = parsed.message;
  const [signers, readonlySigned, readonlyUnsigned] = [m[0]!, m[1]!, m[2]!];
  const keys = parsed.staticAccountKeys.map((k) => base58.encode(k));
  if (new Set(keys).size !== keys.length) return SOLANA_SPONSOR_TEXTS.unreadable('an account is listed twice');
  if (readonlySigned >= signers || readonlyUnsigned > keys.length - signers) return SOLANA_SPONSOR_TEXTS.unreadable('the account roles do not add up');
  const writableAt = (i: number) => (i < signers ? i < signers - readonlySigned : i < keys.length - readonlyUnsigned);
  // The instructions follow the header (3), the key list and the blockhash (32).
  let at = 3;
  const shortvec = () => {
    let v = 0;
    for (let i = 0; i < 3; i++) {
      const b = m[at++]!;
      v |= (b & 0x7f) << (7 * i);
      if ((b & 0x80) === 0) return v;
    }
    return v;
  };
  shortvec();
  at += keys.length * 32 + 32;
  const count = shortvec();
  const instructions: DecodedInstruction[] = [];
  for (let i = 0; i < count; i++) {
    const program = m[at++]!;
    const n = shortvec();
    const idx = Array.from(m.subarray(at, at + n));
    at += n;
    const len = shortvec();
    const data = m.slice(at, at + len);
    at += len;
    if (program >= keys.length || idx.some((x) => x >= keys.length))
      return SOLANA_SPONSOR_TEXTS.unreadable('an instruction names an account that is not listed');
    instructions.push({ programId: keys[program]!, accounts: idx.map((x) => keys[x]!), data });
  }
  const index = new Map(keys.map((k, i) => [k, i]));
  return { keys, signers, writable: (k) => index.has(k) && writableAt(index.get(k)!), instructions, message: m };
}

const u64 = (d: Uint8Array, at: number) => new DataView(d.buffer, d.byteOffset + at, 8).getBigUint64(0, true);

type Move =
  | { kind: 'sol'; from: string; to: string; amount: bigint }
  | { kind: 'token'; source: string; mint: string; destination: string; owner: string; amount: bigint; decimals: number; program: string };

/** A transfer the send may carry (a system transfer or a token program's transferChecked), or null. */
function readMove(ix: DecodedInstruction): Move | null {
  if (
    ix.programId === SYSTEM_PROGRAM_ID &&
    ix.data.length === 12 &&
    new DataView(ix.data.buffer, ix.data.byteOffset).getUint32(0, true) === 2 &&
    ix.accounts.length === 2
  ) {
    return { kind: 'sol', from: ix.accounts[0]!, to: ix.accounts[1]!, amount: u64(ix.data, 4) };
  }
  if (
    (ix.programId === SPL_TOKEN_PROGRAM_ID || ix.programId === TOKEN_2022_PROGRAM_ID) &&
    ix.data.length === 10 &&
    ix.data[0] === 12 &&
    ix.accounts.length === 4
  ) {
    const [source, mint, destination, owner] = ix.accounts as [string, string, string, string];
    return { kind: 'token', source, mint, destination, owner, amount: u64(ix.data, 1), decimals: ix.data[9]!, program: ix.programId };
  }
  return null;
}

/** Whether an instruction opens the associated token account of `owner` for `mint`, paid by `payer`. */
function opensAccount(ix: DecodedInstruction, payer: string, owner: string, mint: string, program: string): boolean {
  if (ix.programId !== ASSOCIATED_TOKEN_PROGRAM_ID || ix.data.length !== 1 || (ix.data[0] !== 1 && ix.data[0] !== 0)) return false;
  const want = [payer, deriveAssociatedTokenAddress(owner, mint, program), owner, mint, SYSTEM_PROGRAM_ID, program];
  return ix.accounts.length === want.length && ix.accounts.every((a, i) => a === want[i]);
}

export interface SolanaExpectation {
  input: SolanaSponsoredInput;
  feePayer: string;
  fee: bigint;
  feeText: string;
  /** The token program of the mint (SPL sends). */
  tokenProgram?: string;
}

/**
 * Checks the sponsor's transaction against the send: null when it is exactly
 * the send and its fee, else the sentence the person sees.
 */
export function checkSponsorTransaction(wire: Uint8Array, e: SolanaExpectation): string | null {
  const d = decodeMessage(wire);
  if (typeof d === 'string') return d;
  const { input, feePayer, fee } = e;
  const wallet = input.from;
  if (d.keys[0] === wallet) return SOLANA_SPONSOR_TEXTS.walletPaysFee;
  if (d.keys[0] !== feePayer) return SOLANA_SPONSOR_TEXTS.otherFeePayer;
  const signers = d.keys.slice(0, d.signers);
  if (signers.length !== 2 || signers[1] !== wallet) return SOLANA_SPONSOR_TEXTS.otherSigners;
  const spl = input.token !== '';
  if (spl && d.writable(wallet)) return SOLANA_SPONSOR_TEXTS.writableWallet;

  const program = e.tokenProgram ?? SPL_TOKEN_PROGRAM_ID;
  const moves: Move[] = [];
  const opens: DecodedInstruction[] = [];
  for (const ix of d.instructions) {
    // Token accounts opened at the fee payer's cost are checked after the transfers, which say more when wrong.
    if (spl && ix.programId === ASSOCIATED_TOKEN_PROGRAM_ID && ix.accounts[0] === feePayer) {
      opens.push(ix);
      continue;
    }
    const move = readMove(ix);
    if (!move) return SOLANA_SPONSOR_TEXTS.extraInstruction;
    moves.push(move);
  }
  const wanted = fee > 0n ? 2 : 1;
  if (moves.length > wanted) return SOLANA_SPONSOR_TEXTS.extraInstruction;
  if (moves.length === 0) return SOLANA_SPONSOR_TEXTS.missingTransfer;
  const [send, paid] = moves as [Move, Move | undefined];

  const source = spl ? deriveAssociatedTokenAddress(wallet, input.token, program) : wallet;
  const recipient = spl ? deriveAssociatedTokenAddress(input.to, input.token, program) : input.to;
  const sponsorAccount = spl ? deriveAssociatedTokenAddress(feePayer, input.token, program) : feePayer;
  const sameCoin = (m: Move) =>
    spl ? m.kind === 'token' && m.mint === input.token && m.program === program && m.decimals === input.decimals : m.kind === 'sol';
  const from = (m: Move) => (m.kind === 'sol' ? m.from : m.owner === wallet ? m.source : '');
  const to = (m: Move) => (m.kind === 'sol' ? m.to : m.destination);

  if (!sameCoin(send)) return SOLANA_SPONSOR_TEXTS.otherToken(input.symbol);
  if (to(send) !== recipient) return SOLANA_SPONSOR_TEXTS.otherRecipient;
  if (send.amount !== input.amountRaw) return SOLANA_SPONSOR_TEXTS.otherAmount(input.amount, input.symbol);
  if (from(send) !== source) return SOLANA_SPONSOR_TEXTS.otherSource;
  if (fee > 0n) {
    if (!paid) return SOLANA_SPONSOR_TEXTS.otherFee(e.feeText);
    if (!sameCoin(paid)) return SOLANA_SPONSOR_TEXTS.otherToken(input.symbol);
    if (to(paid) !== sponsorAccount) return SOLANA_SPONSOR_TEXTS.feeElsewhere;
    if (paid.amount !== fee) return SOLANA_SPONSOR_TEXTS.otherFee(e.feeText);
    if (from(paid) !== source) return SOLANA_SPONSOR_TEXTS.otherSource;
  }
  if (
    opens.some((ix) => !opensAccount(ix, feePayer, input.to, input.token, program) && !(fee > 0n && opensAccount(ix, feePayer, feePayer, input.token, program)))
  ) {
    return SOLANA_SPONSOR_TEXTS.extraInstruction;
  }
  // Accounts the send writes: the fee payer, the coins' accounts and the token accounts it may open.
  const allowed = new Set([feePayer, source, recipient, ...(fee > 0n ? [sponsorAccount] : [])]);
  if (d.keys.some((k) => d.writable(k) && !allowed.has(k))) return SOLANA_SPONSOR_TEXTS.otherWritable;
  return null;
}

/**
 * Asks the sponsor for a transaction it pays for, and checks it. Nothing is
 * signed here; the checked transaction is kept in the quote and signed
 * unchanged later.
 */
export async function quoteSponsoredSolana(input: SolanaSponsoredInput, deps: SolanaQuoteDeps): Promise<SponsorQuoteOutcome<SolanaSponsoredQuote>> {
  let tokenProgram: string | undefined;
  try {
    const [mintInfo, toInfo] = await Promise.all([input.token === '' ? Promise.resolve(null) : deps.accountInfo(input.token), deps.accountInfo(input.to)]);
    if (toInfo && (toInfo.owner === SPL_TOKEN_PROGRAM_ID || toInfo.owner === TOKEN_2022_PROGRAM_ID))
      return { kind: 'refused', message: SOLANA_SPONSOR_TEXTS.tokenAccountRecipient };
    if (input.token !== '') {
      if (!mintInfo || (mintInfo.owner !== SPL_TOKEN_PROGRAM_ID && mintInfo.owner !== TOKEN_2022_PROGRAM_ID) || mintInfo.parsed?.type !== 'mint') {
        return { kind: 'refused', message: `The ${input.symbol} mint was not found on Solana. Nothing was signed.` };
      }
      tokenProgram = mintInfo.owner;
    }
  } catch (e) {
    return { kind: 'not_sent', message: `Solana could not be reached, so nothing was signed or sent: ${e instanceof Error ? e.message : String(e)}` };
  }
  const asked = await askSponsorQuote(
    deps.fetch,
    { network: 'solana', token: input.token, from: input.from, to: input.to, amountRaw: input.amountRaw },
    quoteSchema,
  );
  if (!asked.ok) return asked.outcome;
  const answer = asked.answer;
  if (answer.feePayer === input.from) return { kind: 'refused', message: SOLANA_SPONSOR_TEXTS.walletPaysFee };
  if (!pinnedSponsor('solana', answer.feePayer, deps.policy)) return { kind: 'refused', message: SOLANA_SPONSOR_TEXTS.unpinnedFeePayer(answer.feePayer) };
  const fee = BigInt(answer.fee);
  const feeText = `${formatRawAmount(fee, input.decimals)} ${input.symbol}`;
  if (fee > sponsorFeeLimit(input.amountRaw, input.decimals, deps.policy)) {
    return {
      kind: 'refused',
      message: `The sponsor asks a fee of ${feeText}, more than this wallet allows for a gas-less send (${sponsorFeeLimitText(input.symbol, deps.policy)}). ${NOTHING_SIGNED}`,
    };
  }
  let wire: Uint8Array;
  try {
    wire = base64.decode(answer.transaction);
  } catch {
    return { kind: 'refused', message: SOLANA_SPONSOR_TEXTS.unreadable('not base64') };
  }
  const wrong = checkSponsorTransaction(wire, { input, feePayer: answer.feePayer, fee, feeText, ...(tokenProgram ? { tokenProgram } : {}) });
  if (wrong) return { kind: 'refused', message: wrong };
  return {
    kind: 'quoted',
    quote: {
      chain: 'solana',
      quoteId: answer.quoteId,
      feePayer: answer.feePayer,
      fee,
      feeText,
      totalText: `${formatRawAmount(input.amountRaw + fee, input.decimals)} ${input.symbol}`,
      wire: answer.transaction,
    },
  };
}

/** The lines of the native confirmation of a gas-less Solana send. */
export function solanaSponsoredSummary(input: SolanaSponsoredInput, quote: SolanaSponsoredQuote): string[] {
  return [
    `Wallet: ${activeWalletLabel()}`,
    `Gas-less send of ${formatRawAmount(input.amountRaw, input.decimals)} ${input.symbol} on ${networkName('solana')} to ${input.to}`,
    `Sponsor fee: ${quote.feeText}, paid to the sponsor ${quote.feePayer}`,
    `Network fee paid by the sponsor ${quote.feePayer}`,
    `Transfer: ${formatRawAmount(input.amountRaw, input.decimals)} ${input.symbol} to ${input.to}${quote.fee > 0n ? ` and ${quote.feeText} to the sponsor` : ''}`,
  ];
}

export const SOLANA_SPONSOR_UNKNOWN_MESSAGE =
  'The gas-less send was handed to the sponsor, but its answer does not prove it was sent. It may have been: check your balance and Activity before sending again — a new send could pay twice.';

/**
 * Signs the checked transaction in this wallet's slot under a native
 * "sponsored" permit (one signature), hands it to the sponsor, and checks
 * that the answer is the fee payer's signature over this very message.
 */
export async function sendSponsoredSolanaQuote(input: SolanaSponsoredInput, quote: SolanaSponsoredQuote, deps: SolanaSendDeps): Promise<SponsorOutcome> {
  if (!pinnedSponsor('solana', quote.feePayer, deps.policy) || quote.fee > sponsorFeeLimit(input.amountRaw, input.decimals, deps.policy)) {
    return { kind: 'refused', message: STALE_QUOTE_MESSAGE };
  }
  const unsigned = base64.decode(quote.wire);
  const parsed = parseSolanaTransaction(unsigned);
  if ('kind' in parsed) return { kind: 'refused', message: SOLANA_SPONSOR_TEXTS.unreadable(parsed.reason) };
  const permitted = await deps.withPermit(
    {
      kind: 'sponsored',
      network: 'solana',
      signatures: sponsoredSignatureCount({ networkId: 'solana', tokenAddress: input.token }),
      summary: solanaSponsoredSummary(input, quote),
    },
    async () => {
      const signed = await signSolanaTransaction({ signer: deps.signer, accountIndex: 0, walletPubkey: input.from }, unsigned);
      if (!(signed instanceof Uint8Array)) throw new Error(signed.kind === 'sign_failed' ? signed.message : `could not sign (${signed.kind})`);
      return signed;
    },
  );
  if (!permitted.ok) return { kind: 'refused', message: permitRefusalMessage(permitted.error) };
  const handed = await submitToSponsor(deps.fetch, { quoteId: quote.quoteId, network: 'solana', transaction: base64.encode(permitted.value) }, sentSchema);
  if (handed.verdict === 'refused') {
    return {
      kind: 'unknown',
      message: sponsorRefusedText(
        handed.status,
        "The transaction you signed needs only the sponsor's signature, until it lapses about a minute after it was quoted.",
      ),
    };
  }
  if (handed.verdict === 'unknown') return { kind: 'unknown', message: SOLANA_SPONSOR_UNKNOWN_MESSAGE };
  // A sent answer counts only as the fee payer's signature over this very message, which is the transaction's id.
  const txHash = handed.answer.txHash;
  let proven = false;
  try {
    const sig = base58.decode(txHash);
    proven = sig.length === 64 && ed25519.verify(sig, parsed.message, publicKeyBytes(quote.feePayer));
  } catch {
    proven = false;
  }
  if (!proven) return { kind: 'unknown', message: SOLANA_SPONSOR_UNKNOWN_MESSAGE };
  return { kind: 'sent', txHash, explorerUrl: sponsoredExplorerUrl('solana', txHash) };
}
