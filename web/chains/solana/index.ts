import type { ChainAdapter } from '../chainAdapter';
import { SolanaAdapter } from './solanaAdapter';

/* The Solana chunk, loaded on demand. */

export { SolanaAdapter, classifySendTransaction, LAMPORTS_PER_SIGNATURE, type SolanaRawTransaction } from './solanaAdapter';
export {
  getBalance,
  getTokenAccountsByOwner,
  getAllTokenAccounts,
  getAccountInfo,
  simulateTransactionWithAccounts,
  getTransaction,
  SolanaRpc,
  type TokenAccount,
  type SimulatedAccount,
  type SimulationOutcome,
  type SolanaTransactionRecord,
} from './rpc';
export { solanaTxIdFromWire } from './wire';
export {
  deriveAssociatedTokenAddress,
  findProgramAddress,
  SPL_TOKEN_PROGRAM_ID,
  TOKEN_2022_PROGRAM_ID,
  ASSOCIATED_TOKEN_PROGRAM_ID,
  SYSTEM_PROGRAM_ID,
  WSOL_MINT,
} from './programs';

export function createAdapter(networkId: string): ChainAdapter {
  if (networkId !== 'solana') throw new Error(`${networkId} is not Solana`);
  return new SolanaAdapter();
}
