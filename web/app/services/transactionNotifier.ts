import { abbreviateAddress } from '../../portfolio/addresses';
/*
 * The notifier of incoming transfers: every 30 s (first after 2 s) it reads the
 * newest stored transactions of the active wallet and announces each received,
 * confirmed transfer newer than what it saw last on that network. The first scan
 * of a wallet and network only records where it stands, so opening the wallet
 * does not replay old transfers.
 */

export const SCAN_INTERVAL_MS = 30_000;
export const FIRST_SCAN_DELAY_MS = 2_000;
export const SCAN_LIMIT = 50;

export const CHAIN_LABELS: Readonly<Record<string, string>> = {
  ethereum: 'Ethereum',
  polygon: 'Polygon',
  arbitrum: 'Arbitrum',
  bsc: 'BSC',
  optimism: 'Optimism',
  avalanche: 'Avalanche',
  base: 'Base',
  bitcoin: 'Bitcoin',
  litecoin: 'Litecoin',
  dogecoin: 'Dogecoin',
  solana: 'Solana',
  ton: 'TON',
  tron: 'TRON',
  xrp: 'XRP',
  cardano: 'Cardano',
  stellar: 'Stellar',
  polkadot: 'Polkadot',
  cosmos: 'Cosmos',
  near: 'NEAR',
  sui: 'Sui',
  aptos: 'Aptos',
};

export function chainLabel(networkId: string): string {
  return CHAIN_LABELS[networkId] ?? networkId;
}

/** One stored transaction as the notifier reads it. */
export interface NotifierTx {
  txHash: string;
  networkId: string;
  direction: 'received' | 'sent' | 'self';
  status: 'confirmed' | 'pending' | 'failed';
  timestamp: number;
  amount: string;
  symbol: string;
  from: string;
  tokenId?: string | null;
}

export interface NotifierClock {
  after(ms: number, callback: () => void): () => void;
}

export interface NotifierDeps {
  /** The wallet's addresses; a failure means none. */
  resolveAddresses(walletId: string): Promise<string[]>;
  /** The newest `limit` stored transactions of these (lower-cased) addresses in `mode`. */
  recentTransactions(addresses: string[], mode: string, limit: number): Promise<NotifierTx[]>;
  notify(title: string, body: string, extra: Record<string, unknown>): Promise<unknown>;
  /** Whether the notification settings announce this network. */
  isNetworkEnabled(networkId: string): boolean;
  /** Told each newer timestamp recorded as seen on a network (Unix seconds). */
  onSeen?(networkId: string, timestamp: number): void;
  clock: NotifierClock;
}

export { abbreviateAddress };

export class TransactionNotifier {
  #walletId: string | null = null;
  #mode = 'mainnet';
  #addresses: string[] | null = null;
  #seen = new Map<string, number>();
  #cancel: (() => void) | null = null;
  #scanning = false;

  constructor(private readonly deps: NotifierDeps) {}

  /** Starts (or re-targets) the scans; a different wallet forgets what was seen. */
  start(walletId: string, mode: string): void {
    if (walletId !== this.#walletId) {
      this.#seen.clear();
      this.#addresses = null;
    }
    this.#walletId = walletId;
    this.#mode = mode;
    this.#schedule(FIRST_SCAN_DELAY_MS);
  }

  stop(): void {
    this.#cancel?.();
    this.#cancel = null;
  }

  #schedule(ms: number): void {
    this.#cancel?.();
    this.#cancel = this.deps.clock.after(ms, () => {
      void this.scan().finally(() => {
        if (this.#cancel) this.#schedule(SCAN_INTERVAL_MS);
      });
    });
  }

  /** One scan. */
  async scan(): Promise<void> {
    const walletId = this.#walletId;
    if (!walletId || this.#scanning) return;
    this.#scanning = true;
    try {
      if (this.#addresses === null) {
        try {
          this.#addresses = (await this.deps.resolveAddresses(walletId)).map((a) => a.toLowerCase());
        } catch {
          this.#addresses = [];
        }
      }
      if (this.#addresses.length === 0 || walletId !== this.#walletId) return;
      const txs = await this.deps.recentTransactions(this.#addresses, this.#mode, SCAN_LIMIT);
      if (walletId !== this.#walletId) return;
      const newest = new Map<string, number>();
      for (const tx of txs) newest.set(tx.networkId, Math.max(newest.get(tx.networkId) ?? 0, tx.timestamp));
      for (const [networkId, latest] of newest) {
        const seen = this.#seen.get(networkId);
        if (seen !== undefined && this.deps.isNetworkEnabled(networkId)) {
          const fresh = txs.filter((t) => t.networkId === networkId && t.direction === 'received' && t.status === 'confirmed' && t.timestamp > seen);
          for (const t of fresh) {
            await this.deps
              .notify(`Received ${t.amount} ${t.symbol}`, `From ${abbreviateAddress(t.from)} on ${chainLabel(networkId)}`, {
                txHash: t.txHash,
                networkId,
                tokenId: t.tokenId ?? '',
              })
              .catch(() => undefined);
          }
        }
        if (seen === undefined || latest > seen) {
          this.#seen.set(networkId, latest);
          this.deps.onSeen?.(networkId, latest);
        }
      }
    } catch (e) {
      console.warn('[notifier] scan failed:', e instanceof Error ? e.message : e);
    } finally {
      this.#scanning = false;
    }
  }
}
