import { sanitizeTechnical, sanitizeTechnicalLine } from '../technical/sanitize';
import { describeBroadcastFailure, type BroadcastFailure } from '../broadcast/failure';
import { isPresentableUserMessage } from './presentable';
import { err, ok, type Result } from './result';
import { assertNever } from './assertNever';
import { isRetryableReject, NOTHING_SENT_NOTE, REJECT_REASON_TEXT, rejectionUserMessage, type RejectReason } from './rejectReasons';

export const WalletErrorCode = {
  INSUFFICIENT_FUNDS: 'INSUFFICIENT_FUNDS',
  INVALID_ADDRESS: 'INVALID_ADDRESS',
  PROVIDER_UNAVAILABLE: 'PROVIDER_UNAVAILABLE',
  SIGNING_FAILED: 'SIGNING_FAILED',
  DUST_THRESHOLD: 'DUST_THRESHOLD',
  REPLAY_PROTECTION: 'REPLAY_PROTECTION',
  FEE_TOO_HIGH: 'FEE_TOO_HIGH',
  INVALID_AMOUNT: 'INVALID_AMOUNT',
  INVALID_KEY: 'INVALID_KEY',
  BUILD_FAILED: 'BUILD_FAILED',
  BROADCAST_FAILED: 'BROADCAST_FAILED',
  NO_UTXOS: 'NO_UTXOS',
  GAS_LIMIT_TOO_LOW: 'GAS_LIMIT_TOO_LOW',
  INSUFFICIENT_GAS: 'INSUFFICIENT_GAS',
  INVALID_RPC_RESPONSE: 'INVALID_RPC_RESPONSE',
  INVALID_CONFIGURATION: 'INVALID_CONFIGURATION',
  TX_REJECTED: 'TX_REJECTED',
  BROADCAST_OUTCOME_UNKNOWN: 'BROADCAST_OUTCOME_UNKNOWN',
} as const;
export type WalletErrorCode = (typeof WalletErrorCode)[keyof typeof WalletErrorCode];

export const NOT_SENT_USER_MESSAGE =
  "Couldn't reach the network, so the transaction was not sent and nothing left your wallet. Check your connection and send again.";
export const NOT_SENT_INTERNAL_USER_MESSAGE =
  "The transaction couldn't be prepared for sending, so nothing left your wallet. This is a problem in Qarn; please report it to Qarn support.";
export const UNKNOWN_OUTCOME_USER_MESSAGE =
  'The transaction was handed to the network, but no confirmation came back. It may still go through. Check its status before sending again: a new send could pay twice.';
export const STATUS_LOOKUP_FAILED_USER_MESSAGE = "Couldn't check the transaction's status right now. Try again in a moment.";
export const INVALID_TX_ID_USER_MESSAGE = "That isn't a valid transaction id for this network.";

export type SendErrorKind = 'not_sent' | 'rejected' | 'unknown_outcome';
export const SEND_ERROR_TITLES = Object.freeze({
  not_sent: 'Transaction not sent',
  rejected: 'Transaction rejected by the network',
  failed_on_chain: 'Transaction failed on-chain',
  unknown_outcome: 'Transaction status unknown',
});

interface CodeRow {
  readonly retryable: boolean;
  readonly userCopy: boolean;
  readonly message: string;
}

const CODE_TABLE: Readonly<Record<WalletErrorCode, CodeRow>> = Object.freeze({
  INSUFFICIENT_FUNDS: { retryable: false, userCopy: true, message: "Your balance isn't enough for this amount plus the network fee." },
  INVALID_ADDRESS: { retryable: false, userCopy: true, message: "The recipient address isn't valid for this network." },
  PROVIDER_UNAVAILABLE: {
    retryable: true,
    userCopy: false,
    message: "Couldn't reach the network right now. Check your connection and try again.",
  },
  SIGNING_FAILED: { retryable: true, userCopy: false, message: "The transaction couldn't be signed. Please try again." },
  DUST_THRESHOLD: { retryable: false, userCopy: true, message: 'The amount is below the minimum this network allows.' },
  REPLAY_PROTECTION: {
    retryable: false,
    userCopy: false,
    message: 'The transaction was built for a different network, so it was stopped before sending.',
  },
  FEE_TOO_HIGH: {
    retryable: false,
    userCopy: true,
    message: 'The network fee is unusually high, so the transaction was stopped before sending.',
  },
  INVALID_AMOUNT: { retryable: false, userCopy: true, message: "The amount isn't valid." },
  INVALID_KEY: { retryable: false, userCopy: false, message: "This wallet's key couldn't be used for this network." },
  BUILD_FAILED: { retryable: true, userCopy: false, message: "The transaction couldn't be prepared. Please try again." },
  BROADCAST_FAILED: { retryable: true, userCopy: false, message: "The transaction couldn't be sent. Please try again." },
  NO_UTXOS: { retryable: false, userCopy: true, message: 'There are no spendable funds on this address yet.' },
  GAS_LIMIT_TOO_LOW: {
    retryable: true,
    userCopy: false,
    message: 'The gas limit was too low for this transaction. Please try again.',
  },
  INSUFFICIENT_GAS: {
    retryable: false,
    userCopy: true,
    message: "You don't have enough of this network's coin to pay the network fee.",
  },
  INVALID_RPC_RESPONSE: {
    retryable: true,
    userCopy: false,
    message: 'The network returned an unexpected answer. Please try again.',
  },
  INVALID_CONFIGURATION: { retryable: false, userCopy: true, message: "This isn't supported on this network yet." },
  TX_REJECTED: { retryable: false, userCopy: false, message: `${REJECT_REASON_TEXT.other} ${NOTHING_SENT_NOTE}` },
  BROADCAST_OUTCOME_UNKNOWN: { retryable: false, userCopy: false, message: UNKNOWN_OUTCOME_USER_MESSAGE },
});

export const DEFAULT_RETRYABLE: Readonly<Record<WalletErrorCode, boolean>> = Object.freeze(
  Object.fromEntries(Object.entries(CODE_TABLE).map(([c, r]) => [c, r.retryable])) as Record<WalletErrorCode, boolean>,
);
export const MESSAGE_IS_USER_COPY: Readonly<Record<WalletErrorCode, boolean>> = Object.freeze(
  Object.fromEntries(Object.entries(CODE_TABLE).map(([c, r]) => [c, r.userCopy])) as Record<WalletErrorCode, boolean>,
);
export const DEFAULT_USER_MESSAGE: Readonly<Record<WalletErrorCode, string>> = Object.freeze(
  Object.fromEntries(Object.entries(CODE_TABLE).map(([c, r]) => [c, r.message])) as Record<WalletErrorCode, string>,
);

export type SendOutcome = 'not_sent' | 'rejected' | 'unknown_outcome';

export interface WalletErrorDetails {
  readonly userMessage: string;
  readonly technical: string | null;
  readonly retryable: boolean;
  readonly outcome: SendOutcome | null;
  readonly txHash: string | null;
  readonly rejectReason: RejectReason | null;
  readonly feeCharged: boolean;
}

export interface WalletErrorDetailsInput {
  outcome?: SendOutcome | null;
  rejectReason?: RejectReason | null;
  feeCharged?: boolean;
  retryable?: boolean;
  userMessage?: string;
  technical?: string | null;
  txHash?: string | null;
}

function resolveDetails(message: string, code: WalletErrorCode, d: WalletErrorDetailsInput): WalletErrorDetails {
  let outcome: SendOutcome | null;
  if (code === WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN) outcome = 'unknown_outcome';
  else if (d.outcome !== undefined) outcome = d.outcome;
  else outcome = code === WalletErrorCode.TX_REJECTED ? 'rejected' : null;

  let rejectReason: RejectReason | null;
  if (d.rejectReason !== undefined) rejectReason = d.rejectReason;
  else rejectReason = outcome === 'rejected' ? 'other' : null;

  const feeCharged = d.feeCharged ?? false;

  let retryable: boolean;
  if (outcome === 'unknown_outcome') retryable = false;
  else if (d.retryable !== undefined) retryable = d.retryable;
  else if (outcome === 'rejected') retryable = isRetryableReject(rejectReason ?? 'other');
  else if (outcome === 'not_sent') retryable = true;
  else retryable = rejectReason !== null ? isRetryableReject(rejectReason) : DEFAULT_RETRYABLE[code];

  let userMessage: string | undefined;
  if (d.userMessage !== undefined) {
    if (isPresentableUserMessage(d.userMessage)) userMessage = d.userMessage.trim();
    else console.warn(`[WalletError] userMessage for ${code} is not presentable; using the default copy`);
  }
  if (userMessage === undefined) {
    if (outcome === 'rejected') userMessage = rejectionUserMessage({ reason: rejectReason ?? 'other', feeCharged });
    else if (outcome === 'unknown_outcome') userMessage = UNKNOWN_OUTCOME_USER_MESSAGE;
    else if (outcome === 'not_sent') userMessage = retryable ? NOT_SENT_USER_MESSAGE : NOT_SENT_INTERNAL_USER_MESSAGE;
    else if (MESSAGE_IS_USER_COPY[code] && isPresentableUserMessage(message)) userMessage = message.trim();
    else if (rejectReason !== null) userMessage = rejectionUserMessage({ reason: rejectReason, feeCharged: false });
    else userMessage = DEFAULT_USER_MESSAGE[code];
  }

  let technical: string | null;
  if (d.technical !== undefined) {
    technical = d.technical === null ? null : sanitizeTechnical(d.technical) || null;
  } else {
    const t = sanitizeTechnical(message);
    technical = t === '' || t === userMessage ? null : t;
  }

  return { userMessage, technical, retryable, outcome, txHash: d.txHash ?? null, rejectReason, feeCharged };
}

export interface WalletErrorInit {
  message: string;
  code: WalletErrorCode;
  chain: string;
  cause?: unknown;
  meta?: Record<string, unknown>;
  details?: WalletErrorDetailsInput;
}

/** A failure of a chain operation, with the details the interface shows. */
export class WalletError extends Error {
  override readonly name = 'WalletError';
  readonly code: WalletErrorCode;
  readonly chain: string;
  override readonly cause?: unknown;
  readonly meta?: Record<string, unknown>;
  readonly details: WalletErrorDetails;

  constructor(message: string, code: WalletErrorCode, chain: string, cause?: unknown, meta?: Record<string, unknown>, details?: WalletErrorDetailsInput) {
    super(message);
    this.code = code;
    this.chain = chain;
    if (cause !== undefined) this.cause = cause;
    if (meta !== undefined) this.meta = meta;
    this.details = Object.freeze(resolveDetails(message, code, details ?? {}));
  }

  static create(init: WalletErrorInit): WalletError {
    return new WalletError(init.message, init.code, init.chain, init.cause, init.meta, init.details);
  }

  /** The error of a settled broadcast failure; the failure record is its cause. */
  static fromBroadcastFailure(failure: BroadcastFailure, chain: string): WalletError {
    const technical = describeBroadcastFailure(chain, failure);
    switch (failure.kind) {
      case 'not_sent': {
        const n = failure.attempts.length;
        const message =
          n === 0
            ? `Transaction not sent: no ${chain} broadcast provider is configured`
            : `Transaction not sent: no ${chain} node could be reached (${n} tried)`;
        return new WalletError(message, WalletErrorCode.PROVIDER_UNAVAILABLE, chain, failure, undefined, {
          outcome: 'not_sent',
          retryable: n > 0,
          technical,
        });
      }
      case 'rejected': {
        const line = sanitizeTechnicalLine(failure.nodeMessage);
        const message = line !== '' ? line : `Transaction rejected by ${chain} (${failure.reason})`;
        return new WalletError(message, WalletErrorCode.TX_REJECTED, chain, failure, undefined, {
          outcome: 'rejected',
          rejectReason: failure.reason,
          retryable: failure.retryable,
          feeCharged: failure.feeCharged,
          txHash: failure.txHash,
          technical,
        });
      }
      case 'unknown_outcome':
        return new WalletError(
          `Transaction outcome unknown: it may have reached a ${chain} node, but none confirmed it`,
          WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN,
          chain,
          failure,
          undefined,
          { outcome: 'unknown_outcome', retryable: false, txHash: failure.txHash, technical },
        );
      default:
        return assertNever(failure);
    }
  }
}

export function isWalletError(e: unknown): e is WalletError {
  return e instanceof WalletError;
}

function thrownMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return 'unexpected error';
  }
}

/** Runs a step and answers its value, or a `WalletError` (an unknown throw gets `code`). */
export async function wrapAsync<T>(
  step: () => Promise<T>,
  chain: string,
  code: WalletErrorCode = WalletErrorCode.BUILD_FAILED,
): Promise<Result<T, WalletError>> {
  try {
    return ok(await step());
  } catch (e) {
    if (e instanceof WalletError) return err(e);
    return err(new WalletError(thrownMessage(e), code, chain, e));
  }
}

export function statusLookupFailure({ chain, message, cause }: { chain: string; message: string; cause?: unknown }): WalletError {
  return new WalletError(message, WalletErrorCode.PROVIDER_UNAVAILABLE, chain, cause, undefined, {
    userMessage: STATUS_LOOKUP_FAILED_USER_MESSAGE,
  });
}

export async function runStatusLookup<T>(chain: string, lookup: () => Promise<T>): Promise<Result<T, WalletError>> {
  try {
    return ok(await lookup());
  } catch (e) {
    return err(statusLookupFailure({ chain, message: `Could not look up the ${chain} transaction: ${thrownMessage(e)}`, cause: e }));
  }
}

export function invalidTxIdFailure({ chain, what, txHash }: { chain: string; what: string; txHash: string }): WalletError {
  return new WalletError(`Not ${what}: ${String(txHash).slice(0, 80)}`, WalletErrorCode.INVALID_CONFIGURATION, chain, undefined, undefined, {
    userMessage: INVALID_TX_ID_USER_MESSAGE,
    retryable: false,
  });
}

/** Refuses a token send on an adapter that only sends its native coin. */
export function assertNativeOnlySend(
  request: { contractAddress?: string | null; tokenId?: string | null },
  { chain, chainName, symbol, tokenId }: { chain: string; chainName: string; symbol: string; tokenId: string },
): void {
  const contract = (request.contractAddress ?? '').trim();
  const requested = request.tokenId ?? '';
  if (contract === '' && (requested === '' || requested === tokenId)) return;
  throw new WalletError(`Sending tokens on ${chainName} isn't supported yet. Only ${symbol} can be sent.`, WalletErrorCode.INVALID_CONFIGURATION, chain);
}

export interface SendErrorModel {
  kind: SendErrorKind;
  title: string;
  body: string;
  action?: 'retry' | 'resend' | 'none';
  technical: string | null;
  code: WalletErrorCode;
  feeCharged?: boolean;
  txHash?: string | null;
}

/** The send error screen's model of a failed send. */
export function describeSendError(error: WalletError, { networkName }: { networkName: string }): SendErrorModel {
  const d = error.details;
  const name = (networkName ?? '').trim();
  const theNetwork = name === '' ? 'the network' : `the ${name} network`;
  const base = { technical: d.technical, code: error.code };
  switch (d.outcome) {
    case null:
      return { kind: 'not_sent', title: SEND_ERROR_TITLES.not_sent, body: d.userMessage, action: d.retryable ? 'retry' : 'none', ...base };
    case 'not_sent':
      return {
        kind: 'not_sent',
        title: SEND_ERROR_TITLES.not_sent,
        body:
          d.userMessage === NOT_SENT_USER_MESSAGE
            ? `Qarn couldn't reach ${theNetwork}, so the transaction was not sent and nothing left your wallet. Check your connection and send again.`
            : d.userMessage,
        action: d.retryable ? 'resend' : 'none',
        ...base,
      };
    case 'rejected':
      return {
        kind: 'rejected',
        title: d.feeCharged ? SEND_ERROR_TITLES.failed_on_chain : SEND_ERROR_TITLES.rejected,
        body: d.userMessage,
        action: d.retryable ? 'retry' : 'none',
        ...base,
        feeCharged: d.feeCharged,
        txHash: d.txHash,
      };
    case 'unknown_outcome':
      return {
        kind: 'unknown_outcome',
        title: SEND_ERROR_TITLES.unknown_outcome,
        body:
          d.userMessage === UNKNOWN_OUTCOME_USER_MESSAGE
            ? `Your transaction was handed to ${theNetwork}, but no confirmation came back. It may still go through. Check its status before sending again: a new send could pay twice.`
            : d.userMessage,
        ...base,
        txHash: d.txHash,
      };
    default:
      return assertNever(d.outcome);
  }
}
