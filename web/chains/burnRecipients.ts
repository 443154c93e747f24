import { isTestnetMode } from '../core/stores/networkMode';
import { isEvmNetwork } from './registry';
import {
  ASSOCIATED_TOKEN_PROGRAM_ID,
  isOnCurve,
  publicKeyBytes,
  SPL_TOKEN_PROGRAM_ID,
  SYSTEM_PROGRAM_ID,
  TOKEN_2022_PROGRAM_ID,
  WSOL_MINT,
} from './solana/programs';
import { parseTonAddress } from './ton/address';

/*
 * Recipients that take funds and never give them back, though their address
 * is well formed: the EVM zero address and the customary burn address
 * 0x…dEaD, to which tokens are sent on purpose to destroy them; Solana program ids and addresses off
 * the ed25519 curve, which no key can sign for (an account a program owns is
 * the one honest case, so the person may confirm it); on TON, an address
 * flagged for the test network while the wallet is on mainnet, and the
 * masterchain, which a plain send from this wallet does not serve.
 */

export const EVM_ZERO_ADDRESS_PROBLEM = 'This is the zero address: coins sent to it are burnt and nobody can ever spend them.';
export const EVM_DEAD_ADDRESS_PROBLEM = 'This is the burn address 0x…dEaD: coins sent to it are destroyed on purpose, and nobody can ever spend them.';
export const SOLANA_PROGRAM_PROBLEM = 'This is the address of a Solana program, not of a wallet: coins sent to it are lost.';
export const SOLANA_OFF_CURVE_PROBLEM =
  'No wallet can sign for this Solana address: it belongs to a program. Coins sent to it can only leave if that program lets them.';
export const TON_TESTNET_ONLY_PROBLEM = 'This TON address is marked for the test network. Coins sent to it on mainnet may be lost: ask for a mainnet address.';
export const TON_MASTERCHAIN_PROBLEM = 'This is a TON masterchain address (-1), which is for validators and system contracts, not for payments.';

/** The programs a payment most often lands on by mistake (pasted from an explorer or a token page). */
const SOLANA_PROGRAMS: ReadonlySet<string> = new Set([
  SYSTEM_PROGRAM_ID,
  SPL_TOKEN_PROGRAM_ID,
  TOKEN_2022_PROGRAM_ID,
  ASSOCIATED_TOKEN_PROGRAM_ID,
  WSOL_MINT,
  'ComputeBudget111111111111111111111111111111',
  'MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr',
  'Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo',
  'Vote111111111111111111111111111111111111111',
  'Stake11111111111111111111111111111111111111',
  'BPFLoaderUpgradeab1e11111111111111111111111',
  'BPFLoader2111111111111111111111111111111111',
  'Config1111111111111111111111111111111111111',
  'SysvarRent111111111111111111111111111111111',
  'SysvarC1ock11111111111111111111111111111111',
  'JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4',
  'whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc',
  '675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8',
  'metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s',
]);

/** Why an EVM address burns what it is sent (the zero address, 0x…dEaD), or null; any letter case. */
export function evmBurnProblem(address: string): string | null {
  const a = address.trim();
  if (/^0x0{40}$/i.test(a)) return EVM_ZERO_ADDRESS_PROBLEM;
  if (/^0x0{36}dead$/i.test(a)) return EVM_DEAD_ADDRESS_PROBLEM;
  return null;
}

export interface BurnRecipient {
  problem: string;
  /** True when the person may still send after confirming that the account is owned by a program they mean to pay. */
  confirmable: boolean;
}

/** Why sending to this (already valid) address would burn the funds, or null. */
export function burnRecipient(networkId: string, address: string): BurnRecipient | null {
  const a = address.trim();
  if (isEvmNetwork(networkId)) return evmBurnProblem(a) ? { problem: evmBurnProblem(a)!, confirmable: false } : null;
  if (networkId === 'solana') {
    if (SOLANA_PROGRAMS.has(a)) return { problem: SOLANA_PROGRAM_PROBLEM, confirmable: false };
    let bytes: Uint8Array;
    try {
      bytes = publicKeyBytes(a);
    } catch {
      return null;
    }
    return isOnCurve(bytes) ? null : { problem: SOLANA_OFF_CURVE_PROBLEM, confirmable: true };
  }
  if (networkId === 'ton') {
    const p = parseTonAddress(a);
    if (!p) return null;
    if (p.address.workChain === -1) return { problem: TON_MASTERCHAIN_PROBLEM, confirmable: false };
    if (p.testOnly && !isTestnetMode()) return { problem: TON_TESTNET_ONLY_PROBLEM, confirmable: false };
  }
  return null;
}
