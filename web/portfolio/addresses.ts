import type { ChainSigner } from '../chains/chainAdapter';
import { loadAdapter } from '../chains/lazyAdapter';
import { historyRefillNetworks } from './transactionHistory';
import { currentNetworkMode } from '../core/stores/networkMode';

/*
 * The active wallet's address on every network: the signer's public key of
 * account 0, turned into an address by the network's adapter. A network whose
 * adapter or key is not available is left out.
 */

export async function resolveAllAddresses(signer: Pick<ChainSigner, 'getPublicKey'>): Promise<Record<string, string>> {
  const networks = historyRefillNetworks(currentNetworkMode());
  const found = await Promise.all(
    networks.map(async (networkId) => {
      try {
        const adapter = await loadAdapter(networkId);
        const { publicKey } = await signer.getPublicKey(networkId, 0);
        return [networkId, adapter.deriveAddress(publicKey)] as const;
      } catch {
        return null;
      }
    }),
  );
  const out: Record<string, string> = {};
  for (const f of found) if (f && f[1]) out[f[0]] = f[1];
  return out;
}

/** A short form of an address for notifications and headers: its first six and last four characters. */
export function abbreviateAddress(address: string): string {
  return address.length > 12 ? `${address.slice(0, 6)}…${address.slice(-4)}` : address;
}
