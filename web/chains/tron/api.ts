import type { NetworkMode } from '../chainAdapter';
import { anyValue, maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { endpointsOf, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { bytesToHex } from '@noble/hashes/utils.js';
import { MAX_DECIMALS } from '../../core/amount/amounts';
import { DEFAULT_BANDWIDTH_PRICE_SUN, DEFAULT_CREATE_ACCOUNT_FEE_SUN, DEFAULT_ENERGY_PRICE_SUN, TRON_NETWORK } from './constants';

/*
 * Reads of a TRON full node's HTTP API (/wallet/...), as TronGrid and the
 * other public nodes serve it, with failover across the network's hosts.
 */

export interface TronApiOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Hosts to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function tronEndpoints(opts?: TronApiOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(TRON_NETWORK, ['trongrid'], opts?.mode);
}

const TronRecord = z.looseObject({});

export async function tronPost(path: string, body: Record<string, unknown>, what: string, opts?: TronApiOptions): Promise<Record<string, unknown>> {
  const text = JSON.stringify(body);
  const r = await withFailover(tronEndpoints(opts), (ep) => requestJson(ep, { method: 'POST', path, body: text }, opts), { networkId: TRON_NETWORK, what });
  const record = TronRecord.safeParse(r);
  if (!record.success) throw invalid(what);
  return record.data;
}

function invalid(what: string): WalletError {
  return new WalletError(`TRON ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, TRON_NETWORK);
}

function int(v: unknown, what: string, fallback = 0n): bigint {
  if (v === undefined) return fallback;
  if (typeof v === 'number' && Number.isSafeInteger(v)) return BigInt(v);
  if (typeof v === 'string' && /^-?\d+$/.test(v)) return BigInt(v);
  throw invalid(what);
}

/** The account's TRX balance in sun, or null when the account is not activated. */
export async function fetchTronBalance(address: string, opts?: TronApiOptions): Promise<bigint | null> {
  const a = await tronPost('/wallet/getaccount', { address, visible: true }, 'getaccount', opts);
  if (Object.keys(a).length === 0) return null;
  return int(a.balance, 'getaccount');
}

export interface TronBandwidth {
  /** The free daily bandwidth left. */
  free: bigint;
  /** The bandwidth from staked TRX left. */
  staked: bigint;
}

export async function fetchBandwidth(address: string, opts?: TronApiOptions): Promise<TronBandwidth> {
  const r = await tronPost('/wallet/getaccountresource', { address, visible: true }, 'getaccountresource', opts);
  const left = (limit: unknown, used: unknown) => {
    const v = int(limit, 'getaccountresource') - int(used, 'getaccountresource');
    return v > 0n ? v : 0n;
  };
  return { free: left(r.freeNetLimit, r.freeNetUsed), staked: left(r.NetLimit, r.NetUsed) };
}

export interface TronBlock {
  id: string;
  number: bigint;
  timestamp: bigint;
}

const NowBlock = objectOf({ blockID: maybeString, block_header: maybe(objectOf({ raw_data: anyValue })) });
const RawData = objectOf({ number: anyValue, timestamp: anyValue });

export async function fetchNowBlock(opts?: TronApiOptions): Promise<TronBlock> {
  const b = await tronPost('/wallet/getnowblock', {}, 'getnowblock', opts);
  const { blockID, block_header } = readFields(NowBlock, b);
  const found = block_header?.raw_data;
  if (blockID === undefined || !/^[0-9a-fA-F]{64}$/.test(blockID) || !found) throw invalid('getnowblock');
  const header = readFields(RawData, found);
  return { id: blockID.toLowerCase(), number: int(header.number, 'getnowblock'), timestamp: int(header.timestamp, 'getnowblock') };
}

/** The ABI word of a TRON address: its 20 bytes after the 0x41 prefix, left-padded to 32. */
export function addressWord(address: Uint8Array): string {
  return bytesToHex(address.slice(1)).padStart(64, '0');
}

const ConstantCall = objectOf({
  result: maybe(objectOf({ result: anyValue })),
  constant_result: maybe(z.array(z.unknown())),
  transaction: maybe(objectOf({ ret: maybe(z.array(z.unknown())) })),
  energy_used: anyValue,
  energy_penalty: anyValue,
});
const ContractRet = objectOf({ contractRet: anyValue });

function constantCall(owner: string, contract: string, selector: string, parameter: string, opts?: TronApiOptions) {
  return tronPost(
    '/wallet/triggerconstantcontract',
    { owner_address: owner, contract_address: contract, function_selector: selector, parameter, visible: true },
    'triggerconstantcontract',
    opts,
  );
}

/**
 * The one-word answer of a constant call; a call the node could not run, one
 * that reverted, or an answer that is not a single word is refused as
 * INVALID_RPC_RESPONSE (an unreachable node fails as PROVIDER_UNAVAILABLE).
 */
async function constantWord(owner: string, contract: string, selector: string, parameter: string, what: string, opts?: TronApiOptions): Promise<bigint> {
  const r = readFields(ConstantCall, await constantCall(owner, contract, selector, parameter, opts));
  const word = r.constant_result?.[0];
  const { contractRet } = readFields(ContractRet, r.transaction?.ret?.[0]);
  if (r.result?.result !== true || (contractRet !== undefined && contractRet !== 'SUCCESS')) throw invalid(what);
  if (typeof word !== 'string' || !/^[0-9a-fA-F]{64}$/.test(word)) throw invalid(what);
  return BigInt(`0x${word}`);
}

/** A TRC-20 balance (base units) read with balanceOf through a constant call. */
export function fetchTrc20Balance(contract: string, owner: string, ownerBytes: Uint8Array, opts?: TronApiOptions): Promise<bigint> {
  return constantWord(owner, contract, 'balanceOf(address)', addressWord(ownerBytes), 'balanceOf', opts);
}

/** A TRC-20 token's decimals read from its contract (decimals()); more than the amounts can carry is refused as unreadable. */
export async function fetchTrc20Decimals(contract: string, owner: string, opts?: TronApiOptions): Promise<number> {
  const d = await constantWord(owner, contract, 'decimals()', '', 'decimals', opts);
  if (d > BigInt(MAX_DECIMALS)) throw invalid('decimals');
  return Number(d);
}

/** The energy a TRC-20 call would use, from a dry run on the node; refuses a call that would revert. */
export async function fetchCallEnergy(owner: string, contract: string, selector: string, parameter: string, opts?: TronApiOptions): Promise<bigint> {
  const r = readFields(ConstantCall, await constantCall(owner, contract, selector, parameter, opts));
  if (r.result?.result !== true) throw invalid('triggerconstantcontract');
  const { contractRet } = readFields(ContractRet, r.transaction?.ret?.[0]);
  if (contractRet !== undefined && contractRet !== 'SUCCESS') {
    throw new WalletError('The token contract would refuse this transfer', WalletErrorCode.BUILD_FAILED, TRON_NETWORK);
  }
  const used = int(r.energy_used, 'triggerconstantcontract');
  const penalty = int(r.energy_penalty, 'triggerconstantcontract');
  if (used <= 0n) throw invalid('triggerconstantcontract');
  return used + penalty;
}

export interface TronEnergy {
  /** Energy from staked TRX left. */
  available: bigint;
}

export async function fetchEnergy(address: string, opts?: TronApiOptions): Promise<TronEnergy> {
  const r = await tronPost('/wallet/getaccountresource', { address, visible: true }, 'getaccountresource', opts);
  const v = int(r.EnergyLimit, 'getaccountresource') - int(r.EnergyUsed, 'getaccountresource');
  return { available: v > 0n ? v : 0n };
}

export interface TronFeeParams {
  /** Sun burnt per bandwidth point when the account has none left. */
  bandwidthPrice: bigint;
  /** Sun burnt to activate a new account. */
  createAccountFee: bigint;
  /** Sun burnt for the activation's bandwidth when the sender has no staked bandwidth. */
  createAccountBandwidthFee: bigint;
  /** Sun burnt per energy unit the account lacks. */
  energyPrice: bigint;
}

const ChainParameters = objectOf({ chainParameter: maybe(z.array(z.unknown())) });
const ChainParameter = objectOf({ key: anyValue, value: anyValue });

export async function fetchFeeParams(opts?: TronApiOptions): Promise<TronFeeParams> {
  const r = await tronPost('/wallet/getchainparameters', {}, 'getchainparameters', opts);
  const list = (readFields(ChainParameters, r).chainParameter ?? []).map((p) => readFields(ChainParameter, p));
  const get = (key: string, fallback: bigint) => int(list.find((p) => p.key === key)?.value, 'getchainparameters', fallback);
  return {
    bandwidthPrice: get('getTransactionFee', DEFAULT_BANDWIDTH_PRICE_SUN),
    createAccountFee: get('getCreateNewAccountFeeInSystemContract', DEFAULT_CREATE_ACCOUNT_FEE_SUN),
    createAccountBandwidthFee: get('getCreateAccountFee', 100_000n),
    energyPrice: get('getEnergyFee', DEFAULT_ENERGY_PRICE_SUN),
  };
}
