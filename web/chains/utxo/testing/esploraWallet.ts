import { expect } from 'vitest';
import { Transaction } from 'bitcoinjs-lib';
import type { WalletError } from '../../../core/errors/walletError';
import { BitcoinAdapter } from '../adapters';
import { json, routedFetch, text, type Route } from '../testSupport';

/* A mainnet Bitcoin adapter over fake Esplora hosts that know one wallet's coins. */

export const BTC_ADDRESS = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
export const RECIPIENT = 'bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh';
export const TXA = 'aa'.repeat(32);
export const TXB = 'bb'.repeat(32);
export const TXC = 'cc'.repeat(32);

// Esplora's documented answers: /fee-estimates maps a confirmation target to sat/vB.
export const FEES = { '1': 20.4, '2': 18, '3': 15, '6': 10.2, '144': 2.1, '504': 1, '1008': 1 };
export const utxo = (txid: string, vout: number, value: number, confirmed = true) => ({
  txid,
  vout,
  value,
  status: confirmed ? { confirmed: true, block_height: 840_000, block_hash: '00'.repeat(32), block_time: 1_713_000_000 } : { confirmed: false },
});

export function esplora(host: string, state: { utxos: unknown[]; broadcast?: Route }): Record<string, Route> {
  return {
    [`GET ${host}/address/${BTC_ADDRESS}/utxo`]: () => json(state.utxos),
    [`GET ${host}/fee-estimates`]: () => json(FEES),
    [`POST ${host}/tx`]: (r) => (state.broadcast ? state.broadcast(r) : text(Transaction.fromHex(r.body).getId())),
  };
}

export function bitcoinWith(routes: Record<string, Route>) {
  const fetch = routedFetch(routes);
  return { adapter: new BitcoinAdapter({ fetch, mode: () => 'mainnet' }), fetch };
}

export async function build(adapter: BitcoinAdapter, params: Partial<Parameters<BitcoinAdapter['buildTransaction']>[0]> = {}) {
  return adapter.buildTransaction({ from: BTC_ADDRESS, to: RECIPIENT, amount: '0.001', ...params });
}

export function expectError(r: { ok: boolean; error?: WalletError }, code: string): WalletError {
  expect(r.ok).toBe(false);
  const e = r.error as WalletError;
  expect(e.code).toBe(code);
  return e;
}
