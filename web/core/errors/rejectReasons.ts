/** Why a node refused a transaction, as the broadcast classifiers name it. */
export const REJECT_REASONS = [
  'insufficient_funds',
  'fee_too_low',
  'below_minimum',
  'nonce_conflict',
  'expired',
  'invalid_destination',
  'contract_revert',
  'bad_signature',
  'malformed',
  'other',
] as const;
export type RejectReason = (typeof REJECT_REASONS)[number];

export const REPORT_TO_SUPPORT = 'This is a problem in Qarn, not something you did. Please report it to Qarn support.';
export const NOTHING_SENT_NOTE = 'Nothing was sent.';
export const FEE_CHARGED_NOTE = 'It was recorded on-chain as failed, and the network fee was charged.';

interface ReasonRow {
  readonly retryable: boolean;
  readonly text: string;
  readonly advice: string | null;
}

export const REJECT_REASON_TABLE: Readonly<Record<RejectReason, ReasonRow>> = Object.freeze({
  insufficient_funds: {
    retryable: false,
    text: "The network says your balance can't cover this amount plus the network fee.",
    advice: null,
  },
  fee_too_low: {
    retryable: true,
    text: 'The network fee was too low for current network conditions.',
    advice: 'Try again to get a fresh fee estimate.',
  },
  below_minimum: {
    retryable: false,
    text: 'The amount is below the minimum this network accepts for this transfer.',
    advice: null,
  },
  nonce_conflict: {
    retryable: true,
    text: 'Another transaction from this account was processed first, so this one is no longer valid.',
    advice: 'Check your recent activity before trying again.',
  },
  expired: {
    retryable: true,
    text: 'The transaction expired before the network processed it.',
    advice: 'Try again to prepare a new one.',
  },
  invalid_destination: {
    retryable: false,
    text: "The network won't accept this recipient. The address may not be active on this network yet.",
    advice: null,
  },
  contract_revert: { retryable: false, text: 'The token contract refused this transfer.', advice: null },
  bad_signature: {
    retryable: false,
    text: "The network couldn't verify the transaction's signature.",
    advice: REPORT_TO_SUPPORT,
  },
  malformed: { retryable: false, text: "The network couldn't read this transaction.", advice: REPORT_TO_SUPPORT },
  other: { retryable: false, text: 'The network rejected this transaction.', advice: null },
});

export const REJECT_REASON_TEXT: Readonly<Record<RejectReason, string>> = Object.freeze(
  Object.fromEntries(REJECT_REASONS.map((r) => [r, REJECT_REASON_TABLE[r].text])) as Record<RejectReason, string>,
);
export const REJECT_REASON_ADVICE: Readonly<Record<RejectReason, string | null>> = Object.freeze(
  Object.fromEntries(REJECT_REASONS.map((r) => [r, REJECT_REASON_TABLE[r].advice])) as Record<RejectReason, string | null>,
);

export const RETRYABLE_REJECTS: readonly RejectReason[] = ['fee_too_low', 'nonce_conflict', 'expired'];
export const PAYLOAD_INTRINSIC_REJECTS: readonly RejectReason[] = ['malformed', 'bad_signature'];

export function isRejectReason(v: unknown): v is RejectReason {
  return typeof v === 'string' && (REJECT_REASONS as readonly string[]).includes(v);
}

export function isRetryableReject(reason: RejectReason): boolean {
  return RETRYABLE_REJECTS.includes(reason);
}

export function isPayloadIntrinsicReject(reason: RejectReason): boolean {
  return PAYLOAD_INTRINSIC_REJECTS.includes(reason);
}

/** The reason's text, the fee note, then the reason's advice when it has one. */
export function rejectionUserMessage({ reason, feeCharged }: { reason: RejectReason; feeCharged: boolean }): string {
  const row = REJECT_REASON_TABLE[reason];
  const parts = [row.text, feeCharged ? FEE_CHARGED_NOTE : NOTHING_SENT_NOTE];
  if (row.advice) parts.push(row.advice);
  return parts.join(' ');
}
