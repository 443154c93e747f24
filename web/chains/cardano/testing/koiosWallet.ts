import { CardanoAdapter } from '../cardanoAdapter';
import { fakeKoios, koiosEndpoint, type Host, type Route } from './fakeKoios';

/* A mainnet Cardano adapter over a fake Koios host that knows one wallet's outputs. */

/** The standard test phrase's account-0 base address (payment m/1852'/1815'/0'/0/0, stake m/1852'/1815'/0'/2/0). */
export const OWN = 'addr1qy8ac7qqy0vtulyl7wntmsxc6wex80gvcyjy33qffrhm7sh927ysx5sftuw0dlft05dz3c7revpf7jx0xnlcjz3g69mq4afdhv';
export const OTHER = 'addr1vx2fxv2umyhttkxyxp8x0dlpdt3k6cwng5pxj3jhsydzers66hrl8';

export function utxo(hash: string, index: number, value: string, assets = false) {
  return { tx_hash: hash, tx_index: index, value, asset_list: assets ? [{ policy_id: 'ab'.repeat(28), asset_name: '', quantity: '1' }] : [] };
}

/** A Koios host: the sender holds the given outputs (10 ADA and 3 ADA by default). */
export function koios(utxos = [utxo('aa'.repeat(32), 0, '10000000'), utxo('bb'.repeat(32), 1, '3000000')], submit?: Route): Route {
  return (path, body) => {
    if (path === '/address_info') {
      const total = utxos.reduce((s, u) => s + BigInt(u.value), 0n);
      return { body: (body as { _addresses: string[] })._addresses[0] === OWN ? [{ address: OWN, balance: total.toString(), utxo_set: utxos }] : [] };
    }
    if (path === '/tip')
      return { body: [{ hash: 'cc'.repeat(32), epoch_no: 520, abs_slot: 140000000, epoch_slot: 1000, block_no: 11000000, block_time: 1_730_000_000 }] };
    if (path === '/epoch_params?_epoch_no=520')
      return { body: [{ epoch_no: 520, min_fee_a: 44, min_fee_b: 155381, coins_per_utxo_size: '4310', max_tx_size: 16384 }] };
    if (path === '/ogmios')
      return submit?.(path, body) ?? { body: { jsonrpc: '2.0', method: 'submitTransaction', result: { transaction: { id: 'ef'.repeat(32) } }, id: null } };
    return undefined;
  };
}

export function adapterWith(hosts: Record<string, Host>) {
  const f = fakeKoios(hosts);
  return {
    adapter: new CardanoAdapter({ api: { mode: 'mainnet', endpoints: Object.keys(hosts).map(koiosEndpoint), fetchImpl: f.fetch } }),
    requests: f.requests,
  };
}
