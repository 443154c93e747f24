import { create } from 'zustand';
import type { SignedTransaction, UnsignedTransaction } from '../chains/chainAdapter';
import type { WalletError } from '../core/errors/walletError';

/*
 * The send in progress, held in memory only (never persisted: a built or
 * signed transaction must not outlive the page). The form leaves a built
 * draft here for the confirmation page; once the draft is signed it is
 * marked, so that no later press can sign the same payment again, and bytes
 * that did not leave are kept for sending again.
 */

export interface SendDraft {
  /** A fresh id per built transaction. */
  id: string;
  walletId: string;
  networkId: string;
  tokenId: string;
  symbol: string;
  decimals: number;
  contractAddress?: string;
  from: string;
  to: string;
  amount: string;
  memo: string;
  /** What a payment link asked the transfer to carry beyond the fields (a Solana Pay memo and references), so that the form comes back with it. */
  linkExtras?: { to: string; memo: string | null; references: string[] };
  /** Null when this wallet cannot pay the network fee: the send can then go only gas-less. */
  unsigned: UnsignedTransaction | null;
  /** Why the network fee cannot be paid, when `unsigned` is null. */
  feeCoinShort?: string;
  fee: string;
  feeSymbol: string;
  /** The amount plus the fee, when the same coin pays both. */
  total: string | null;
}

export interface SendResult {
  networkId: string;
  symbol: string;
  amount: string;
  to: string;
  txHash: string;
  explorerUrl: string;
  unconfirmed: boolean;
  /** Batch sends: how many payments the transaction carries. */
  payments?: number;
}

interface SendState {
  draft: SendDraft | null;
  /** Ids of drafts that were signed. */
  signed: Set<string>;
  /** Signed bytes that did not reach the network, with the error they met. */
  unsent: { draftId: string; signed: SignedTransaction; error: WalletError } | null;
  last: SendResult | null;
  setDraft(d: SendDraft | null): void;
  markSigned(id: string): void;
  setUnsent(u: SendState['unsent']): void;
  finish(r: SendResult): void;
  clear(): void;
}

export const useSendStore = create<SendState>()((set) => ({
  draft: null,
  signed: new Set(),
  unsent: null,
  last: null,
  setDraft: (draft) => set({ draft, unsent: null }),
  markSigned: (id) => set((s) => ({ signed: new Set(s.signed).add(id) })),
  setUnsent: (unsent) => set({ unsent }),
  finish: (last) => set({ last, draft: null, unsent: null }),
  clear: () => set({ draft: null, unsent: null }),
}));

let counter = 0;
export function newDraftId(): string {
  counter += 1;
  return `send-${Date.now().toString(36)}-${counter}`;
}
