import { useEffect, useState } from 'react';
import type { ChainAdapter } from '../chains/chainAdapter';
import { currentNetworkMode } from '../core/stores/networkMode';
import { getUtxoManager } from '../chains/utxo/utxoManager';
import { isUtxoNetwork } from '../chains/registry';
import { Button } from '../core/ui/Button';
import { rebroadcastHeld, reservationNotices, type HeldNotice, type ReleasedNotice } from './utxoReservations';

/*
 * The send page's notice of coins held by earlier sends on a Bitcoin-family
 * network, with "Broadcast again" for each (the same signed bytes), and of
 * reservations released after a day unseen ("Got it" dismisses them). The
 * wallet's outputs are read once when the page opens, which settles or
 * releases what the providers now show.
 */

interface Props {
  networkId: string;
  address: string | null;
  adapter: ChainAdapter | null;
  symbol: string;
  decimals: number;
}

type Reader = ChainAdapter & {
  fetchWalletUtxos?: (address: string) => Promise<{ ok: true; value: Array<{ txid: string; vout: number; value: number }> } | { ok: false }>;
};

export function UtxoReservationNotice({ networkId, address, adapter, symbol, decimals }: Props) {
  const [notices, setNotices] = useState<Array<HeldNotice | ReleasedNotice>>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<Record<string, string>>({});
  const relevant = isUtxoNetwork(networkId) && address !== null;

  const refresh = () => {
    if (!relevant || address === null) return setNotices([]);
    setNotices(reservationNotices(getUtxoManager(networkId, currentNetworkMode()), address, { now: Date.now(), symbol, decimals }));
  };

  useEffect(() => {
    refresh();
    if (!relevant || address === null || !adapter) return;
    const manager = getUtxoManager(networkId, currentNetworkMode());
    if (manager.pendingFor(address).length === 0) return;
    const reader = adapter as Reader;
    let alive = true;
    void reader.fetchWalletUtxos?.(address).then((r) => {
      if (!alive || !r.ok) return;
      manager.reconcileWithApi(address, r.value);
      refresh();
    });
    return () => {
      alive = false;
    };
  }, [networkId, address, adapter]);

  if (notices.length === 0) return null;
  return (
    <div className="flex flex-col gap-2" data-testid="utxo-reservations">
      {notices.map((n) => (
        <div
          key={`${n.kind}:${n.txHash}`}
          role="status"
          className="rounded-[12px] bg-surface-secondary p-3 text-[14px] text-text-secondary"
          data-testid={`utxo-${n.kind}`}
        >
          <p>{n.text}</p>
          {result[n.txHash] ? <p className="mt-1 text-text">{result[n.txHash]}</p> : null}
          <div className="mt-2 flex gap-2">
            {n.kind === 'held' && n.signedHex !== null && adapter ? (
              <Button
                variant="outline"
                title={busy === n.txHash ? 'Broadcasting…' : 'Broadcast again'}
                disabled={busy !== null}
                onPress={() => {
                  const run = rebroadcastHeld(adapter, networkId, n);
                  if (!run) return;
                  setBusy(n.txHash);
                  void run
                    .then((r) =>
                      setResult((m) => ({
                        ...m,
                        [n.txHash]: r.ok ? 'The same transaction was handed to the network again.' : r.error.details.userMessage,
                      })),
                    )
                    .finally(() => setBusy(null));
                }}
              />
            ) : null}
            {n.kind === 'released' ? (
              <Button
                variant="outline"
                title="Got it"
                onPress={() => {
                  getUtxoManager(networkId, currentNetworkMode()).dismissRelease(n.txHash);
                  refresh();
                }}
              />
            ) : null}
          </div>
        </div>
      ))}
    </div>
  );
}
