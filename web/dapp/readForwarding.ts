import type { NetworkMode } from '../chains/chainAdapter';
import { WalletError } from '../core/errors/walletError';
import { endpointsOf, isProviderSideRpcError, ProviderError, requestJson, withFailover, type RequestOptions } from '../chains/providers';
import { networkName } from '../chains/registry';

/*
 * Reads that dApp pages send through their provider, answered from the
 * network the page's view is on. Only the read-only methods below leave the
 * wallet; they go to the network's own providers over the page's fetch (the
 * native proxy), with the same failover as the chain adapters, as bare
 * JSON-RPC bodies: no wallet address, key or relay signature is added. The
 * node's result, or its JSON-RPC error, comes back to the page as the node
 * sent it.
 */

/** The read-only EIP-1474 methods forwarded to the network. */
export const FORWARDED_READS: ReadonlySet<string> = new Set([
  'eth_blockNumber',
  'eth_getBalance',
  'eth_call',
  'eth_estimateGas',
  'eth_getTransactionCount',
  'eth_getTransactionByHash',
  'eth_getTransactionReceipt',
  'eth_getBlockByNumber',
  'eth_getBlockByHash',
  'eth_getCode',
  'eth_getStorageAt',
  'eth_getLogs',
  'eth_gasPrice',
  'eth_maxPriorityFeePerGas',
  'eth_feeHistory',
  'web3_clientVersion',
]);

/** The widest block range of an eth_getLogs that is forwarded. */
export const LOG_BLOCK_RANGE_MAX = 10_000n;

export interface RpcErrorBody {
  code: number;
  message: string;
  data?: unknown;
}

export type ReadAnswer = { result: unknown } | { error: RpcErrorBody };

export interface ForwardOptions extends RequestOptions {
  mode?: NetworkMode;
}

let nextId = 0;

function rpcErrorOf(raw: unknown): RpcErrorBody | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const e = raw as Record<string, unknown>;
  if (typeof e.code !== 'number' || !Number.isInteger(e.code) || typeof e.message !== 'string') return null;
  return Object.hasOwn(e, 'data') ? { code: e.code, message: e.message, data: e.data } : { code: e.code, message: e.message };
}

/**
 * One call to the network's providers in failover order. A provider that
 * cannot answer (transport, HTTP status, a malformed body, or an error that
 * says the provider itself failed) passes the call on to the next one; when
 * none answers, the last provider-side JSON-RPC error is the answer, else a
 * -32603 naming the network.
 */
async function callNetwork(network: string, method: string, params: unknown[], opts: ForwardOptions): Promise<ReadAnswer> {
  let lastNodeError: RpcErrorBody | null = null;
  try {
    return await withFailover(
      endpointsOf(network, ['evm-rpc'], opts.mode),
      async (ep) => {
        const body = JSON.stringify({ jsonrpc: '2.0', id: ++nextId, method, params });
        const json = await requestJson(ep, { method: 'POST', path: '', body }, opts);
        if (typeof json !== 'object' || json === null || Array.isArray(json)) {
          throw new ProviderError(`${ep.id}: ${method} answer is not a JSON-RPC object`, 'invalid_answer', ep.id);
        }
        const o = json as Record<string, unknown>;
        if (o.error !== undefined && o.error !== null) {
          const e = rpcErrorOf(o.error);
          if (!e) throw new ProviderError(`${ep.id}: ${method} answered a malformed error`, 'invalid_answer', ep.id);
          if (isProviderSideRpcError(e.code, e.message)) {
            lastNodeError = e;
            throw new ProviderError(`${ep.id}: ${method} error ${e.code}`, 'rpc', ep.id);
          }
          return { error: e };
        }
        if (!Object.hasOwn(o, 'result')) throw new ProviderError(`${ep.id}: ${method} answer has no result`, 'invalid_answer', ep.id);
        return { result: o.result };
      },
      { networkId: network, what: method },
    );
  } catch (e) {
    if (!(e instanceof WalletError)) throw e;
    return { error: lastNodeError ?? { code: -32603, message: `Qarn could not reach ${networkName(network)} right now.` } };
  }
}

const BLOCK_TAGS = new Set(['latest', 'pending', 'safe', 'finalized']);

/** A block given as a quantity, "earliest" or a tag; null for a tag that needs the head, undefined for nonsense. */
function blockNumberOf(v: unknown): bigint | null | undefined {
  if (v === undefined || v === null) return null;
  if (v === 'earliest') return 0n;
  if (typeof v !== 'string') return undefined;
  if (BLOCK_TAGS.has(v)) return null;
  if (!/^0x[0-9a-fA-F]{1,64}$/.test(v)) return undefined;
  return BigInt(v);
}

/**
 * Checks an eth_getLogs filter: a single block (blockHash) passes; a range
 * passes when it spans at most LOG_BLOCK_RANGE_MAX blocks, the head taken
 * from the network where a tag stands for it.
 */
async function logRangeRefusal(network: string, filter: unknown, opts: ForwardOptions): Promise<RpcErrorBody | null> {
  if (typeof filter !== 'object' || filter === null || Array.isArray(filter)) {
    return { code: -32602, message: 'eth_getLogs needs a filter object.' };
  }
  const f = filter as Record<string, unknown>;
  if (f.blockHash !== undefined && f.blockHash !== null) {
    return f.fromBlock === undefined && f.toBlock === undefined ? null : { code: -32602, message: 'A filter with blockHash has no block range.' };
  }
  const from = blockNumberOf(f.fromBlock);
  const to = blockNumberOf(f.toBlock);
  if (from === undefined || to === undefined) return { code: -32602, message: 'The block range of eth_getLogs is not readable.' };
  let head: bigint | null = null;
  if (from === null || to === null) {
    const r = await callNetwork(network, 'eth_blockNumber', [], opts);
    if ('error' in r) return r.error;
    if (typeof r.result !== 'string' || !/^0x[0-9a-fA-F]{1,64}$/.test(r.result)) {
      return { code: -32603, message: `Qarn could not read the latest block of ${networkName(network)}.` };
    }
    head = BigInt(r.result);
  }
  const lo = from ?? (head as bigint);
  const hi = to ?? (head as bigint);
  if (hi >= lo && hi - lo + 1n > LOG_BLOCK_RANGE_MAX) {
    return { code: -32005, message: `Qarn forwards eth_getLogs over at most ${LOG_BLOCK_RANGE_MAX.toString()} blocks.` };
  }
  return null;
}

/** Forwards one read of the list to `network`; a method off the list is the caller's to refuse. */
export async function forwardRead(network: string, method: string, params: unknown, opts: ForwardOptions = {}): Promise<ReadAnswer> {
  if (!FORWARDED_READS.has(method)) throw new Error(`${method} is not a forwarded read`);
  if (params !== undefined && !Array.isArray(params)) return { error: { code: -32602, message: `${method} takes its params as an array.` } };
  const list = (params ?? []) as unknown[];
  if (method === 'eth_getLogs') {
    const refusal = await logRangeRefusal(network, list[0], opts);
    if (refusal) return { error: refusal };
  }
  return callNetwork(network, method, list, opts);
}
