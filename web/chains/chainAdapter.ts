import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import type { BalanceEntry } from '../core/amount/balance';
import type { ChainSigner, SignatureScheme, UtxoKeyPath } from '../core/platform/adapters/signer';

// Balances and the signer are defined below the adapters (core reads them too);
// every adapter module keeps importing them from here.
export type { BalanceEntry, BalanceReserve } from '../core/amount/balance';
export type { ChainSigner, SignatureScheme, UtxoKeyPath } from '../core/platform/adapters/signer';

/*
 * The one interface behind which every network's logic sits. Amounts are
 * decimal text in the token's units, raw amounts integer text in base units;
 * no amount is ever a floating-point number.
 */

export type FeeLevel = 'slow' | 'medium' | 'fast';
export type NetworkMode = 'mainnet' | 'testnet';

export interface TransferParams {
  from: string;
  to: string;
  amount: string;
  contractAddress?: string;
  tokenId?: string;
  memo?: string;
  /** Solana: keys the transfer instruction names read-only, so that a payee can find the payment. */
  references?: readonly string[];
  data?: string;
  feeLevel?: FeeLevel;
  networkMode?: NetworkMode;
  minimalInputs?: boolean;
}

export interface UnsignedTransaction {
  networkId: string;
  raw: unknown;
  estimatedFee: string;
  estimatedFeeRaw: string;
}

export interface SignedTransaction {
  networkId: string;
  serialized: string | Uint8Array;
  txHash?: string;
}

export interface BroadcastSuccess {
  txHash: string;
  explorerUrl: string;
}

export type TransactionStatus = { kind: 'confirmed' } | { kind: 'pending' } | { kind: 'failed'; reason: string } | { kind: 'not_found' };

export interface HistoryEntry {
  txHash: string;
  networkId: string;
  from: string;
  to: string;
  amount: string;
  amountRaw: string;
  symbol: string;
  tokenId?: string;
  contractAddress?: string;
  timestamp: number;
  status: 'confirmed' | 'pending' | 'failed';
  fee: string;
  blockNumber: number;
  explorerUrl: string;
  direction: 'sent' | 'received' | 'self';
}

export interface FeeOption {
  fee: string;
  feeRaw: string;
  timeEstimate: string;
}

export interface FeeEstimate {
  slow: FeeOption;
  medium: FeeOption;
  fast: FeeOption;
}

export interface BroadcastOptions {
  priorDeliveryPossible?: boolean;
}

export interface ChainAdapter {
  readonly networkId: string;
  deriveAddress(publicKey: Uint8Array): string;
  validateAddress(address: string): boolean;
  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>>;
  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>>;
  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>>;
  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>>;
  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>>;
  getTransactions(address: string, limit?: number): Promise<Result<HistoryEntry[], WalletError>>;
  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>>;
}
