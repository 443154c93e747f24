/*
 * Decides when each network's transaction history is synchronised again: after
 * the user's own sends (a few follow-up checks until the transaction settles)
 * and after balance changes (a trigger now and a second look for lagging
 * indexers, backing off while triggers find nothing new). One slot per mode,
 * network and address never syncs twice at once nor more than once in 10 s.
 */

import type { HistoryChange } from '../../portfolio/transactionHistory';
import { isUtxoNetwork } from '../../chains/registry';

export type { HistoryChange };

export const OWN_SEND_CHECKS_MS = [8_000, 30_000, 150_000, 300_000] as const;
export const UTXO_OWN_SEND_CHECKS_MS = [...OWN_SEND_CHECKS_MS, 600_000, 1_200_000, 1_800_000, 2_700_000, 3_600_000] as const;
export const INDEXER_CYCLE_MS = 150_000;
export const MIN_SYNC_SPACING_MS = 10_000;
export const BALANCE_TRIGGER_WINDOW_MS = 120_000;
export const MAX_BALANCE_BACKOFF_STEPS = 3;
export const REKEYED_PENDING_NETWORKS: readonly string[] = ['ton'];

export interface Chain {
  networkId: string;
  address: string;
}

export interface AutoRefreshDeps {
  history: {
    syncChain(chain: Chain): Promise<unknown>;
    isPending(chain: Chain, txHash: string): Promise<boolean>;
    subscribe(listener: (change: HistoryChange) => void): () => void;
  };
  clock: { now(): number; after(ms: number, callback: () => void): () => void };
  currentMode(): string;
  log(label: string, error: unknown): void;
}

interface Slot {
  chain: Chain;
  mode: string;
  running: boolean;
  lastStartAt: number | null;
  rerun: boolean;
  due: (() => void) | null;
  lastBalanceTriggerAt: number | null;
  secondLook: (() => void) | null;
  deferred: (() => void) | null;
  balanceAfterFollowUp: boolean;
  fruitlessChanges: number;
  newsSinceTrigger: boolean;
}

interface FollowUp {
  slotKey: string;
  chain: Chain;
  mode: string;
  hash: string;
  checks: (() => void)[];
}

/** Hex addresses compare in lower case; every other form as given. */
function canonicalAddress(address: string): string {
  return /^0x[0-9a-fA-F]+$/.test(address) ? address.toLowerCase() : address;
}

export class HistoryAutoRefresh {
  #slots = new Map<string, Slot>();
  #followUps = new Map<string, FollowUp>();
  #unsubscribe: (() => void) | null = null;
  #running = false;

  constructor(private readonly deps: AutoRefreshDeps) {}

  start(): void {
    if (this.#running) return;
    this.#running = true;
    this.#unsubscribe = this.deps.history.subscribe((c) => this.#onHistoryChange(c));
  }

  stop(): void {
    this.#running = false;
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    for (const s of this.#slots.values()) for (const c of [s.due, s.secondLook, s.deferred]) c?.();
    for (const f of this.#followUps.values()) for (const c of f.checks) c();
    this.#slots.clear();
    this.#followUps.clear();
  }

  ownSend(send: { networkId: string; address: string; txHash: string }): void {
    if (!this.#running || !send.txHash) return;
    const mode = this.deps.currentMode();
    const key = `${mode}:${send.networkId}:${send.txHash.toLowerCase()}`;
    if (this.#followUps.has(key)) return;
    const chain = { networkId: send.networkId, address: send.address };
    const slot = this.#slot(chain, mode);
    const followUp: FollowUp = { slotKey: this.#slotKey(chain, mode), chain, mode, hash: send.txHash, checks: [] };
    this.#followUps.set(key, followUp);
    const delays = isUtxoNetwork(send.networkId) ? UTXO_OWN_SEND_CHECKS_MS : OWN_SEND_CHECKS_MS;
    delays.forEach((delay, i) => {
      followUp.checks.push(this.deps.clock.after(delay, () => void this.#check(key, followUp, slot, i === delays.length - 1)));
    });
  }

  balancesChanged(chains: Chain[]): void {
    if (!this.#running) return;
    const mode = this.deps.currentMode();
    for (const chain of chains) {
      const slot = this.#slot(chain, mode);
      if (this.#followUpOn(slot)) slot.balanceAfterFollowUp = true;
      else this.#handleBalance(slot, false);
    }
  }

  #slotKey(chain: Chain, mode: string): string {
    return `${mode}:${chain.networkId}:${canonicalAddress(chain.address)}`;
  }

  #slot(chain: Chain, mode: string): Slot {
    const key = this.#slotKey(chain, mode);
    let slot = this.#slots.get(key);
    if (!slot) {
      slot = {
        chain,
        mode,
        running: false,
        lastStartAt: null,
        rerun: false,
        due: null,
        lastBalanceTriggerAt: null,
        secondLook: null,
        deferred: null,
        balanceAfterFollowUp: false,
        fruitlessChanges: 0,
        newsSinceTrigger: false,
      };
      this.#slots.set(key, slot);
    }
    return slot;
  }

  #followUpOn(slot: Slot): boolean {
    const key = this.#slotKey(slot.chain, slot.mode);
    for (const f of this.#followUps.values()) if (f.slotKey === key) return true;
    return false;
  }

  #requestSync(slot: Slot): void {
    if (!this.#running || slot.mode !== this.deps.currentMode()) return;
    if (slot.running) {
      slot.rerun = true;
      return;
    }
    if (slot.due) return;
    const now = this.deps.clock.now();
    if (slot.lastStartAt !== null && now - slot.lastStartAt < MIN_SYNC_SPACING_MS) {
      slot.due = this.deps.clock.after(slot.lastStartAt + MIN_SYNC_SPACING_MS - now, () => {
        slot.due = null;
        this.#requestSync(slot);
      });
      return;
    }
    slot.running = true;
    slot.lastStartAt = now;
    void this.deps.history
      .syncChain(slot.chain)
      .catch((e: unknown) => this.deps.log(`[HistoryAutoRefresh] ${slot.chain.networkId} sync failed`, e))
      .finally(() => {
        slot.running = false;
        if (slot.rerun) {
          slot.rerun = false;
          this.#requestSync(slot);
        }
      });
  }

  async #check(key: string, followUp: FollowUp, slot: Slot, last: boolean): Promise<void> {
    if (this.#followUps.get(key) !== followUp) return;
    if (this.deps.currentMode() !== followUp.mode) return this.#endFollowUp(key);
    if (REKEYED_PENDING_NETWORKS.includes(followUp.chain.networkId)) {
      let pending = true;
      try {
        pending = await this.deps.history.isPending(followUp.chain, followUp.hash);
      } catch (e) {
        this.deps.log(`[HistoryAutoRefresh] ${followUp.chain.networkId} pending read failed`, e);
      }
      if (this.#followUps.get(key) !== followUp) return;
      if (!pending) return this.#endFollowUp(key);
    }
    this.#requestSync(slot);
    if (last) this.#endFollowUp(key);
  }

  #endFollowUp(key: string): void {
    const f = this.#followUps.get(key);
    if (!f) return;
    for (const c of f.checks) c();
    this.#followUps.delete(key);
    const slot = this.#slots.get(f.slotKey);
    if (slot && slot.balanceAfterFollowUp && !this.#followUpOn(slot)) {
      slot.balanceAfterFollowUp = false;
      this.#handleBalance(slot, true);
    }
  }

  #handleBalance(slot: Slot, firstLookDone: boolean): void {
    if (slot.deferred) return;
    const window = BALANCE_TRIGGER_WINDOW_MS * 2 ** Math.min(slot.fruitlessChanges, MAX_BALANCE_BACKOFF_STEPS);
    const now = this.deps.clock.now();
    const last = slot.lastBalanceTriggerAt;
    if (last === null || now - last >= window) return this.#trigger(slot, firstLookDone);
    slot.deferred = this.deps.clock.after(last + window - now, () => {
      slot.deferred = null;
      if (this.#followUpOn(slot)) slot.balanceAfterFollowUp = true;
      else this.#trigger(slot, false);
    });
  }

  #trigger(slot: Slot, firstLookDone: boolean): void {
    if (slot.lastBalanceTriggerAt !== null && !slot.newsSinceTrigger) slot.fruitlessChanges += 1;
    slot.newsSinceTrigger = false;
    slot.lastBalanceTriggerAt = this.deps.clock.now();
    if (!firstLookDone) this.#requestSync(slot);
    slot.secondLook?.();
    slot.secondLook = this.deps.clock.after(INDEXER_CYCLE_MS, () => {
      slot.secondLook = null;
      this.#requestSync(slot);
    });
  }

  #onHistoryChange(change: HistoryChange): void {
    if (!this.#running) return;
    const slot = this.#slots.get(this.#slotKey(change, this.deps.currentMode()));
    if (slot && change.advanced) {
      slot.fruitlessChanges = 0;
      slot.newsSinceTrigger = true;
      slot.secondLook?.();
      slot.secondLook = null;
    }
    const settled = new Set(change.settledTxHashes.map((h) => h.toLowerCase()));
    for (const [key, f] of [...this.#followUps]) {
      if (f.chain.networkId !== change.networkId) continue;
      if (settled.has(f.hash.toLowerCase())) {
        this.#endFollowUp(key);
      } else if (change.reconciled && REKEYED_PENDING_NETWORKS.includes(change.networkId)) {
        void this.deps.history.isPending(f.chain, f.hash).then(
          (pending) => {
            if (!pending) this.#endFollowUp(key);
          },
          (e: unknown) => this.deps.log(`[HistoryAutoRefresh] ${change.networkId} pending read failed`, e),
        );
      }
    }
  }
}

let instance: HistoryAutoRefresh | null = null;
export function getInstance(deps: AutoRefreshDeps): HistoryAutoRefresh {
  instance ??= new HistoryAutoRefresh(deps);
  return instance;
}
export function resetInstance(): void {
  instance?.stop();
  instance = null;
}
