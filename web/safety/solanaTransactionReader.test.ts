import { base58, base64 } from '@scure/base';
import { describe, expect, it } from 'vitest';
import { SPL_TOKEN_PROGRAM_ID, SYSTEM_PROGRAM_ID } from '../chains/solana/programs';
import type { SimulationOutcome } from '../chains/solana/rpc';
import { changeLines, instructionLines, readSolanaTransaction, simulateWalletChanges } from './solanaTransactionReader';

const key = (n: number) => base58.encode(Uint8Array.from({ length: 32 }, (_, i) => (i === 0 ? n : i)));
const WALLET = key(1);
const OTHER = key(2);
const RECIPIENT = key(3);
const MINT = key(4);
const SOURCE = key(5);
const DEST = key(6);
const UNKNOWN = key(7);

const u64 = (v: bigint) => Uint8Array.from({ length: 8 }, (_, i) => Number((v >> BigInt(8 * i)) & 0xffn));

/** A legacy transaction: empty signature slots, then the message over `keys` (signers first). */
function tx(keys: string[], signers: number, ixs: Array<{ program: string; accounts: string[]; data: number[] | Uint8Array }>): Uint8Array {
  const index = (k: string) => {
    const i = keys.indexOf(k);
    if (i < 0) throw new Error(`no key ${k}`);
    return i;
  };
  const bytes: number[] = [signers, ...new Array(64 * signers).fill(0), signers, 0, 1, keys.length];
  for (const k of keys) bytes.push(...base58.decode(k));
  bytes.push(...new Array(32).fill(9), ixs.length);
  for (const ix of ixs) bytes.push(index(ix.program), ix.accounts.length, ...ix.accounts.map(index), ix.data.length, ...ix.data);
  return Uint8Array.from(bytes);
}

const solTransfer = (from: string, to: string, lamports: bigint) => ({ program: SYSTEM_PROGRAM_ID, accounts: [from, to], data: Uint8Array.from([2, 0, 0, 0, ...u64(lamports)]) });

describe('reading a dApp transaction', () => {
  it('decodes a SOL transfer, an SPL transfer and any other call by its program', () => {
    const bytes = tx([WALLET, RECIPIENT, SOURCE, DEST, MINT, SYSTEM_PROGRAM_ID, SPL_TOKEN_PROGRAM_ID, UNKNOWN], 1, [
      solTransfer(WALLET, RECIPIENT, 10_000_000n),
      { program: SPL_TOKEN_PROGRAM_ID, accounts: [SOURCE, MINT, DEST, WALLET], data: Uint8Array.from([12, ...u64(2_500_000n), 6]) },
      { program: UNKNOWN, accounts: [WALLET], data: [1, 2, 3] },
    ]);
    const r = readSolanaTransaction(bytes, WALLET);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(instructionLines(r.value)).toEqual([
      `Send 0.01 SOL from ${WALLET} to ${RECIPIENT}`,
      `Send 2.5 of token ${MINT} from ${SOURCE} to ${DEST}`,
      `Call program ${UNKNOWN}`,
    ]);
  });

  it.each([
    ['a foreign fee payer', tx([OTHER, WALLET, SYSTEM_PROGRAM_ID], 1, [solTransfer(WALLET, OTHER, 1n)]), "The transaction's fee is paid by"],
    ['a second required signer', tx([WALLET, OTHER, SYSTEM_PROGRAM_ID], 2, [solTransfer(OTHER, WALLET, 1n)]), 'needs 2 signers'],
    ['a truncated transaction', tx([WALLET, SYSTEM_PROGRAM_ID], 1, [solTransfer(WALLET, WALLET, 1n)]).slice(0, 120), 'cannot be read'],
  ])('refuses %s before anything is signed', (_what, bytes, reason) => {
    const r = readSolanaTransaction(bytes, WALLET);
    expect(r).toMatchObject({ ok: false, reason: expect.stringContaining(reason) });
  });
});

describe('simulated balance changes', () => {
  const deps = (post: Partial<SimulationOutcome['accounts']>, err: unknown = null) => ({
    walletAddress: WALLET,
    getLamports: async () => 1_000_000_000n,
    getTokenAccounts: async () => [{ address: SOURCE, mint: MINT, amount: '5000000' }],
    simulate: async (_tx: string, asked: readonly string[]): Promise<SimulationOutcome> => ({
      err,
      logs: err ? ['Program failed: insufficient funds'] : [],
      accounts: Object.fromEntries(asked.map((a) => [a, post[a] ?? null])),
      reportedAccounts: asked.length,
    }),
    decimalsOf: () => 6,
  });
  const TX = base64.encode(new Uint8Array(8));
  const walletAfter = (lamports: number, owner = SYSTEM_PROGRAM_ID) => ({ lamports, owner });
  const tokenAfter = (amount: string, over: Record<string, string> = {}) => ({ lamports: 2_039_280, owner: SPL_TOKEN_PROGRAM_ID, mint: MINT, amount, tokenOwner: WALLET, ...over });

  it("answers the wallet's SOL and token changes, the fee included", async () => {
    const r = await simulateWalletChanges(deps({ [WALLET]: walletAfter(989_995_000), [SOURCE]: tokenAfter('2500000') }), TX);
    expect(r.ok && changeLines(r.value)).toEqual(['SOL −0.010005 (fee included)', `Token ${MINT} −2.5`]);
  });

  it.each([
    ['a failing simulation', deps({}, { InstructionError: [0, 'Custom'] }), 'would fail'],
    ['the wallet handed to a program', deps({ [WALLET]: walletAfter(1_000_000_000, UNKNOWN), [SOURCE]: tokenAfter('5000000') }), 'hand this wallet'],
    ['a token account given away', deps({ [WALLET]: walletAfter(999_995_000), [SOURCE]: tokenAfter('5000000', { tokenOwner: OTHER }) }), `give token account ${SOURCE}`],
    ['a token account delegated', deps({ [WALLET]: walletAfter(999_995_000), [SOURCE]: tokenAfter('5000000', { delegate: OTHER, delegatedAmount: '5000000' }) }), `let ${OTHER} spend`],
  ])('refuses %s', async (_what, d, reason) => {
    expect(await simulateWalletChanges(d, TX)).toMatchObject({ ok: false, reason: expect.stringContaining(reason) });
  });
});
