import { base58, base64 } from '@scure/base';
import { keccak256 } from 'ethers';
import { isEvmNetwork } from '../chains/registry';
import type { TokenRecord } from '../chains/tokens';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import { errorText } from '../core/shared/text';
import { INSUFFICIENT_SWAP_BALANCE_MESSAGE, SWAP_QUOTE_TIMEOUT_MESSAGE } from './swapErrors';
import type { TwoStepOutcome } from './types';

/*
 * How a swap broadcast is settled and every text the page shows about a
 * swap's progress and outcome. A broadcast whose fate is open (it threw, or
 * failed without a classification) always carries the best hash known and is
 * followed as "unconfirmed" rather than reported as not sent: the bytes may
 * have reached the network, and a second swap could pay twice.
 */

export const SWAP_UNCONFIRMED_NOTE =
  'No confirmation came back from the network yet. It may still go through: check it on the explorer or in Swap history before swapping again — a new swap could pay twice.';
export const SWAP_UNKNOWN_OUTCOME_MESSAGE =
  'Your swap was handed to the network, but no confirmation came back. It may still go through: check your balance and Swap history before swapping again — a new swap could pay twice.';
export const UNKNOWN_APPROVAL_MESSAGE =
  'The token approval was handed to the network but not confirmed. Wait a minute and try the swap again — it reuses the approval if it went through.';
export const NOT_SENT_MESSAGE = "Couldn't reach the network, so the swap was not sent and nothing left your wallet. Check your connection and try again.";
export const TWO_STEP_KEEP_OPEN_NOTE = 'Keep the app open until step 2 is sent (usually 1–3 min).';
export const SWAP_RESULT_DISPLAY_FAILED = "The swap was sent, but the app couldn't show its result. Check Swap history before swapping again.";
export const SWAP_QUOTE_REFRESHED_AT_CONFIRM = 'The quote just refreshed. Review the new figures and confirm again.';

export const STEP_TWO_ERROR_PREFIX_RE = /^Step 2 \(/;
/** The two-step gas pre-flight's own texts, shown unchanged. */
export const GAS_PREFLIGHT_PASSTHROUGH_RE = /^(?:Not enough \S+ for both steps|Couldn't read .* fees to check both steps)/;

export type BroadcastState = 'accepted' | 'unconfirmed';
export interface SettledBroadcast {
  txHash: string;
  broadcast: BroadcastState;
}

type BroadcastAnswer = { ok: true; value: { txHash: string } } | { ok: false; error: WalletError };

/** A failed swap broadcast (or approval), with whether another try is safe. */
export class SwapBroadcastError extends Error {
  override readonly name = 'SwapBroadcastError';
  readonly stage: 'approval' | 'swap';
  readonly outcome: WalletError['details']['outcome'];
  readonly txHash: string | null;
  readonly retrySafe: boolean;
  readonly technical: string;
  override readonly cause: WalletError;

  constructor({ stage, cause }: { stage: 'approval' | 'swap'; cause: WalletError }) {
    const d = cause.details;
    super(
      d.outcome === 'rejected'
        ? `Swap rejected: ${d.userMessage}`
        : d.outcome === 'not_sent'
          ? NOT_SENT_MESSAGE
          : stage === 'approval'
            ? UNKNOWN_APPROVAL_MESSAGE
            : SWAP_UNKNOWN_OUTCOME_MESSAGE,
    );
    this.stage = stage;
    this.cause = cause;
    this.outcome = d.outcome;
    this.txHash = d.txHash;
    this.retrySafe = stage === 'approval' || d.outcome === 'not_sent' || d.outcome === 'rejected';
    this.technical = d.technical ?? cause.message;
  }
}

export function unknownOutcome(networkId: string, message: string, txHash: string | null, technical: string | null = null): WalletError {
  return new WalletError(message, WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN, networkId, undefined, undefined, {
    outcome: 'unknown_outcome',
    txHash,
    technical,
  });
}

/** The adapter's broadcast, every unclassified failure turned into an open outcome with the best hash. */
export async function broadcastOrUnknown(
  networkId: string,
  broadcast: () => Promise<BroadcastAnswer>,
  localTxHash: string | null = null,
): Promise<BroadcastAnswer> {
  let r: BroadcastAnswer;
  try {
    r = await broadcast();
  } catch (e) {
    return { ok: false, error: unknownOutcome(networkId, `broadcast threw: ${errorText(e)}`, localTxHash) };
  }
  if (r.ok) return r;
  const e = r.error;
  const d = e.details;
  if (d.outcome === null || d.outcome === undefined) {
    return {
      ok: false,
      error: unknownOutcome(networkId, `broadcast failed without an outcome: ${e.message}`, d.txHash || localTxHash, d.technical),
    };
  }
  if (d.outcome === 'unknown_outcome' && !d.txHash && localTxHash) {
    return { ok: false, error: unknownOutcome(networkId, e.message, localTxHash, d.technical) };
  }
  return r;
}

/** The verdict of a swap broadcast; a failure that is not an open outcome with a hash throws. */
export function settleSwapBroadcast(result: BroadcastAnswer, warn: (line: string) => void = (l) => console.warn(l)): SettledBroadcast {
  if (result.ok) return { txHash: result.value.txHash, broadcast: 'accepted' };
  const d = result.error.details;
  if (d.outcome === 'unknown_outcome' && typeof d.txHash === 'string' && d.txHash !== '') {
    warn(`[swap] broadcast outcome unknown, following ${d.txHash}: ${d.technical ?? result.error.message}`);
    return { txHash: d.txHash, broadcast: 'unconfirmed' };
  }
  throw new SwapBroadcastError({ stage: 'swap', cause: result.error });
}

/** The transaction id of a Solana wire transaction: its first signature in base58. */
function solanaFirstSignature(bytes: Uint8Array): string | null {
  let count = 0;
  let i = 0;
  for (let shift = 0; ; shift += 7) {
    if (i >= bytes.length || i >= 3) return null;
    const b = bytes[i++]!;
    count |= (b & 0x7f) << shift;
    if ((b & 0x80) === 0) break;
  }
  if (count < 1 || bytes.length < i + 64) return null;
  return base58.encode(bytes.slice(i, i + 64));
}

/** The hash of a signed transaction computed here, or null. */
export function localTxHashOf(signed: { networkId: string; serialized: string | Uint8Array; txHash?: string | null }): string | null {
  if (typeof signed.txHash === 'string' && signed.txHash !== '') return signed.txHash;
  const s = signed.serialized;
  if (isEvmNetwork(signed.networkId)) {
    if (typeof s !== 'string' || !/^0x(?:[0-9a-fA-F]{2})+$/.test(s)) return null;
    return keccak256(s);
  }
  if (signed.networkId === 'solana') {
    try {
      const bytes = typeof s === 'string' ? base64.decode(s) : s;
      return solanaFirstSignature(bytes);
    } catch {
      return null;
    }
  }
  return null;
}

// ---- two-step texts

export interface TwoStepProgressRecord {
  step: 1 | 2;
  stage: 'swapping' | 'confirming' | 'quoting';
}

export function describeTwoStepProgress(p: TwoStepProgressRecord, fromSymbol: string, hubSymbol: string, step2Label: string): string {
  if (p.step === 1) return p.stage === 'confirming' ? 'Step 1 of 2 — waiting for confirmation' : `Step 1 of 2 — swapping ${fromSymbol} to ${hubSymbol}`;
  return p.stage === 'quoting' ? 'Step 2 of 2 — getting a fresh quote' : `Step 2 of 2 — sending ${hubSymbol} via ${step2Label}`;
}

interface LabelledQuote {
  provider: string;
  providerData: { type: string; first?: { provider: string }; second?: { provider: string }; hub?: TokenRecord };
  fromToken: TokenRecord;
}

export function quoteProviderLabel(quote: LabelledQuote, labels: Readonly<Record<string, string>>): string {
  const d = quote.providerData;
  if (quote.provider === 'twostep' && d.type === 'twostep' && d.first && d.second) {
    return `${labels[d.first.provider] ?? d.first.provider} + ${labels[d.second.provider] ?? d.second.provider}`;
  }
  return labels[quote.provider] ?? quote.provider;
}

/** The progress line of a two-step quote with a progress record, else null. */
export function twoStepProgressLine(quote: LabelledQuote, progress: TwoStepProgressRecord | null, labels: Readonly<Record<string, string>>): string | null {
  const d = quote.providerData;
  if (progress === null || d.type !== 'twostep' || !d.hub || !d.second) return null;
  return describeTwoStepProgress(progress, quote.fromToken.symbol, d.hub.symbol, labels[d.second.provider] ?? d.second.provider);
}

export function legsOf(outcome: TwoStepOutcome): unknown[] {
  if (outcome.status === 'both_sent') return [outcome.first, outcome.second];
  return [outcome.first];
}

export interface TwoStepNotice {
  tone: 'error' | 'warning';
  title: string;
  form: 'keep' | 'reset' | 'prefill';
  message: string;
}

/** ": text." or a lone point when the text is empty; trailing points and space removed. */
function because(text: string): string {
  const t = text.replace(/[.\s]+$/, '');
  return t === '' ? '.' : `: ${t}.`;
}

function symbolOf(token: unknown): string {
  return typeof token === 'object' && token !== null && typeof (token as { symbol?: unknown }).symbol === 'string' ? (token as { symbol: string }).symbol : '';
}

export function describeTwoStepOutcome(outcome: TwoStepOutcome, { target, sameWallet }: { target: string; sameWallet: boolean }): TwoStepNotice {
  const hub = symbolOf(outcome.hub);
  switch (outcome.status) {
    case 'first_reverted':
      return {
        tone: 'error',
        title: 'Step 1 failed',
        form: 'keep',
        message: 'Step 1 failed on-chain, so nothing was swapped. Only the network fee was spent.',
      };
    case 'first_unconfirmed': {
      const holder = sameWallet ? "you'll hold" : 'the wallet that made step 1 will hold';
      return {
        tone: 'warning',
        title: 'Step 1 not confirmed yet',
        form: 'reset',
        message: `Step 1 was sent but hasn't confirmed yet. If it goes through ${holder} ${hub}; you can then swap ${hub} → ${target}.`,
      };
    }
    case 'first_unreadable': {
      const advice = sameWallet
        ? `Swap your ${hub} → ${target} from this screen.`
        : `Switch back to the wallet that made step 1 to swap its ${hub} → ${target} from this screen.`;
      return {
        tone: 'warning',
        title: 'Step 2 not sent',
        form: 'reset',
        message: `Step 1 went through, but the app couldn't read how much ${hub} arrived, so step 2 wasn't sent. ${advice}`,
      };
    }
    case 'second_not_sent': {
      const form = outcome.reason === 'wallet_changed' || !sameWallet ? 'reset' : 'prefill';
      const holder = sameWallet ? 'you now hold' : 'the wallet that made step 1 now holds';
      const sw = form === 'reset' ? ' Switch back to the wallet that made step 1 to swap it.' : '';
      const amount = typeof outcome.hubAmount === 'string' ? outcome.hubAmount : '';
      const message = typeof outcome.message === 'string' ? outcome.message : '';
      return {
        tone: 'warning',
        title: 'Step 2 not sent',
        form,
        message: `Step 1 done: ${holder} ${amount} ${hub}. Step 2 wasn't sent${because(message)}${sw}`,
      };
    }
    case 'second_unknown':
      return { tone: 'warning', title: 'Step 2 not confirmed yet', form: 'reset', message: `Step 1 done; step 2: ${SWAP_UNCONFIRMED_NOTE}` };
    default:
      throw new Error(`No notice for the two-step status ${JSON.stringify(outcome.status)}`);
  }
}

export function twoStepOutcomeNotice(record: { outcome: TwoStepOutcome; target: TokenRecord; sameWallet: boolean } | null): TwoStepNotice | null {
  if (record === null || record.outcome.status === 'both_sent') return null;
  return describeTwoStepOutcome(record.outcome, { target: record.target.symbol, sameWallet: record.sameWallet });
}

export interface TwoStepSummaryPart {
  hubSymbol: string;
  hubAmount: string;
  firstLabel: string;
  thorchain: boolean;
}

export function twoStepSuccessLines(summary: {
  fromAmount: string;
  fromSymbol: string;
  twoStep: TwoStepSummaryPart | null | undefined;
}): { step1: string; partialFill: string | null } | null {
  const t = summary.twoStep;
  if (!t || t.hubSymbol.trim() === '' || t.hubAmount.trim() === '') return null;
  const label = t.firstLabel.trim() === '' ? '' : ` (${t.firstLabel})`;
  return {
    step1: `Step 1: ${summary.fromAmount} ${summary.fromSymbol} → ${t.hubAmount} ${t.hubSymbol}${label}`,
    partialFill: t.thorchain ? `If THORChain can fill only part of it at your price, the rest comes back to this wallet as ${t.hubSymbol}.` : null,
  };
}

/** Texts already written for the user by the two-step route, shown unchanged. */
export function isTwoStepPassThroughError(text: string): boolean {
  return STEP_TWO_ERROR_PREFIX_RE.test(text) || GAS_PREFLIGHT_PASSTHROUGH_RE.test(text) || text === SWAP_QUOTE_TIMEOUT_MESSAGE;
}

const BOTH_STEPS_FEE_SHORT_RE = /^Not enough \S+ for both steps' network fees/;

/**
 * Whether a failed swap lacked the network's coin for its fee: the two-step
 * pre-flight's shortfall, or a token swap the network refused for funds (the
 * amount is held against the token's balance before the swap is confirmed,
 * so what is missing there is the fee coin).
 */
export function swapFeeCoinShort(text: string, origin: 'quote' | 'execution', fromToken: Pick<TokenRecord, 'isNative'> | null): boolean {
  if (origin !== 'execution' || fromToken === null) return false;
  if (BOTH_STEPS_FEE_SHORT_RE.test(text)) return true;
  return !fromToken.isNative && text === INSUFFICIENT_SWAP_BALANCE_MESSAGE;
}

export function swapErrorPresentation(text: string, origin: 'quote' | 'execution'): { title: string; tryAgain: boolean } {
  if (text === SWAP_RESULT_DISPLAY_FAILED) return { title: 'Swap sent', tryAgain: false };
  if (text === SWAP_UNKNOWN_OUTCOME_MESSAGE) return { title: 'Swap not confirmed yet', tryAgain: false };
  if (text === SWAP_QUOTE_REFRESHED_AT_CONFIRM) return { title: 'Quote updated', tryAgain: false };
  if (origin === 'quote') return { title: 'Quote unavailable', tryAgain: true };
  return { title: 'Swap Failed', tryAgain: true };
}
