import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { maybe, maybeNumber, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { fallbackVerdict, reasonByCode } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';

/** Cosmos SDK error codes (codespace "sdk") and what each means for a broadcast. */
const SDK_CODE_REASONS: Readonly<Record<number, RejectReason | 'already_known'>> = {
  2: 'malformed',
  3: 'malformed',
  4: 'bad_signature',
  5: 'insufficient_funds',
  8: 'bad_signature',
  10: 'insufficient_funds',
  13: 'fee_too_low',
  19: 'already_known',
  30: 'expired',
  32: 'nonce_conflict',
};

const BroadcastAnswer = objectOf({
  tx_response: maybe(objectOf({ code: maybeNumber, txhash: maybeString, raw_log: maybeString, codespace: maybeString })),
  message: maybeString,
});

/** Judges a Cosmos SDK node's answer to POST /cosmos/tx/v1beta1/txs (sync mode). */
export function classifyCosmosSdkBroadcast(a: Answer): Verdict {
  const json = readFields(BroadcastAnswer, a.json);
  const resp = json.tx_response;
  if (resp) {
    const code = resp.code ?? 0;
    const hash = resp.txhash ?? '';
    const log = sanitizeTechnicalLine(resp.raw_log ?? `code ${code}`);
    const space = resp.codespace ?? 'sdk';
    if (code === 0) return { kind: 'accepted', txHash: hash };
    const reason = space === 'sdk' || space === '' ? reasonByCode(SDK_CODE_REASONS, code) : undefined;
    if (reason === 'already_known') return hash ? { kind: 'already_known', txHash: hash } : { kind: 'already_known' };
    if (reason) return { kind: 'rejected', reason, nodeMessage: log };
    if (/insufficient funds/i.test(log)) return { kind: 'rejected', reason: 'insufficient_funds', nodeMessage: log };
    return { kind: 'unrecognized', nodeMessage: log };
  }
  const line = sanitizeTechnicalLine(json.message ?? a.bodyText);
  return fallbackVerdict(a.status, line || `HTTP ${a.status}`, `HTTP ${a.status}: ${line.slice(0, 160)}`);
}
