import type { BroadcastOptions, BroadcastSuccess, ChainAdapter, ChainSigner, SignedTransaction, TransferParams, UnsignedTransaction } from './chainAdapter';
import { getAdapter, type SupportedNetwork } from './chainAdapterFactory';
import { err, type Result } from '../core/errors/result';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';

/*
 * Adapters load on demand, one chunk per family, so that the main bundle and
 * the page's start-up never pay for chains the user has not opened. The
 * factory hands out a LazyChainAdapter; its chunk is fetched on the first use
 * (any asynchronous method, `whenReady` or `loadAdapter`), and every
 * asynchronous method awaits it. The synchronous `deriveAddress` and
 * `validateAddress` answer once the chunk is in and throw a WalletError
 * before: callers that derive addresses await `loadAdapter` first.
 */

/** What a family's chunk module (web/chains/<family>/index.ts) exports. */
export interface AdapterFamilyModule {
  createAdapter(networkId: SupportedNetwork): ChainAdapter;
}

export type FamilyLoader = () => Promise<AdapterFamilyModule>;

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class LazyChainAdapter implements ChainAdapter {
  private adapter: ChainAdapter | null = null;
  private loading: Promise<ChainAdapter> | null = null;

  constructor(
    readonly networkId: SupportedNetwork,
    private readonly load: FamilyLoader,
  ) {}

  /** The family's own adapter, loading its chunk when needed. A failed load is tried again next time. */
  whenReady(): Promise<ChainAdapter> {
    if (this.adapter) return Promise.resolve(this.adapter);
    this.loading ??= this.load()
      .then((m) => {
        const a = m.createAdapter(this.networkId);
        this.adapter = a;
        return a;
      })
      .catch((e: unknown) => {
        this.loading = null;
        throw new WalletError(`Failed to load adapter for ${this.networkId}: ${message(e)}`, WalletErrorCode.BUILD_FAILED, this.networkId, e);
      });
    return this.loading;
  }

  /** The loaded adapter, or null while its chunk is not in. */
  get loaded(): ChainAdapter | null {
    return this.adapter;
  }

  private notReady(): WalletError {
    void this.whenReady().catch(() => {});
    return new WalletError(`The ${this.networkId} adapter is still loading`, WalletErrorCode.BUILD_FAILED, this.networkId);
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (!this.adapter) throw this.notReady();
    return this.adapter.deriveAddress(publicKey);
  }

  validateAddress(address: string): boolean {
    if (!this.adapter) throw this.notReady();
    return this.adapter.validateAddress(address);
  }

  private async run<R>(call: (a: ChainAdapter) => Promise<Result<R, WalletError>>): Promise<Result<R, WalletError>> {
    let a: ChainAdapter;
    try {
      a = await this.whenReady();
    } catch (e) {
      return err(e instanceof WalletError ? e : new WalletError(message(e), WalletErrorCode.BUILD_FAILED, this.networkId, e));
    }
    return call(a);
  }

  getBalances(address: string) {
    return this.run((a) => a.getBalances(address));
  }
  buildTransaction(params: TransferParams) {
    return this.run((a) => a.buildTransaction(params));
  }
  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number) {
    return this.run((a) => a.signTransaction(tx, signer, accountIndex));
  }
  async broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    let a: ChainAdapter;
    try {
      a = await this.whenReady();
    } catch (e) {
      // Nothing left the page in this attempt; an earlier one may still have delivered the bytes.
      // The broadcast model is loaded here only, so that the main chunk does not carry it.
      const { BroadcastNotSentError, broadcastThrowError } = await import('../core/broadcast/runBroadcast');
      return err(
        broadcastThrowError({
          error: new BroadcastNotSentError(message(e)),
          priorDeliveryPossible: options?.priorDeliveryPossible,
          chainLabel: this.networkId,
          chain: this.networkId,
          txHash: tx.txHash ?? null,
        }),
      );
    }
    return a.broadcastTransaction(tx, options);
  }
  getTransactionStatus(txHash: string) {
    return this.run((a) => a.getTransactionStatus(txHash));
  }
  getTransactions(address: string, limit?: number) {
    return this.run((a) => a.getTransactions(address, limit));
  }
  estimateFee(params: TransferParams) {
    return this.run((a) => a.estimateFee(params));
  }
}

/**
 * The network's own adapter, its chunk loaded: for callers that need
 * family-specific operations (`buildRawTransaction`, `buildDepositTransaction`,
 * ...) or the synchronous address operations. Throws like `getAdapter`, or a
 * WalletError BUILD_FAILED when the chunk does not load.
 */
export async function loadAdapter<T extends ChainAdapter = ChainAdapter>(networkId: string): Promise<T> {
  const a = getAdapter(networkId);
  return (a instanceof LazyChainAdapter ? await a.whenReady() : a) as T;
}
