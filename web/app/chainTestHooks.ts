import type { BalanceEntry } from '../chains/chainAdapter';
import { getContainer } from '../core/platform/container';
import { withSigningPermit } from '../signing/withSigningPermit';
import { loadAdapter } from '../chains/lazyAdapter';
import { getNetworkById, setEndpointOverrides, type EndpointOverrides } from '../chains/registry';
import { useBalanceStore } from '../chains/balanceStore';
import { useSettingsStore } from '../core/stores/settingsStore';
import type { EvmAdapter } from '../chains/evm/adapter';

/*
 * Automation builds only (installed by the start-up when the page is built
 * with VITE_QARN_AUTOMATION=1; release pages do not contain this module): lets
 * an end-to-end test point networks at loopback nodes, whose ports are known
 * only at run time, read a network's balances for the wallet's address (from
 * the native signer's key) through the family's adapter, and run an EVM
 * transfer through the real native signer.
 */

export interface E2eTransferOutcome {
  from?: string;
  txHash?: string;
  broadcast?: string;
  confirmed?: boolean;
  error?: string;
}

/** Times of one unlock, in the page's clock (Date.now), for the benchmark driver. */
export interface E2eUnlockTiming {
  /** When the PIN field held six digits. */
  pinAt?: number;
  /** When every armed network had a balance fetched after the PIN. */
  doneAt?: number;
  /** The first animation frame after every armed network's card showed that balance (or its failure). */
  paintedAt?: number;
  /** Each network's landing time in the balance store, and its failure when it failed. */
  landed: Record<string, number>;
  /** When each network's card first showed the balance fetched after the PIN. */
  shown: Record<string, number>;
  errors: Record<string, string>;
}

export interface E2eBalancesOutcome {
  address?: string;
  balances?: BalanceEntry[];
  error?: string;
}

declare global {
  interface Window {
    __QARN_E2E_CHAINS__?: {
      setEndpoints(map: EndpointOverrides): void;
      balances(o: { networkId: string }): Promise<E2eBalancesOutcome>;
      evmTransfer(o: { networkId: string; to: string; amount: string }): Promise<E2eTransferOutcome>;
      armUnlockTiming(o: { networkIds: string[] }): void;
      unlockTiming(o: { timeoutMs: number }): Promise<E2eUnlockTiming>;
      loadAdapters(o: { networkIds: string[] }): Promise<{ error?: string }>;
    };
  }
}

function text(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'object' ? JSON.stringify(e) : String(e);
}

let timing: E2eUnlockTiming = { landed: {}, shown: {}, errors: {} };
let timingDone: Promise<void> = Promise.resolve();

export function installChainTestHooks(): void {
  window.__QARN_E2E_CHAINS__ = {
    /*
     * From the lock screen: shows only `networkIds`, marks their balances
     * stale (as after a start whose cached balances are older than a minute) and times the next
     * PIN, from its sixth digit to every one of those networks' balances landing in the store,
     * to each card showing its fresh balance (its data-updated-at at or after the PIN, or its
     * failure), and to the first animation frame after the last of them.
     */
    armUnlockTiming({ networkIds }) {
      useSettingsStore.getState().setSelectedNetworks(networkIds);
      for (const id of networkIds) useBalanceStore.getState().invalidateChain(id);
      timing = { landed: {}, shown: {}, errors: {} };
      const onInput = (e: Event) => {
        const t = e.target as HTMLInputElement | null;
        if (timing.pinAt === undefined && t?.dataset?.testid === 'pin-input' && t.value.length === 6) timing.pinAt = Date.now();
      };
      document.addEventListener('input', onInput, true);
      const landedAll = new Promise<void>((resolve) => {
        const check = (s: ReturnType<typeof useBalanceStore.getState>) => {
          if (timing.pinAt === undefined) return;
          for (const id of networkIds) {
            if (timing.landed[id] !== undefined) continue;
            const entry = s.byChain[id];
            if (entry && entry.updatedAt >= timing.pinAt) timing.landed[id] = Date.now();
            else if (s.chainErrors[id] !== undefined) {
              timing.landed[id] = Date.now();
              timing.errors[id] = s.chainErrors[id];
            }
          }
          if (networkIds.every((id) => timing.landed[id] !== undefined)) {
            timing.doneAt = Math.max(...networkIds.map((id) => timing.landed[id]!));
            stop();
            document.removeEventListener('input', onInput, true);
            resolve();
          }
        };
        const stop = useBalanceStore.subscribe(check);
      });
      const painted = new Promise<void>((resolve) => {
        const look = () => {
          if (timing.pinAt === undefined) return;
          const pinAt = timing.pinAt;
          for (const id of networkIds) {
            if (timing.shown[id] !== undefined) continue;
            const card = document.querySelector<HTMLElement>(`[data-testid="network-${id}"]`);
            if (!card) {
              // A network failed with no answer of its node's own keeps no card.
              if (timing.errors[id] !== undefined) timing.shown[id] = Date.now();
              continue;
            }
            const fresh = card.dataset.status === 'ready' && Number(card.dataset.updatedAt ?? 0) >= pinAt;
            if (fresh || (card.dataset.status === 'error' && timing.errors[id] !== undefined)) timing.shown[id] = Date.now();
          }
          if (networkIds.every((id) => timing.shown[id] !== undefined)) {
            observer.disconnect();
            requestAnimationFrame(() => {
              timing.paintedAt = Date.now();
              resolve();
            });
          }
        };
        const observer = new MutationObserver(look);
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status', 'data-updated-at'] });
      });
      timingDone = Promise.all([landedAll, painted]).then(() => undefined);
    },
    async unlockTiming({ timeoutMs }) {
      await Promise.race([timingDone, new Promise((r) => setTimeout(r, timeoutMs))]);
      return timing;
    },
    setEndpoints(map) {
      setEndpointOverrides(map);
    },
    /** Loads these networks' adapters (their families' chunks), for the memory benchmark. */
    async loadAdapters({ networkIds }) {
      try {
        await Promise.all(networkIds.map((id) => loadAdapter(id)));
        return {};
      } catch (e) {
        return { error: text(e) };
      }
    },
    async balances({ networkId }) {
      try {
        const adapter = await loadAdapter(networkId);
        const { publicKey } = await getContainer().signer.getPublicKey(networkId, 0);
        const address = adapter.deriveAddress(publicKey);
        const read = await adapter.getBalances(address);
        return read.ok ? { address, balances: read.value } : { address, error: read.error.message };
      } catch (e) {
        return { error: text(e) };
      }
    },
    async evmTransfer({ networkId, to, amount }) {
      try {
        const adapter = await loadAdapter<EvmAdapter>(networkId);
        const { signer } = getContainer();
        const { publicKey } = await signer.getPublicKey(networkId, 0);
        const from = adapter.deriveAddress(publicKey);
        const built = await adapter.buildTransaction({ from, to, amount });
        if (!built.ok) return { from, error: built.error.message };
        const signed = await withSigningPermit({ kind: 'send', network: networkId, signatures: 1, summary: [`Send ${amount} to ${to}`] }, () =>
          adapter.signTransaction(built.value, signer, 0),
        );
        if (!signed.ok) return { from, error: `permit: ${signed.error.kind}` };
        if (!signed.value.ok) return { from, error: signed.value.error.message };
        const sent = await adapter.broadcastTransaction(signed.value.value);
        if (!sent.ok) return { from, txHash: signed.value.value.txHash, error: sent.error.message };
        // As the send flow does: the broadcast goes into the history at once.
        const { TransactionHistoryService } = await import('../portfolio/transactionHistory');
        await TransactionHistoryService.getInstance().recordOwnSend({
          networkId,
          address: from,
          txHash: sent.value.txHash,
          to,
          amount,
          symbol: getNetworkById(networkId).nativeCurrency.symbol,
          fee: built.value.estimatedFee,
          explorerUrl: sent.value.explorerUrl,
        });
        const confirmed = await adapter.waitForConfirmation(sent.value.txHash, { timeoutMs: 30_000, intervalMs: 500 });
        return { from, txHash: sent.value.txHash, broadcast: sent.value.explorerUrl, confirmed };
      } catch (e) {
        return { error: text(e) };
      }
    },
  };
}
