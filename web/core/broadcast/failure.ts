import { lazySchema, z } from '../zod';
import { REJECT_REASONS, type RejectReason } from '../errors/rejectReasons';
import { capLength, sanitizeTechnical, sanitizeTechnicalLine, TECHNICAL_LINE_MAX_CHARS } from '../technical/sanitize';
import { assertNever } from '../errors/assertNever';

/** What one broadcast attempt came to. */
export type Verdict =
  | { kind: 'accepted'; txHash: string }
  | { kind: 'already_known'; txHash?: string }
  | { kind: 'rejected'; reason: RejectReason; nodeMessage: string; feeCharged?: boolean; txHash?: string }
  | { kind: 'unrecognized'; nodeMessage: string }
  | { kind: 'rejected_opaque'; detail: string }
  | { kind: 'node_unavailable'; detail: string }
  | { kind: 'ambiguous'; detail: string };

export const VERDICT_KINDS = [
  'accepted',
  'already_known',
  'rejected',
  'unrecognized',
  'rejected_opaque',
  'node_unavailable',
  'ambiguous',
] as const satisfies readonly Verdict['kind'][];

export interface Attempt {
  provider: string;
  backend?: string;
  httpStatus: number | null;
  verdict: Verdict;
}

export type BroadcastFailure =
  | { kind: 'not_sent'; attempts: Attempt[] }
  | {
      kind: 'rejected';
      reason: RejectReason;
      nodeMessage: string;
      retryable: boolean;
      feeCharged: boolean;
      txHash: string | null;
      attempts: Attempt[];
    }
  | { kind: 'unknown_outcome'; txHash: string | null; attempts: Attempt[] };

export const FAILURE_KINDS = ['not_sent', 'rejected', 'unknown_outcome'] as const satisfies readonly BroadcastFailure['kind'][];

const reasonSchema = lazySchema(() => z.enum(REJECT_REASONS));
const verdictSchema = lazySchema(() =>
  z.discriminatedUnion('kind', [
    z.object({ kind: z.literal('accepted'), txHash: z.string() }),
    z.object({ kind: z.literal('already_known'), txHash: z.string().optional() }),
    z.object({
      kind: z.literal('rejected'),
      reason: reasonSchema(),
      nodeMessage: z.string(),
      feeCharged: z.boolean().optional(),
      txHash: z.string().optional(),
    }),
    z.object({ kind: z.literal('unrecognized'), nodeMessage: z.string() }),
    z.object({ kind: z.literal('rejected_opaque'), detail: z.string() }),
    z.object({ kind: z.literal('node_unavailable'), detail: z.string() }),
    z.object({ kind: z.literal('ambiguous'), detail: z.string() }),
  ]),
);
const attemptSchema = lazySchema(() =>
  z.object({
    provider: z.string(),
    backend: z.string().optional(),
    httpStatus: z.number().nullable(),
    verdict: verdictSchema(),
  }),
);
const failureSchema = lazySchema(() =>
  z.discriminatedUnion('kind', [
    z.object({ kind: z.literal('not_sent'), attempts: z.array(attemptSchema()) }),
    z.object({
      kind: z.literal('rejected'),
      reason: reasonSchema(),
      nodeMessage: z.string(),
      retryable: z.boolean(),
      feeCharged: z.boolean(),
      txHash: z.string().nullable(),
      attempts: z.array(attemptSchema()),
    }),
    z.object({ kind: z.literal('unknown_outcome'), txHash: z.string().nullable(), attempts: z.array(attemptSchema()) }),
  ]),
);

/** Validates a failure record with every attempt and verdict. */
export function isBroadcastFailure(value: unknown): value is BroadcastFailure {
  return failureSchema().safeParse(value).success;
}

export function isVerdict(value: unknown): value is Verdict {
  return verdictSchema().safeParse(value).success;
}

/** True when the bytes of this failed broadcast may have reached a node. */
export function priorDeliveryPossibleAfter(failure: BroadcastFailure): boolean {
  return failure.kind === 'unknown_outcome' || failure.attempts.some((a) => a.verdict.kind === 'ambiguous');
}

export function verdictText(v: Verdict): string {
  switch (v.kind) {
    case 'accepted':
      return v.txHash ? `accepted ${v.txHash}` : 'accepted (the node named no transaction id)';
    case 'already_known':
      return 'already known to the node';
    case 'rejected':
      return `rejected (${v.reason}${v.feeCharged ? ', fee charged' : ''}): ${sanitizeTechnicalLine(v.nodeMessage)}`;
    case 'unrecognized':
      return `refused: ${sanitizeTechnicalLine(v.nodeMessage)}`;
    case 'rejected_opaque':
      return `refused, reason hidden: ${sanitizeTechnicalLine(v.detail)}`;
    case 'node_unavailable':
      return `not reached: ${sanitizeTechnicalLine(v.detail)}`;
    case 'ambiguous':
      return `no clear answer: ${sanitizeTechnicalLine(v.detail)}`;
    default:
      return assertNever(v);
  }
}

/** One line per attempt: "<n>. <label> · HTTP <status> · <verdict text>". */
export function transcript(attempts: readonly Attempt[]): string[] {
  return attempts.map((a, i) => {
    const status = a.httpStatus === null ? '' : ` · HTTP ${a.httpStatus}`;
    return capLength(`${i + 1}. ${a.provider}${status} · ${verdictText(a.verdict)}`, TECHNICAL_LINE_MAX_CHARS);
  });
}

/** The technical text of a failed broadcast: its outcome, hash and attempts. */
export function describeBroadcastFailure(chain: string, failure: BroadcastFailure): string {
  const lines: string[] = [];
  switch (failure.kind) {
    case 'rejected':
      lines.push(`${chain} · rejected (${failure.reason}${failure.feeCharged ? ', fee charged' : ''})`);
      if (failure.txHash !== null) lines.push(`tx ${failure.txHash}`);
      break;
    case 'unknown_outcome':
      lines.push(`${chain} · unknown_outcome`);
      if (failure.txHash !== null) lines.push(`tx ${failure.txHash}`);
      break;
    case 'not_sent':
      lines.push(`${chain} · not_sent`);
      break;
    default:
      assertNever(failure);
  }
  if (failure.attempts.length === 0) lines.push('no providers were tried');
  else lines.push(...transcript(failure.attempts));
  return sanitizeTechnical(lines.join('\n'));
}
