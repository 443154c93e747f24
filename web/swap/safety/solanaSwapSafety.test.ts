import { base58, base64 } from '@scure/base';
import { describe, expect, it } from 'vitest';
import { deriveAssociatedTokenAddress, SPL_TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from '../../chains/solana/programs';
import type { SimulationOutcome } from '../../chains/solana/rpc';
import { PublicKey, SystemProgram, Transaction, type TransactionInstruction } from '@solana/web3.js';
import {
  AuthorityType,
  createApproveInstruction,
  createCloseAccountInstruction,
  createDisableCpiGuardInstruction,
  createFreezeAccountInstruction,
  createSetAuthorityInstruction,
  createTransferInstruction,
} from '@solana/spl-token';
import {
  assertSolanaSwapOutcome,
  checkJupiterRoute,
  checkSolanaSwapDeltas,
  checkWalletInstructions,
  COMPUTE_BUDGET_PROGRAM_ID,
  JUPITER_PROGRAM_POLICY,
  JUPITER_V6_PROGRAM_ID,
  readJupiterRoute,
  SYSTEM_PROGRAM_ID,
  topLevelPrograms,
  type PostState,
  type PreState,
  type SolanaSwapExpectation,
} from './solanaSwapSafety';
import { WSOL_MINT } from '../providers/solanaPrograms';

const WALLET = base58.encode(new Uint8Array(32).fill(7));
const OTHER = base58.encode(new Uint8Array(32).fill(9));
const USDC = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const EVIL = base58.encode(new Uint8Array(32).fill(3));

/* Jupiter's instruction discriminators as its published program interface lists them. */
const DISCRIMINATOR = {
  route: [229, 23, 203, 151, 122, 227, 173, 42],
  shared_accounts_route: [193, 32, 155, 51, 65, 214, 156, 129],
  route_v2: [187, 100, 250, 204, 49, 196, 175, 20],
  shared_accounts_route_v2: [209, 152, 83, 147, 124, 254, 216, 233],
  exact_out_route: [208, 51, 239, 151, 123, 43, 237, 92],
  route_with_token_ledger: [150, 86, 71, 116, 167, 93, 14, 104],
} as const;

const u64 = (v: bigint) => [...new Uint8Array(new BigUint64Array([v]).buffer)];
const u16 = (v: number) => [v & 0xff, v >> 8];

/** A Jupiter route instruction's data, laid out as the program reads it (a one-step plan). */
function jupiterRoute(
  o: { form?: keyof typeof DISCRIMINATOR; inAmount?: bigint; quotedOut?: bigint; slippageBps?: number; platformFeeBps?: number } = {},
): Uint8Array {
  const form = o.form ?? 'route';
  const plan = [1, 0, 0, 0, 7, 100, 0, 1];
  const [inAmount, quotedOut, slippage, fee] = [o.inAmount ?? 1_000_000_000n, o.quotedOut ?? 100n, o.slippageBps ?? 0, o.platformFeeBps ?? 0];
  const id = form.startsWith('shared') ? [3] : [];
  const bytes = form.endsWith('_v2')
    ? [...DISCRIMINATOR[form], ...id, ...u64(inAmount), ...u64(quotedOut), ...u16(slippage), ...u16(fee), ...u16(0), ...plan]
    : [...DISCRIMINATOR[form], ...id, ...plan, ...u64(inAmount), ...u64(quotedOut), ...u16(slippage), fee];
  return Uint8Array.from(bytes);
}

/**
 * A wire transaction: `sigs` signatures, keys, and instructions calling key
 * indexes; an instruction to Jupiter carries `jupiter` (a clean route for
 * `sellSol` unless given).
 */
function wireTx(o: { sigs?: number; required?: number; keys: string[]; programIndexes: number[]; versioned?: boolean; jupiter?: Uint8Array }): Uint8Array {
  const out: number[] = [];
  const sigs = o.sigs ?? 1;
  out.push(sigs, ...new Array<number>(64 * sigs).fill(0));
  if (o.versioned) out.push(0x80);
  out.push(o.required ?? 1, 0, 1);
  out.push(o.keys.length);
  for (const k of o.keys) out.push(...base58.decode(k));
  out.push(...new Array<number>(32).fill(1));
  out.push(o.programIndexes.length);
  for (const p of o.programIndexes) {
    const data = o.keys[p] === JUPITER_V6_PROGRAM_ID ? [...(o.jupiter ?? jupiterRoute())] : [0xaa, 0xbb];
    out.push(p, 1, 0, ...compactLength(data.length), ...data);
  }
  if (o.versioned) out.push(0);
  return Uint8Array.from(out);
}

function compactLength(n: number): number[] {
  return n < 0x80 ? [n] : [(n & 0x7f) | 0x80, n >> 7];
}

const cleanKeys = [WALLET, COMPUTE_BUDGET_PROGRAM_ID, JUPITER_V6_PROGRAM_ID];
const clean = () => wireTx({ keys: cleanKeys, programIndexes: [1, 2], versioned: true });

const sellSol: SolanaSwapExpectation = {
  inputMint: WSOL_MINT,
  fromAmountRaw: '1000000000',
  sellsNativeSol: true,
  buy: { kind: 'solana', mint: USDC, minOutputRaw: '100', native: false },
};
const usdcAta = deriveAssociatedTokenAddress(WALLET, USDC, SPL_TOKEN_PROGRAM_ID);
const usdc22Ata = deriveAssociatedTokenAddress(WALLET, USDC, TOKEN_2022_PROGRAM_ID);

describe('Solana swap shape and programs', () => {
  it('reads the programs of legacy and versioned messages and refuses lookup-table indexes', () => {
    expect(topLevelPrograms(wireTx({ keys: cleanKeys, programIndexes: [2, 1] }))).toEqual({
      ok: true,
      value: [JUPITER_V6_PROGRAM_ID, COMPUTE_BUDGET_PROGRAM_ID],
    });
    expect(topLevelPrograms(clean())).toEqual({ ok: true, value: [COMPUTE_BUDGET_PROGRAM_ID, JUPITER_V6_PROGRAM_ID] });
    expect(topLevelPrograms(wireTx({ keys: cleanKeys, programIndexes: [2, 5], versioned: true }))).toEqual({
      ok: false,
      kind: 'unexpected_program',
      detail: 'instruction 1 calls a program resolved through an address lookup table',
    });
    expect(topLevelPrograms(Uint8Array.from([0xff, 0xff, 0xff, 0x01]))).toMatchObject({ detail: 'malformed signature count' });
    expect(topLevelPrograms(clean().subarray(0, 100))).toMatchObject({ detail: 'truncated account keys' });
  });

  it.each([
    [
      'two signatures',
      wireTx({ sigs: 2, required: 2, keys: [WALLET, OTHER, JUPITER_V6_PROGRAM_ID], programIndexes: [2] }),
      'expects signers other than this wallet',
    ],
    ['a foreign fee payer', wireTx({ keys: [OTHER, JUPITER_V6_PROGRAM_ID], programIndexes: [1] }), 'expects signers other than this wallet'],
    ['an unknown program', wireTx({ keys: [WALLET, EVIL, JUPITER_V6_PROGRAM_ID], programIndexes: [1, 2] }), `instruction calls unknown program ${EVIL}`],
    ['no Jupiter program', wireTx({ keys: [WALLET, COMPUTE_BUDGET_PROGRAM_ID], programIndexes: [1] }), 'transaction never calls the Jupiter program'],
  ])('refuses %s before any simulation', async (_name, tx, text) => {
    let simulations = 0;
    const deps = {
      walletAddress: WALLET,
      getLamports: async () => 0n,
      getTokenAccounts: async () => [],
      simulate: async (): Promise<SimulationOutcome> => {
        simulations += 1;
        throw new Error('not reached');
      },
    };
    const plan = { txBase64: base64.encode(tx), programs: JUPITER_PROGRAM_POLICY, expectation: sellSol };
    await expect(assertSolanaSwapOutcome(plan, deps)).rejects.toThrow(/^Swap rejected: /);
    await expect(assertSolanaSwapOutcome(plan, deps)).rejects.toThrow(text);
    expect(simulations).toBe(0);
  });
});

describe('the Jupiter route signs what the quote says', () => {
  // Sells 1 SOL; the quote shows a minimum of 99 500 (100 000 less 0.5%) and names a 20 bps platform fee.
  const quoted: SolanaSwapExpectation = { ...sellSol, buy: { ...sellSol.buy, minOutputRaw: '99500' } as SolanaSwapExpectation['buy'], platformFeeBps: 20 };
  const honest = { quotedOut: 100_000n, slippageBps: 50, platformFeeBps: 20 };
  const txOf = (jupiter: Uint8Array, keys = cleanKeys, programIndexes = [1, 2]) => wireTx({ keys, programIndexes, versioned: true, jupiter });

  it.each(['route', 'shared_accounts_route', 'route_v2', 'shared_accounts_route_v2'] as const)('reads the amounts of %s', (form) => {
    expect(readJupiterRoute(jupiterRoute({ form, ...honest }))).toEqual({
      inAmount: 1_000_000_000n,
      quotedOutAmount: 100_000n,
      slippageBps: 50,
      platformFeeBps: 20,
      minimumOut: 99_500n,
    });
    expect(checkJupiterRoute(txOf(jupiterRoute({ form, ...honest })), quoted)).toEqual({ ok: true, value: undefined });
  });

  it('rounds the signed minimum down, as the program does', () => {
    expect(readJupiterRoute(jupiterRoute({ quotedOut: 38_410_593n, slippageBps: 50 }))?.minimumOut).toBe(38_218_540n);
  });

  it.each([
    ['a wider slippage', jupiterRoute({ ...honest, slippageBps: 10_000 }), 'the Jupiter route accepts as little as 0, below the quoted minimum of 99500'],
    [
      'a lower quoted amount',
      jupiterRoute({ ...honest, quotedOut: 99_999n }),
      'the Jupiter route accepts as little as 99499, below the quoted minimum of 99500',
    ],
    ['another sold amount', jupiterRoute({ ...honest, inAmount: 2_000_000_000n }), 'the Jupiter route sells 2000000000, not the quoted 1000000000'],
    ['a larger platform fee', jupiterRoute({ ...honest, platformFeeBps: 255 }), 'the Jupiter route takes a platform fee of 255 bps, not the quoted 20'],
    ['an exact-output route', jupiterRoute({ ...honest, form: 'exact_out_route' }), 'the Jupiter instruction is not an exact-input route the wallet can read'],
    [
      'a token-ledger route',
      jupiterRoute({ ...honest, form: 'route_with_token_ledger' }),
      'the Jupiter instruction is not an exact-input route the wallet can read',
    ],
    ['a slippage beyond 100%', jupiterRoute({ ...honest, slippageBps: 10_001 }), 'the Jupiter instruction is not an exact-input route the wallet can read'],
    ['data cut short', jupiterRoute(honest).subarray(0, 20), 'the Jupiter instruction is not an exact-input route the wallet can read'],
  ])('refuses %s before any simulation', async (_name, jupiter, detail) => {
    let simulations = 0;
    const deps = {
      walletAddress: WALLET,
      getLamports: async () => 5_000_000_000n,
      getTokenAccounts: async () => [],
      simulate: async (): Promise<SimulationOutcome> => {
        simulations += 1;
        throw new Error('not reached');
      },
    };
    const plan = { txBase64: base64.encode(txOf(jupiter)), programs: JUPITER_PROGRAM_POLICY, expectation: quoted };
    await expect(assertSolanaSwapOutcome(plan, deps)).rejects.toThrow(`Swap rejected: ${detail} (possible tampered transaction).`);
    expect(simulations).toBe(0);
  });

  it('refuses a second Jupiter instruction, even a clean one', () => {
    const twice = wireTx({ keys: cleanKeys, programIndexes: [1, 2, 2], versioned: true, jupiter: jupiterRoute(honest) });
    expect(checkJupiterRoute(twice, quoted)).toMatchObject({ ok: false, detail: 'the transaction calls the Jupiter program 2 times, not once' });
  });

  it('holds a quote without a platform fee to none', () => {
    const none = { ...quoted, platformFeeBps: undefined };
    expect(checkJupiterRoute(txOf(jupiterRoute({ ...honest, platformFeeBps: 0 })), none).ok).toBe(true);
    expect(checkJupiterRoute(txOf(jupiterRoute({ ...honest, platformFeeBps: 1 })), none).ok).toBe(false);
  });
});

function post(lamports: bigint, tokens: Record<string, PostState['tokens'] extends Map<string, infer T> ? T : never>): PostState {
  return { lamports, walletOwnerProgram: SYSTEM_PROGRAM_ID, tokens: new Map(Object.entries(tokens)) };
}

describe('Solana swap balance changes', () => {
  const SOL = 1_000_000_000n;
  const pre: PreState = { lamports: 5n * SOL, tokens: [{ address: usdcAta, mint: USDC, amount: '0' }] };

  it.each([
    ['a fall of 1.01 SOL passes', 5n * SOL - 1_010_000_000n, true],
    ['a fall of 1.0100001 SOL fails', 5n * SOL - 1_010_000_100n, false],
  ])('selling 1 SOL: %s', (_n, after, passes) => {
    const r = checkSolanaSwapDeltas(pre, post(after, { [usdcAta]: { amount: '100', tokenOwner: WALLET } }), sellSol, WALLET);
    expect(r.ok).toBe(passes);
    if (!r.ok) expect(r.detail).toBe('SOL would drop by 1010000100 lamports, more than the 1010000000 allowed for this swap');
  });

  it.each([
    ['0.49 SOL passes', 490_000_000n, true],
    ['0.489 SOL fails', 489_000_000n, false],
  ])('buying SOL with a minimum of 0.5 SOL: a rise of %s', (_n, rise, passes) => {
    const buySol: SolanaSwapExpectation = {
      inputMint: USDC,
      fromAmountRaw: '1000',
      sellsNativeSol: false,
      buy: { kind: 'solana', mint: WSOL_MINT, minOutputRaw: '500000000', native: true },
    };
    const before: PreState = { lamports: SOL, tokens: [{ address: usdcAta, mint: USDC, amount: '1000' }] };
    const r = checkSolanaSwapDeltas(before, post(SOL + rise, { [usdcAta]: { amount: '0', tokenOwner: WALLET } }), buySol, WALLET);
    expect(r.ok).toBe(passes);
  });

  it.each([
    ['closing', {}, `token account ${'OTHERACC'} would be closed`],
    [
      'delegating',
      { OTHERACC: { amount: '50', tokenOwner: WALLET, delegate: OTHER, delegatedAmount: '50' } },
      `token account OTHERACC would be delegated to ${OTHER}`,
    ],
    ['re-owning', { OTHERACC: { amount: '50', tokenOwner: OTHER } }, `token account OTHERACC would change owner to ${OTHER}`],
  ])('refuses %s a token account of another mint', (_n, others, detail) => {
    const before: PreState = { lamports: 5n * SOL, tokens: [...pre.tokens, { address: 'OTHERACC', mint: 'MINTX', amount: '50' }] };
    const r = checkSolanaSwapDeltas(before, post(4n * SOL, { [usdcAta]: { amount: '100', tokenOwner: WALLET }, ...others }), sellSol, WALLET);
    expect(r).toEqual({ ok: false, kind: 'unexpected_transfer', detail });
  });

  it('refuses a wallet account that would hold data, and passes one the simulation reports empty', () => {
    const after = (walletSpace: number) => ({ ...post(4n * SOL, { [usdcAta]: { amount: '100', tokenOwner: WALLET } }), walletSpace });
    expect(checkSolanaSwapDeltas(pre, after(8), sellSol, WALLET)).toEqual({
      ok: false,
      kind: 'unexpected_transfer',
      detail: 'wallet account would be given data, after which it could no longer pay fees',
    });
    expect(checkSolanaSwapDeltas(pre, after(0), sellSol, WALLET).ok).toBe(true);
  });

  describe('every swap has a SOL budget, not only those that sell or buy SOL', () => {
    const BONK = 'DezXAZ8z7PHDWVbVgvCJ1rPLEbNMUhM6GK6NWzrBvM2o';
    const bonkAta = deriveAssociatedTokenAddress(WALLET, BONK, SPL_TOKEN_PROGRAM_ID);
    const usdcForBonk: SolanaSwapExpectation = {
      inputMint: USDC,
      fromAmountRaw: '1000',
      sellsNativeSol: false,
      buy: { kind: 'solana', mint: BONK, minOutputRaw: '700', native: false },
    };
    const usdcOut: SolanaSwapExpectation = { inputMint: USDC, fromAmountRaw: '1000', sellsNativeSol: false, buy: { kind: 'other-chain' } };
    const solOut: SolanaSwapExpectation = { inputMint: WSOL_MINT, fromAmountRaw: String(SOL), sellsNativeSol: true, buy: { kind: 'other-chain' } };
    const wsolAta = deriveAssociatedTokenAddress(WALLET, WSOL_MINT, SPL_TOKEN_PROGRAM_ID);
    const before: PreState = {
      lamports: 5n * SOL,
      tokens: [
        { address: usdcAta, mint: USDC, amount: '1000' },
        { address: bonkAta, mint: BONK, amount: '0' },
        { address: wsolAta, mint: WSOL_MINT, amount: String(2n * SOL) },
      ],
    };
    const after = (lamports: bigint, wsol = 2n * SOL, usdc = '0') =>
      post(lamports, {
        [usdcAta]: { amount: usdc, tokenOwner: WALLET },
        [bonkAta]: { amount: '700', tokenOwner: WALLET },
        [wsolAta]: { amount: String(wsol), tokenOwner: WALLET },
      });
    it.each([
      ['USDC for BONK paying fees and rent', usdcForBonk, after(5n * SOL - 2_044_280n), null],
      [
        'USDC for BONK with a hidden transfer of 4.9 SOL',
        usdcForBonk,
        after(100_000_000n),
        'SOL would drop by 4900000000 lamports, more than the 10000000 allowed for this swap',
      ],
      [
        'USDC leaving Solana through LI.FI with a hidden transfer of 0.5 SOL',
        usdcOut,
        after(4_500_000_000n),
        'SOL would drop by 500000000 lamports, more than the 10000000 allowed for this swap',
      ],
      ['USDC leaving Solana through LI.FI paying its fee', usdcOut, after(5n * SOL - 5_000n), null],
      ['1 SOL leaving Solana through LI.FI', solOut, after(4n * SOL - 5_000n, 2n * SOL, '1000'), null],
      [
        '1 SOL leaving Solana with 1 wrapped SOL more taken',
        solOut,
        after(4n * SOL - 5_000n, SOL, '1000'),
        'SOL would drop by 2000005000 lamports, more than the 1010000000 allowed for this swap',
      ],
      [
        'USDC for BONK that spends the wrapped SOL',
        usdcForBonk,
        after(5n * SOL, SOL),
        `balance of ${WSOL_MINT} would drop by ${SOL} even though it is not the sell token`,
      ],
    ])('%s', (_n, e, simulated, detail) => {
      const r = checkSolanaSwapDeltas(before, simulated, e, WALLET);
      expect(r).toEqual(detail === null ? { ok: true, value: undefined } : { ok: false, kind: 'unexpected_transfer', detail });
    });

    it('refuses a token account whose simulated state names no owner', () => {
      const r = checkSolanaSwapDeltas(
        before,
        post(5n * SOL, {
          [usdcAta]: { amount: '0' },
          [bonkAta]: { amount: '700', tokenOwner: WALLET },
          [wsolAta]: { amount: String(2n * SOL), tokenOwner: WALLET },
        }),
        usdcForBonk,
        WALLET,
      );
      expect(r).toEqual({ ok: false, kind: 'unexpected_transfer', detail: `the simulation names no owner for token account ${usdcAta}` });
    });
  });

  it('simulates 130 token accounts in three runs, adds the buy accounts and accepts a clean swap', async () => {
    const listed = Array.from({ length: 128 }, (_, i) => ({ address: `ACC${i}`, mint: `M${i}`, amount: '5' }));
    const asked: number[] = [];
    const simulate = async (_tx: string, addresses: readonly string[]): Promise<SimulationOutcome> => {
      asked.push(addresses.length);
      const accounts: SimulationOutcome['accounts'] = {};
      for (const a of addresses) {
        if (a === WALLET) accounts[a] = { lamports: 4_000_000_000, owner: SYSTEM_PROGRAM_ID };
        else if (a === usdc22Ata) accounts[a] = null;
        else accounts[a] = { lamports: 2_039_280, owner: SPL_TOKEN_PROGRAM_ID, amount: a === usdcAta ? '100' : '5', tokenOwner: WALLET };
      }
      return { err: null, logs: [], accounts, reportedAccounts: addresses.length };
    };
    const deps = { walletAddress: WALLET, getLamports: async () => 5n * SOL, getTokenAccounts: async () => listed, simulate };
    await assertSolanaSwapOutcome({ txBase64: base64.encode(clean()), programs: JUPITER_PROGRAM_POLICY, expectation: sellSol }, deps);
    expect(asked).toEqual([64, 64, 5]);
  });

  it('reports a failing simulation with its last failure log line', async () => {
    const deps = {
      walletAddress: WALLET,
      getLamports: async () => 5n * SOL,
      getTokenAccounts: async () => [],
      simulate: async (): Promise<SimulationOutcome> => ({
        err: { InstructionError: [1, { Custom: 6001 }] },
        logs: ['Program log: start', 'Program log: Error: slippage tolerance exceeded', 'Program JUP6 failed: custom program error'],
        accounts: {},
        reportedAccounts: 0,
      }),
    };
    await expect(assertSolanaSwapOutcome({ txBase64: base64.encode(clean()), programs: JUPITER_PROGRAM_POLICY, expectation: sellSol }, deps)).rejects.toThrow(
      'Swap would fail on-chain, not signing: {"InstructionError":[1,{"Custom":6001}]} — Program JUP6 failed: custom program error',
    );
  });
});

describe("a swap leaves the wallet's accounts as they were, but for the balances it trades", () => {
  const SOL = 1_000_000_000n;
  const wsolAta = deriveAssociatedTokenAddress(WALLET, WSOL_MINT, SPL_TOKEN_PROGRAM_ID);
  const T22 = base58.encode(new Uint8Array(32).fill(22));
  const fee = (withheldAmount: number) => ({ extension: 'transferFeeAmount', state: { withheldAmount } });
  const guard = (lockCpi: boolean) => ({ extension: 'cpiGuard', state: { lockCpi } });
  const pre: PreState = {
    lamports: 5n * SOL,
    tokens: [
      { address: wsolAta, mint: WSOL_MINT, amount: String(3n * SOL) },
      { address: usdcAta, mint: USDC, amount: '0' },
      { address: T22, mint: 'MINTX', amount: '50', extensions: [guard(true), fee(0)] },
      { address: usdc22Ata, mint: USDC, amount: '0', created: true },
    ],
  };
  type Post = PostState['tokens'] extends Map<string, infer T> ? T : never;
  const after = (o: { wsol?: Partial<Post>; t22?: Partial<Post> | null; new22?: Partial<Post> } = {}) =>
    post(4n * SOL - 5_000n, {
      [wsolAta]: { amount: String(3n * SOL), tokenOwner: WALLET, state: 'initialized', ...o.wsol },
      [usdcAta]: { amount: '100', tokenOwner: WALLET, state: 'initialized' },
      ...(o.t22 === null ? {} : { [T22]: { amount: '50', tokenOwner: WALLET, state: 'initialized', extensions: [guard(true), fee(0)], ...o.t22 } }),
      [usdc22Ata]: { amount: '0', tokenOwner: WALLET, state: 'initialized', extensions: [{ extension: 'immutableOwner' }], ...o.new22 },
    });

  it('accepts withheld fees growing and a new associated account with the extensions its mint gives it', () => {
    expect(checkSolanaSwapDeltas(pre, after({ t22: { extensions: [guard(true), fee(7)] } }), sellSol, WALLET)).toEqual({ ok: true, value: undefined });
  });

  it.each([
    [
      'a close authority for a stranger on the wrapped SOL',
      after({ wsol: { closeAuthority: EVIL } }),
      `token account ${wsolAta} would give its close authority to ${EVIL}`,
    ],
    ['a delegate', after({ wsol: { delegate: EVIL, delegatedAmount: String(3n * SOL) } }), `token account ${wsolAta} would be delegated to ${EVIL}`],
    ['a new owner', after({ wsol: { tokenOwner: EVIL } }), `token account ${wsolAta} would change owner to ${EVIL}`],
    ['a freeze', after({ wsol: { state: 'frozen' } }), `token account ${wsolAta} would be frozen`],
    ['a Token-2022 CPI guard switched off', after({ t22: { extensions: [guard(false), fee(0)] } }), `token account ${T22} would change its cpiGuard extension`],
    [
      'a new account arriving with another setting',
      after({ new22: { extensions: [{ extension: 'immutableOwner' }, { extension: 'memoTransfer', state: { requireIncomingTransferMemos: true } }] } }),
      `token account ${usdc22Ata} would change its memoTransfer extension`,
    ],
    ['a close of a wallet account', after({ t22: null }), `token account ${T22} would be closed`],
  ])('refuses %s in the simulated state', (_n, simulated, detail) => {
    expect(checkSolanaSwapDeltas(pre, simulated, sellSol, WALLET)).toEqual({ ok: false, kind: 'unexpected_transfer', detail });
  });

  const wallet = new PublicKey(WALLET);
  const key = (a: string) => new PublicKey(a);
  const wire = (ix: TransactionInstruction) =>
    new Transaction({ feePayer: wallet, recentBlockhash: base58.encode(new Uint8Array(32).fill(1)) })
      .add(ix)
      .serialize({ requireAllSignatures: false, verifySignatures: false });
  const walletAccounts = new Set([wsolAta, usdcAta, T22]);
  const usdcForBonk: SolanaSwapExpectation = {
    inputMint: USDC,
    fromAmountRaw: '1000',
    sellsNativeSol: false,
    buy: { kind: 'solana', mint: 'MINTX', minOutputRaw: '1', native: false },
  };
  const unwrap = createCloseAccountInstruction(key(wsolAta), wallet, wallet);

  it("lets the builder's own unwrap of SOL and a plain transfer through", () => {
    expect(checkWalletInstructions(wire(unwrap), WALLET, walletAccounts, sellSol)).toEqual({ ok: true, value: undefined });
    expect(checkWalletInstructions(wire(createTransferInstruction(key(usdcAta), key(EVIL), wallet, 5n)), WALLET, walletAccounts, sellSol)).toEqual({
      ok: true,
      value: undefined,
    });
  });

  it.each([
    [
      'a close authority for a stranger',
      createSetAuthorityInstruction(key(wsolAta), wallet, AuthorityType.CloseAccount, key(EVIL)),
      sellSol,
      `instruction 0 would change an authority on token account ${wsolAta}`,
    ],
    [
      'a new owner',
      createSetAuthorityInstruction(key(usdcAta), wallet, AuthorityType.AccountOwner, key(EVIL)),
      sellSol,
      `instruction 0 would change an authority on token account ${usdcAta}`,
    ],
    [
      'a delegate',
      createApproveInstruction(key(usdcAta), key(EVIL), wallet, 5n),
      sellSol,
      `instruction 0 would change an authority on token account ${usdcAta}`,
    ],
    ['a freeze', createFreezeAccountInstruction(key(usdcAta), key(USDC), key(EVIL)), sellSol, `instruction 0 would freeze token account ${usdcAta}`],
    [
      'a Token-2022 CPI guard switched off',
      createDisableCpiGuardInstruction(key(T22), wallet, [], key(TOKEN_2022_PROGRAM_ID)),
      sellSol,
      `instruction 0 would change an authority on token account ${T22}`,
    ],
    ['a close of a token account', createCloseAccountInstruction(key(usdcAta), wallet, wallet), sellSol, `instruction 0 would close token account ${usdcAta}`],
    [
      'an unwrap paying a stranger',
      createCloseAccountInstruction(key(wsolAta), key(EVIL), wallet),
      sellSol,
      `instruction 0 would close token account ${wsolAta}`,
    ],
    ['an unwrap in a swap without SOL', unwrap, usdcForBonk, `instruction 0 would close token account ${wsolAta}`],
    [
      'the wallet handed to a program',
      SystemProgram.assign({ accountPubkey: wallet, programId: key(EVIL) }),
      sellSol,
      'instruction 0 would reassign the wallet account',
    ],
  ])('refuses the instruction: %s', (_n, ix, e, detail) => {
    expect(checkWalletInstructions(wire(ix), WALLET, walletAccounts, e)).toEqual({ ok: false, kind: 'unexpected_transfer', detail });
  });
});
