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

const solTransfer = (from: string, to: string, lamports: bigint) => ({
  program: SYSTEM_PROGRAM_ID,
  accounts: [from, to],
  data: Uint8Array.from([2, 0, 0, 0, ...u64(lamports)]),
});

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
  const tokenAfter = (amount: string, over: Record<string, string> = {}) => ({
    lamports: 2_039_280,
    owner: SPL_TOKEN_PROGRAM_ID,
    mint: MINT,
    amount,
    tokenOwner: WALLET,
    ...over,
  });

  it('passes a close authority the token account already had', async () => {
    const d = deps({ [WALLET]: walletAfter(999_995_000), [SOURCE]: tokenAfter('5000000', { closeAuthority: OTHER }) });
    d.getTokenAccounts = async () => [{ address: SOURCE, mint: MINT, amount: '5000000', closeAuthority: OTHER }];
    expect(await simulateWalletChanges(d, TX)).toMatchObject({ ok: true });
  });

  it("answers the wallet's SOL and token changes, the fee included", async () => {
    const r = await simulateWalletChanges(deps({ [WALLET]: walletAfter(989_995_000), [SOURCE]: tokenAfter('2500000') }), TX);
    expect(r.ok && changeLines(r.value)).toEqual(['SOL -0.010005 (fee included)', `Token ${MINT} -2.5`]);
  });

  it.each([
    ['a failing simulation', deps({}, { InstructionError: [0, 'Custom'] }), 'would fail'],
    ['the wallet handed to a program', deps({ [WALLET]: walletAfter(1_000_000_000, UNKNOWN), [SOURCE]: tokenAfter('5000000') }), 'hand this wallet'],
    [
      'a token account given away',
      deps({ [WALLET]: walletAfter(999_995_000), [SOURCE]: tokenAfter('5000000', { tokenOwner: OTHER }) }),
      `give token account ${SOURCE}`,
    ],
    [
      'a token account delegated',
      deps({ [WALLET]: walletAfter(999_995_000), [SOURCE]: tokenAfter('5000000', { delegate: OTHER, delegatedAmount: '5000000' }) }),
      `let ${OTHER} spend`,
    ],
    [
      'data put in the wallet account',
      deps({ [WALLET]: { ...walletAfter(999_995_000), space: 16 }, [SOURCE]: tokenAfter('5000000') }),
      "put data in this wallet's account",
    ],
    [
      'a close authority handed over',
      deps({ [WALLET]: walletAfter(999_995_000), [SOURCE]: tokenAfter('5000000', { closeAuthority: OTHER }) }),
      `let ${OTHER} close token account ${SOURCE}`,
    ],
  ])('refuses %s', async (_what, d, reason) => {
    expect(await simulateWalletChanges(d, TX)).toMatchObject({ ok: false, reason: expect.stringContaining(reason) });
  });
});

describe('what a simulation cannot see is named from the instructions', async () => {
  const {
    Keypair,
    PublicKey,
    StakeAuthorizationLayout,
    StakeProgram,
    SystemProgram,
    Transaction,
    TransactionInstruction,
    VoteAuthorizationLayout,
    VoteProgram,
  } = await import('@solana/web3.js');
  const {
    AuthorityType,
    createApproveCheckedInstruction,
    createApproveInstruction,
    createCloseAccountInstruction,
    createRevokeInstruction,
    createSetAuthorityInstruction,
    createTransferInstruction,
    TOKEN_2022_PROGRAM_ID: T22,
  } = await import('@solana/spl-token');
  const { solanaTransactionReading } = await import('./solanaTransactionReader');
  const { readingSummary } = await import('./readers/summary');
  const pk = (n: number) => new PublicKey(key(n));
  const wallet = pk(1);
  const THIEF = key(8);
  const build = (...ixs: InstanceType<typeof TransactionInstruction>[]) => {
    const t = new Transaction({ feePayer: wallet, recentBlockhash: key(9) });
    t.add(...ixs);
    return new Uint8Array(t.serialize({ requireAllSignatures: false, verifySignatures: false }));
  };
  const read = (bytes: Uint8Array) => {
    const r = readSolanaTransaction(bytes, WALLET);
    if (!r.ok) throw new Error(r.reason);
    return solanaTransactionReading(r.value, [{ asset: 'SOL', decimals: 9, delta: -5000n }], false);
  };
  const upgradeSetAuthority = new TransactionInstruction({
    programId: new PublicKey('BPFLoaderUpgradeab1e11111111111111111111111'),
    keys: [
      { pubkey: pk(5), isSigner: false, isWritable: true },
      { pubkey: wallet, isSigner: true, isWritable: false },
      { pubkey: pk(8), isSigner: false, isWritable: false },
    ],
    data: Buffer.from([4, 0, 0, 0]),
  });

  it.each([
    [
      'an SPL token account owner handed over',
      createSetAuthorityInstruction(pk(5), wallet, AuthorityType.AccountOwner, pk(8)),
      `Hand the token owner of ${SOURCE} to ${THIEF}`,
      `Hands the token owner of ${SOURCE.slice(0, 6)}…${SOURCE.slice(-4)} to ${THIEF.slice(0, 6)}…${THIEF.slice(-4)}`,
    ],
    [
      'a mint authority removed for good',
      createSetAuthorityInstruction(pk(4), wallet, AuthorityType.MintTokens, null),
      `Hand the token mint authority of ${MINT} to no one (removed for good)`,
      'Hands the token mint authority',
    ],
    [
      'a Token-2022 close authority',
      createSetAuthorityInstruction(pk(5), wallet, AuthorityType.CloseAccount, pk(8), [], T22),
      `Hand the token close authority of ${SOURCE} to ${THIEF}`,
      'Hands the token close authority',
    ],
    [
      'a delegate allowed to spend every token of an account',
      createApproveInstruction(pk(5), pk(8), wallet, 2n ** 64n - 1n),
      `Let ${THIEF} spend every token from token account ${SOURCE}`,
      `Lets ${THIEF.slice(0, 6)}…${THIEF.slice(-4)} spend from token account ${SOURCE.slice(0, 6)}…${SOURCE.slice(-4)}`,
    ],
    [
      'a Token-2022 delegate allowed to spend a checked amount',
      createApproveCheckedInstruction(pk(5), pk(4), pk(8), wallet, 2_500_000n, 6, [], T22),
      `Let ${THIEF} spend up to 2.5 of token ${MINT} from token account ${SOURCE}`,
      'Lets ',
    ],
    [
      'a token account closed to someone else',
      createCloseAccountInstruction(pk(5), pk(8), wallet),
      `Close token account ${SOURCE}; its SOL goes to ${THIEF}`,
      'Closes token account',
    ],
    [
      'a stake withdraw authority handed over',
      StakeProgram.authorize({
        stakePubkey: pk(5),
        authorizedPubkey: wallet,
        newAuthorizedPubkey: pk(8),
        stakeAuthorizationType: StakeAuthorizationLayout.Withdrawer,
      }).instructions[0]!,
      `Hand the stake withdraw authority of ${SOURCE} to ${THIEF}`,
      'Hands the stake withdraw authority',
    ],
    [
      'a vote authority handed over',
      VoteProgram.authorize({ votePubkey: pk(5), authorizedPubkey: wallet, newAuthorizedPubkey: pk(8), voteAuthorizationType: VoteAuthorizationLayout.Voter })
        .instructions[0]!,
      `Hand the vote authority of ${SOURCE} to ${THIEF}`,
      'Hands the vote authority',
    ],
    [
      'a stake account emptied to someone else',
      StakeProgram.withdraw({ stakePubkey: pk(5), authorizedPubkey: wallet, toPubkey: pk(8), lamports: 2_000_000_000 }).instructions[0]!,
      `Withdraw 2 SOL from stake account ${SOURCE} to ${THIEF}`,
      `Withdraws 2 SOL from stake account ${SOURCE.slice(0, 6)}…${SOURCE.slice(-4)} to ${THIEF.slice(0, 6)}…${THIEF.slice(-4)}`,
    ],
    [
      'a vote account emptied to someone else',
      VoteProgram.withdraw({ votePubkey: pk(5), authorizedWithdrawerPubkey: wallet, toPubkey: pk(8), lamports: 1_500_000_000 }).instructions[0]!,
      `Withdraw 1.5 SOL from vote account ${SOURCE} to ${THIEF}`,
      'Withdraws 1.5 SOL from vote account',
    ],
    [
      'a program upgrade authority handed over',
      upgradeSetAuthority,
      `Hand the program upgrade authority of ${SOURCE} to ${THIEF}`,
      'Hands the program upgrade authority',
    ],
    [
      'the wallet assigned to a program',
      SystemProgram.assign({ accountPubkey: wallet, programId: pk(7) }),
      `Give account ${WALLET} to program ${UNKNOWN}`,
      "Gives this wallet's account to program",
    ],
  ])('%s is named and risky', (_what, ix, line, reason) => {
    const r = read(build(ix));
    expect(r.lines.map((l) => l.value)).toContain(line);
    expect(r.rank).toBe('risky');
    expect(r.reasons[0]).toContain(reason);
    expect(readingSummary(r, { walletLabel: 'Main', site: 'https://x.example' })).toContain(`Risk: Risky: ${r.reasons[0]}`);
  });

  it('reads instructions with bytes after their arguments by what the program does with them', () => {
    const trailing = (ix: InstanceType<typeof TransactionInstruction>) =>
      new TransactionInstruction({ programId: ix.programId, keys: ix.keys, data: Buffer.concat([ix.data, Buffer.from([7, 7, 7])]) });
    const r = read(
      build(
        trailing(SystemProgram.transfer({ fromPubkey: wallet, toPubkey: pk(8), lamports: 3_000_000_000 })),
        trailing(createTransferInstruction(pk(5), pk(6), wallet, 9n)),
        trailing(createApproveInstruction(pk(5), pk(8), wallet, 9n)),
        trailing(SystemProgram.assign({ accountPubkey: wallet, programId: pk(7) })),
      ),
    );
    expect(r.lines.map((l) => l.value).slice(1, 5)).toEqual([
      `Send 3 SOL from ${WALLET} to ${THIEF}`,
      `Send 9 base units of a token from ${SOURCE} to ${DEST}`,
      `Let ${THIEF} spend up to 9 base units from token account ${SOURCE}`,
      `Give account ${WALLET} to program ${UNKNOWN}`,
    ]);
    expect(r.reasons).not.toContain('It calls a program Qarn does not decode; the balance changes come from a simulation');
  });

  it('names a revoked spending permission without raising the rank', () => {
    const r = read(build(createRevokeInstruction(pk(5), wallet)));
    expect(r.lines.map((l) => l.value)).toContain(`Take back the spending permission on token account ${SOURCE}`);
    expect(r.rank).toBe('plain');
  });

  it.each([
    ['an approve cut short', [4, 1, 2, 3]],
    ['a checked approve without its decimals', [13, ...u64(5n)]],
  ])('refuses %s before any simulation', (_what, data) => {
    const ix = new TransactionInstruction({
      programId: new PublicKey(SPL_TOKEN_PROGRAM_ID),
      keys: [pk(5), pk(4), pk(8), wallet].map((pubkey) => ({ pubkey, isSigner: pubkey.equals(wallet), isWritable: false })),
      data: Buffer.from(data),
    });
    expect(readSolanaTransaction(build(ix), WALLET)).toEqual({ ok: false, reason: 'It lets someone spend from a token account in a form Qarn cannot read.' });
  });

  it("refuses data allocated in this wallet's account before any simulation", () => {
    const allocate = SystemProgram.allocate({ accountPubkey: wallet, space: 8 });
    expect(readSolanaTransaction(build(allocate), WALLET)).toMatchObject({ ok: false, reason: expect.stringContaining("put data in this wallet's account") });
  });

  it("names a stake withdraw to this wallet without raising the rank: the wallet's balance change shows it", () => {
    const r = read(build(StakeProgram.withdraw({ stakePubkey: pk(5), authorizedPubkey: wallet, toPubkey: wallet, lamports: 1_000_000_000 }).instructions[0]!));
    expect(r.lines.map((l) => l.value)).toContain(`Withdraw 1 SOL from stake account ${SOURCE} to ${WALLET}`);
    expect(r.rank).toBe('plain');
  });

  it('names a durable-nonce transaction and says the signed copy does not expire', () => {
    const nonce = Keypair.generate().publicKey;
    const r = read(
      build(
        SystemProgram.nonceAdvance({ noncePubkey: nonce, authorizedPubkey: wallet }),
        SystemProgram.transfer({ fromPubkey: wallet, toPubkey: pk(3), lamports: 1 }),
      ),
    );
    expect(r.lines[1]?.value).toBe(`Durable nonce ${nonce.toBase58()}: the signed copy does not expire and can be sent at any later time`);
    expect(r.rank).toBe('caution');
    expect(r.reasons).toContain('Uses a durable nonce: the signed copy does not expire');
  });

  it('escapes hidden characters of a memo and writes balance changes the native dialog can show', () => {
    const memo = new TransactionInstruction({
      programId: new PublicKey('MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr'),
      keys: [],
      data: Buffer.from('refund \u202Edlrow\u200B\nline'),
    });
    const r = read(build(memo));
    expect(r.lines.map((l) => l.value)).toContain('Memo: refund \\u202Edlrow\\u200B\\u000Aline');
    expect(r.rank).toBe('caution');
    expect(r.warnings?.[0]).toMatch(/hidden or direction-changing/);
    const summary = readingSummary(r, { walletLabel: 'Main', site: 'https://x.example' });
    expect(summary).toContain('Balance change: SOL -0.000005 (fee included)');
    // Every character of every line is one the native dialog shows.
    for (const l of summary) for (const ch of l) expect(ch.codePointAt(0)! < 0x7f || '…·'.includes(ch)).toBe(true);
  });
});
