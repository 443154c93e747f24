import type { NetworkMode } from '../chainAdapter';
import { anyNumber, anyValue, maybe, maybeNumber, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { z } from '../../core/zod';
import { endpointsOf, requestJson, withFailover, type RequestOptions } from '../providers';
import type { Endpoint } from '../registry';
import { CARDANO_NETWORK, DEFAULT_COINS_PER_UTXO_BYTE, DEFAULT_MIN_FEE_A, DEFAULT_MIN_FEE_B } from './constants';

/*
 * Reads of Koios, Cardano's public REST API (PostgREST answers: JSON
 * arrays), with failover across the network's Koios hosts.
 */

export interface KoiosOptions extends RequestOptions {
  mode?: NetworkMode;
  /** Hosts to use instead of the registry's list (tests). */
  endpoints?: readonly Endpoint[];
}

export function koiosEndpoints(opts?: KoiosOptions): readonly Endpoint[] {
  return opts?.endpoints ?? endpointsOf(CARDANO_NETWORK, ['koios'], opts?.mode);
}

function invalid(what: string): WalletError {
  return new WalletError(`Koios ${what}: unexpected answer`, WalletErrorCode.INVALID_RPC_RESPONSE, CARDANO_NETWORK);
}

const Rows = z.array(z.unknown());

async function koios(method: 'GET' | 'POST', path: string, body: unknown, what: string, opts?: KoiosOptions): Promise<unknown[]> {
  const req = method === 'GET' ? { method, path } : { method, path, body: JSON.stringify(body) };
  const r = Rows.safeParse(await withFailover(koiosEndpoints(opts), (ep) => requestJson(ep, req, opts), { networkId: CARDANO_NETWORK, what }));
  if (!r.success) throw invalid(what);
  return r.data;
}

function lovelace(v: unknown, what: string): bigint {
  if (typeof v === 'string' && /^\d+$/.test(v)) return BigInt(v);
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return BigInt(v);
  throw invalid(what);
}

export interface Utxo {
  txHash: string;
  index: number;
  value: bigint;
  /** Whether the output also holds native tokens (such outputs are left alone). */
  hasAssets: boolean;
}

export interface AddressState {
  balance: bigint;
  utxos: Utxo[];
}

/** The ADA of the outputs this wallet spends (those without tokens), and the ADA held beside tokens, which it leaves alone. */
export function adaOnlyValue(state: AddressState): { spendable: bigint; besideTokens: bigint } {
  let spendable = 0n;
  let besideTokens = 0n;
  for (const u of state.utxos) {
    if (u.hasAssets) besideTokens += u.value;
    else spendable += u.value;
  }
  return { spendable, besideTokens };
}

const AddressRow = objectOf({ balance: anyValue, utxo_set: maybe(z.array(z.unknown())) });
const UtxoRow = z.looseObject({ tx_hash: z.string().regex(/^[0-9a-f]{64}$/), tx_index: anyNumber, value: anyValue, asset_list: anyValue });

export async function fetchAddressState(address: string, opts?: KoiosOptions): Promise<AddressState> {
  const rows = await koios('POST', '/address_info', { _addresses: [address] }, 'address_info', opts);
  if (!rows[0]) return { balance: 0n, utxos: [] };
  const row = readFields(AddressRow, rows[0]);
  const utxos = (row.utxo_set ?? []).map((entry) => {
    const u = UtxoRow.safeParse(entry);
    if (!u.success) throw invalid('address_info');
    const { tx_hash, tx_index, value, asset_list } = u.data;
    return { txHash: tx_hash, index: tx_index, value: lovelace(value, 'address_info'), hasAssets: Array.isArray(asset_list) && asset_list.length > 0 };
  });
  return { balance: lovelace(row.balance, 'address_info'), utxos };
}

export interface Tip {
  epoch: number;
  slot: bigint;
}

const TipRow = z.looseObject({ epoch_no: anyNumber, abs_slot: anyValue });

export async function fetchTip(opts?: KoiosOptions): Promise<Tip> {
  const t = TipRow.safeParse((await koios('GET', '/tip', undefined, 'tip', opts))[0]);
  if (!t.success) throw invalid('tip');
  return { epoch: t.data.epoch_no, slot: lovelace(t.data.abs_slot, 'tip') };
}

export interface FeeParams {
  minFeeA: bigint;
  minFeeB: bigint;
  coinsPerUtxoByte: bigint;
}

const ParamsRow = objectOf({ min_fee_a: anyValue, min_fee_b: anyValue, coins_per_utxo_size: anyValue });

export async function fetchFeeParams(epoch: number, opts?: KoiosOptions): Promise<FeeParams> {
  const first = (await koios('GET', `/epoch_params?_epoch_no=${epoch}`, undefined, 'epoch_params', opts))[0];
  if (!first) throw invalid('epoch_params');
  const p = readFields(ParamsRow, first);
  const get = (v: unknown, d: bigint) => (v === undefined || v === null ? d : lovelace(v, 'epoch_params'));
  return {
    minFeeA: get(p.min_fee_a, DEFAULT_MIN_FEE_A),
    minFeeB: get(p.min_fee_b, DEFAULT_MIN_FEE_B),
    coinsPerUtxoByte: get(p.coins_per_utxo_size, DEFAULT_COINS_PER_UTXO_BYTE),
  };
}

const StatusRow = objectOf({ num_confirmations: maybeNumber });

/** Confirmations of a transaction, or null when Koios does not know it. */
export async function fetchConfirmations(txHash: string, opts?: KoiosOptions): Promise<number | null> {
  const r = readFields(StatusRow, (await koios('POST', '/tx_status', { _tx_hashes: [txHash] }, 'tx_status', opts))[0]);
  return r.num_confirmations ?? null;
}
