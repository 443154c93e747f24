import type { ChainAdapter } from '../chainAdapter';
import { setBalanceUtxoReconciler } from '../balanceStore';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { BitcoinAdapter, DogecoinAdapter, LitecoinAdapter } from './adapters';
import { UtxoBaseAdapter } from './utxoBaseAdapter';
import { getUtxoManager } from './utxoManager';

/*
 * The Bitcoin-family chunk: loaded on demand, so bitcoinjs-lib stays out of
 * the page's main bundle.
 */

export { BitcoinAdapter, DogecoinAdapter, LitecoinAdapter, type DogecoinRawTransaction } from './adapters';
export {
  UtxoBaseAdapter,
  OP_RETURN_MAX_BYTES,
  type SelectedUtxo,
  type UtxoRawTransaction,
  type UtxoTransferParams,
  type UtxoAdapterDeps,
} from './utxoBaseAdapter';
export {
  getUtxoManager,
  UtxoManager,
  RESERVATION_RELEASE_MS,
  type PendingBroadcast,
  type ReleasedReservation,
  type SpentCoin,
  type ChangeCoin,
  type WalletOutput,
} from './utxoManager';

/** The adapter of a Bitcoin-family network id ("spark" is served by a Bitcoin adapter). */
export function createAdapter(networkId: string): ChainAdapter {
  switch (networkId) {
    case 'bitcoin':
    case 'spark':
      return new BitcoinAdapter();
    case 'litecoin':
      return new LitecoinAdapter();
    case 'dogecoin':
      return new DogecoinAdapter();
    default:
      throw new Error(`${networkId} is not a Bitcoin-family network`);
  }
}

// The balance refresh settles pending Bitcoin broadcasts against what the providers list.
const reconcileReader = new BitcoinAdapter();
setBalanceUtxoReconciler(async (adapter, address) => {
  const manager = getUtxoManager('bitcoin', currentNetworkMode());
  if (manager.getPendingBroadcasts().length === 0) return;
  const reader = adapter instanceof UtxoBaseAdapter ? adapter : reconcileReader;
  const outputs = await reader.fetchWalletUtxos(address);
  if (outputs.ok) manager.reconcileWithApi(address, outputs.value);
});
