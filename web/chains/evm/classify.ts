import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyValue, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { readJsonRpcError } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';

/*
 * How an EVM node's answer to eth_sendRawTransaction reads, after the
 * broadcast model's common HTTP rules. Node texts differ between clients
 * (geth, erigon, nethermind, reth, anvil, BSC and Avalanche forks); the
 * patterns below cover their wording of the same refusals.
 */

const HASH = /^0x[0-9a-fA-F]{64}$/;

const ALREADY_KNOWN = /already known|known transaction|already imported|already exists|alreadyknown|already in (the )?(mem)?pool/i;
const PROVIDER_SIDE = /rate.?limit|too many requests|limit exceeded|capacity|method not found|not supported|unavailable|temporarily/i;

const REJECTIONS: ReadonlyArray<[RegExp, RejectReason]> = [
  [/insufficient funds|insufficient balance/i, 'insufficient_funds'],
  [/nonce too low|nonce too high|nonce has already been used|invalid nonce|nonce gap/i, 'nonce_conflict'],
  [
    /underpriced|fee cap less than block base fee|max fee per gas less than block base fee|fee too low|gas price too low|tip too low|maxfeepergas .*less than/i,
    'fee_too_low',
  ],
  [/invalid sender|invalid signature|invalid chain ?id|chain ?id mismatch|only replay-protected|incorrect chain/i, 'bad_signature'],
  [/rlp|decode|malformed|typed transaction too short|transaction type not supported|invalid transaction|invalid raw/i, 'malformed'],
  [/intrinsic gas too low|exceeds block gas limit|gas limit reached|oversized data/i, 'other'],
];

const RpcAnswer = objectOf({ error: anyValue, result: anyValue });

function rpcError(json: unknown): { code: number | null; message: string } | null {
  const e = readFields(RpcAnswer, json).error;
  if (e === undefined || e === null) return null;
  if (typeof e === 'string') return { code: null, message: e };
  const o = readJsonRpcError(json);
  if (!o) return { code: null, message: String(e) };
  return { code: o.code ?? null, message: typeof o.message === 'string' ? o.message : JSON.stringify(o.raw) };
}

export function classifyEvmAnswer(answer: Answer): Verdict {
  const json = answer.json;
  const error = rpcError(json);
  if (error) {
    const m = error.message;
    if (ALREADY_KNOWN.test(m)) return { kind: 'already_known' };
    if (error.code === -32005 || error.code === -32601 || error.code === 429 || PROVIDER_SIDE.test(m)) {
      return { kind: 'node_unavailable', detail: `node error ${error.code ?? ''}: ${m}`.slice(0, 300) };
    }
    for (const [pattern, reason] of REJECTIONS) if (pattern.test(m)) return { kind: 'rejected', reason, nodeMessage: m };
    return { kind: 'unrecognized', nodeMessage: m };
  }
  if (typeof json === 'object' && json !== null && Object.hasOwn(json, 'result')) {
    const { result } = readFields(RpcAnswer, json);
    if (typeof result === 'string' && HASH.test(result)) return { kind: 'accepted', txHash: result.toLowerCase() };
    return { kind: 'ambiguous', detail: `HTTP ${answer.status}: the node answered without a transaction hash` };
  }
  if (answer.status >= 400 && answer.status < 500) return { kind: 'unrecognized', nodeMessage: `HTTP ${answer.status}: ${answer.bodyText.slice(0, 160)}` };
  return { kind: 'ambiguous', detail: `HTTP ${answer.status}: not a JSON-RPC answer` };
}
