// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LiteSVM } from 'litesvm';
import { address, lamports } from '@solana/kit';
import { base58, base64 } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { PublicKey, SystemProgram, Transaction, type TransactionInstruction } from '@solana/web3.js';
import {
  AuthorityType,
  createAssociatedTokenAccountIdempotentInstruction,
  createCloseAccountInstruction,
  createSetAuthorityInstruction,
  createSyncNativeInstruction,
  createTransferInstruction,
} from '@solana/spl-token';
import { setEndpointOverrides } from '../../chains/registry';
import { deriveAssociatedTokenAddress, SPL_TOKEN_PROGRAM_ID } from '../../chains/solana/programs';
import { runtimeRpc, setMint, setTokenAccount, TEST_WALLET } from '../../chains/solana/litesvmRpc';
import { getAllTokenAccounts, getBalance, simulateTransactionWithAccounts, SolanaRpc } from '../../chains/solana/rpc';
import { assertSolanaSwapIsSafe, checkSolanaSwapDeltas, simulatePostState, type SolanaSwapExpectation } from './solanaSwapSafety';
import { WSOL_MINT } from '../providers/solanaPrograms';

/*
 * A swap-shaped transaction run on an in-process runtime: the wallet wraps
 * 1 SOL into its wrapped-SOL account (which already holds 3 SOL), pays it to a
 * pool for USDC and unwraps what is left. The checks read the pre-state and
 * the simulated post-state through the node's JSON-RPC, as the app does.
 */

const addr = (seed: string) => base58.encode(sha256(new TextEncoder().encode(seed)));
const SOL = 1_000_000_000n;
const USDC = addr('usdc mint');
const POOL = addr('pool owner');
const STRANGER = addr('stranger');
const wallet = new PublicKey(TEST_WALLET);
const wsolAta = deriveAssociatedTokenAddress(TEST_WALLET, WSOL_MINT, SPL_TOKEN_PROGRAM_ID);
const usdcAta = deriveAssociatedTokenAddress(TEST_WALLET, USDC, SPL_TOKEN_PROGRAM_ID);
const poolWsol = addr('pool wsol');
const poolUsdc = addr('pool usdc');
const pk = (a: string) => new PublicKey(a);

const sellSol: SolanaSwapExpectation = {
  inputMint: WSOL_MINT,
  fromAmountRaw: String(SOL),
  sellsNativeSol: true,
  buy: { kind: 'solana', mint: USDC, minOutputRaw: '149000000', native: false },
};

beforeEach(() => setEndpointOverrides({ solana: [{ id: 'solana-test', kind: 'solana-rpc', url: 'https://solana-rpc.test' }] }));
afterEach(() => setEndpointOverrides({}));

function runtime() {
  const svm = new LiteSVM();
  svm.airdrop(address(TEST_WALLET), lamports(5n * SOL));
  setMint(svm, WSOL_MINT, 9);
  setMint(svm, USDC, 6);
  const rent = svm.minimumBalanceForRentExemption(165n);
  setTokenAccount(svm, wsolAta, WSOL_MINT, TEST_WALLET, 3n * SOL, SPL_TOKEN_PROGRAM_ID, { nativeReserve: rent });
  setTokenAccount(svm, poolWsol, WSOL_MINT, POOL, 0n, SPL_TOKEN_PROGRAM_ID, { nativeReserve: rent });
  setTokenAccount(svm, poolUsdc, USDC, POOL, 1_000_000_000n);
  const rpc = new SolanaRpc({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
  const deps = {
    walletAddress: TEST_WALLET,
    getLamports: (a: string) => getBalance(a, 'confirmed', rpc),
    getTokenAccounts: (a: string) => getAllTokenAccounts(a, 'confirmed', rpc),
    simulate: (tx: string, addresses: readonly string[]) => simulateTransactionWithAccounts(tx, addresses, rpc),
  };
  const tx = (last: TransactionInstruction) => {
    const t = new Transaction({ feePayer: wallet, recentBlockhash: svm.latestBlockhash() });
    t.add(
      createAssociatedTokenAccountIdempotentInstruction(wallet, pk(wsolAta), wallet, pk(WSOL_MINT)),
      SystemProgram.transfer({ fromPubkey: wallet, toPubkey: pk(wsolAta), lamports: SOL }),
      createSyncNativeInstruction(pk(wsolAta)),
      createAssociatedTokenAccountIdempotentInstruction(wallet, pk(usdcAta), wallet, pk(USDC)),
      createTransferInstruction(pk(wsolAta), pk(poolWsol), wallet, SOL),
      createTransferInstruction(pk(poolUsdc), pk(usdcAta), pk(POOL), 150_000_000n),
      last,
    );
    return base64.encode(t.serialize({ requireAllSignatures: false, verifySignatures: false }));
  };
  return { deps, tx };
}

describe('a Solana swap on the runtime', () => {
  it('accepts the honest swap: its buy account is created and its own unwrap closes the wrapped-SOL account', async () => {
    const { deps, tx } = runtime();
    const r = await assertSolanaSwapIsSafe(deps, tx(createCloseAccountInstruction(pk(wsolAta), wallet, wallet)), sellSol);
    expect(r).toEqual({ ok: true, value: undefined });
  });

  it('refuses handing the close authority of the wrapped-SOL account (3 SOL) to a stranger, by its instruction and by the simulated state', async () => {
    const { deps, tx } = runtime();
    const tampered = tx(createSetAuthorityInstruction(pk(wsolAta), wallet, AuthorityType.CloseAccount, pk(STRANGER)));
    expect(await assertSolanaSwapIsSafe(deps, tampered, sellSol)).toEqual({
      ok: false,
      kind: 'unexpected_transfer',
      detail: `instruction 6 would change an authority on token account ${wsolAta}`,
    });
    // Done inside a program instead, only the simulated state shows it.
    const pre = {
      lamports: await deps.getLamports(TEST_WALLET),
      tokens: [...(await deps.getTokenAccounts(TEST_WALLET)), { address: usdcAta, mint: USDC, amount: '0', created: true }],
    };
    const post = await simulatePostState(
      deps,
      tampered,
      pre.tokens.map((t) => t.address),
    );
    if (!post.ok) throw new Error(post.detail);
    expect(checkSolanaSwapDeltas(pre, post.value, sellSol, TEST_WALLET)).toEqual({
      ok: false,
      kind: 'unexpected_transfer',
      detail: `token account ${wsolAta} would give its close authority to ${STRANGER}`,
    });
  });
});
