import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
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

/** Judges a Cosmos SDK node's answer to POST /cosmos/tx/v1beta1/txs (sync mode). */
export function classifyCosmosSdkBroadcast(a: Answer): Verdict {
  const json = a.json as Record<string, unknown> | undefined;
  const resp = json && typeof json === 'object' ? (json.tx_response as Record<string, unknown> | undefined) : undefined;
  if (resp && typeof resp === 'object') {
    const code = typeof resp.code === 'number' ? resp.code : 0;
    const hash = typeof resp.txhash === 'string' ? resp.txhash : '';
    const log = sanitizeTechnicalLine(typeof resp.raw_log === 'string' ? resp.raw_log : `code ${code}`);
    const space = typeof resp.codespace === 'string' ? resp.codespace : 'sdk';
    if (code === 0) return { kind: 'accepted', txHash: hash };
    const reason = space === 'sdk' || space === '' ? SDK_CODE_REASONS[code] : undefined;
    if (reason === 'already_known') return hash ? { kind: 'already_known', txHash: hash } : { kind: 'already_known' };
    if (reason) return { kind: 'rejected', reason, nodeMessage: log };
    if (/insufficient funds/i.test(log)) return { kind: 'rejected', reason: 'insufficient_funds', nodeMessage: log };
    return { kind: 'unrecognized', nodeMessage: log };
  }
  const message = json && typeof json === 'object' && typeof json.message === 'string' ? json.message : a.bodyText;
  const line = sanitizeTechnicalLine(message);
  if (a.status >= 500) return { kind: 'ambiguous', detail: `HTTP ${a.status}: ${line.slice(0, 160)}` };
  return { kind: 'unrecognized', nodeMessage: line === '' ? `HTTP ${a.status}` : line };
}
