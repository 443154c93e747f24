import { blake2b } from '@noble/hashes/blake2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import type { NetworkMode } from '../chainAdapter';
import { anyNumber } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { endpointsOf, jsonRpcCall, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { POLKADOT_NETWORK } from './constants';
import { readLe } from './scale';

/*
 * Reads of an Asset Hub node's JSON-RPC interface over HTTP, with failover
 * across the network's public nodes.
 */

export interface SubstrateOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Nodes to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function substrateEndpoints(opts?: SubstrateOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(POLKADOT_NETWORK, ['substrate-rpc'], opts?.mode);
}

export function substrateCall(method: string, params: unknown[], opts?: SubstrateOptions): Promise<unknown> {
  return withFailover(substrateEndpoints(opts), (ep) => jsonRpcCall(ep, method, params, opts), { networkId: POLKADOT_NETWORK, what: method });
}

function invalid(what: string): WalletError {
  return new WalletError(`Asset Hub ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, POLKADOT_NETWORK);
}

function hash32(v: unknown, what: string): Uint8Array {
  if (typeof v !== 'string' || !/^0x[0-9a-fA-F]{64}$/.test(v)) throw invalid(what);
  return hexToBytes(v.slice(2));
}

/** The storage key of System.Account for an account id: twox128("System") ‖ twox128("Account") ‖ blake2_128(id) ‖ id. */
export function accountStorageKey(accountId: Uint8Array): string {
  return `0x26aa394eea5630e07c48ae0c9558cef7b99d880ec681799c0cf30e8886371da9${bytesToHex(blake2b(accountId, { dkLen: 16 }))}${bytesToHex(accountId)}`;
}

export interface AccountBalance {
  free: bigint;
  reserved: bigint;
  frozen: bigint;
}

/** The account's balances (all zero for an account the chain does not hold). */
export async function fetchAccountBalance(accountId: Uint8Array, opts?: SubstrateOptions): Promise<AccountBalance> {
  const r = await substrateCall('state_getStorage', [accountStorageKey(accountId)], opts);
  if (r === null) return { free: 0n, reserved: 0n, frozen: 0n };
  if (typeof r !== 'string' || !/^0x(?:[0-9a-fA-F]{2})+$/.test(r)) throw invalid('state_getStorage');
  const b = hexToBytes(r.slice(2));
  // AccountInfo: nonce, consumers, providers, sufficients (u32 each), then free, reserved, frozen, flags (u128 each).
  if (b.length < 16 + 48) throw invalid('state_getStorage');
  return { free: readLe(b, 16, 16), reserved: readLe(b, 32, 16), frozen: readLe(b, 48, 16) };
}

export interface ChainState {
  genesisHash: Uint8Array;
  blockNumber: bigint;
  blockHash: Uint8Array;
  specVersion: number;
  transactionVersion: number;
  nonce: bigint;
}

const Header = z.object({ number: z.string().regex(/^0x[0-9a-fA-F]+$/) });
const RuntimeVersion = z.object({ specVersion: anyNumber, transactionVersion: anyNumber });

export async function fetchChainState(address: string, opts?: SubstrateOptions): Promise<ChainState> {
  const [genesis, head, version, nonce] = await Promise.all([
    substrateCall('chain_getBlockHash', [0], opts),
    substrateCall('chain_getFinalizedHead', [], opts),
    substrateCall('state_getRuntimeVersion', [], opts),
    substrateCall('system_accountNextIndex', [address], opts),
  ]);
  const blockHash = hash32(head, 'chain_getFinalizedHead');
  const header = Header.safeParse(await substrateCall('chain_getHeader', [head], opts));
  if (!header.success) throw invalid('chain_getHeader');
  const v = RuntimeVersion.safeParse(version);
  if (!v.success) throw invalid('state_getRuntimeVersion');
  if (typeof nonce !== 'number' || !Number.isSafeInteger(nonce) || nonce < 0) throw invalid('system_accountNextIndex');
  return {
    genesisHash: hash32(genesis, 'chain_getBlockHash'),
    blockNumber: BigInt(header.data.number),
    blockHash,
    specVersion: v.data.specVersion,
    transactionVersion: v.data.transactionVersion,
    nonce: BigInt(nonce),
  };
}

const FeeInfo = z.object({
  partialFee: z.union([z.string().regex(/^\d+$/), z.number().refine((n) => Number.isSafeInteger(n) && n >= 0)]),
});

/** The fee the node computes for an extrinsic (its "partialFee", in plancks). */
export async function fetchPartialFee(extrinsicHex: string, opts?: SubstrateOptions): Promise<bigint> {
  const r = FeeInfo.safeParse(await substrateCall('payment_queryInfo', [extrinsicHex], opts));
  if (!r.success) throw invalid('payment_queryInfo');
  return BigInt(r.data.partialFee);
}
