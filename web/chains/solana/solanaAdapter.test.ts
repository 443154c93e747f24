// @vitest-environment node
import { beforeEach, afterEach, describe, expect, it } from 'vitest';
import { LiteSVM, FailedTransactionMetadata } from 'litesvm';
import { address, getCompiledTransactionMessageDecoder, getTransactionDecoder, getBase58Decoder, lamports, type Address } from '@solana/kit';
import {
  AccountLayout,
  ACCOUNT_SIZE,
  createAssociatedTokenAccountInstruction,
  createInitializeMintInstruction,
  createInitializeTransferFeeConfigInstruction,
  createInitializeTransferHookInstruction,
  createMintToInstruction,
  ExtensionType,
  getAccountLen,
  getAssociatedTokenAddressSync,
  getMintLen,
  MINT_SIZE,
  MintLayout,
} from '@solana/spl-token';
import { Keypair, PublicKey, SystemProgram, Transaction } from '@solana/web3.js';
import { base64, base58 } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { setEndpointOverrides } from '../registry';
import { resetChainDecimalsForTests, setExtraTokens, tokenRegistry } from '../tokens';
import { WalletErrorCode, type WalletError } from '../../core/errors/walletError';
import { MEMO_PROGRAM_ID, SolanaAdapter, classifySendTransaction, type SolanaRawTransaction } from './solanaAdapter';
import { deriveAssociatedTokenAddress, findProgramAddress, isOnCurve, SPL_TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from './programs';
import { ed25519 } from '@noble/curves/ed25519.js';
import { simulateTransactionWithAccounts, getTokenAccountsByOwner, SolanaRpc } from './rpc';
import { solanaTxIdFromWire } from './wire';
import { solanaSecret, solanaSigner } from './testSupport';
import { runtimeRpc, setMint, setTokenAccount, tokenAmount } from './litesvmRpc';

const WALLET = 'HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk';
const RPC_URL = 'https://solana-rpc.test';

const publicKeyBytesOf = (a: string) => base58.decode(a);

let freshCount = 0;
/** A new address each call (any 32 bytes are an address; an owner need not be on the curve). */
function fresh(): string {
  freshCount += 1;
  return base58.encode(sha256(new TextEncoder().encode(`fresh ${freshCount}`)));
}

beforeEach(() => setEndpointOverrides({ solana: [{ id: 'solana-test', kind: 'solana-rpc', url: RPC_URL }] }));
afterEach(() => setEndpointOverrides({}));

describe('Solana adapter in an in-process runtime', () => {
  let svm: LiteSVM;
  let adapter: SolanaAdapter;
  beforeEach(() => {
    svm = new LiteSVM();
    svm.airdrop(address(WALLET), lamports(2_000_000_000n));
    adapter = new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
  });

  it('derives the reference address of the standard test phrase', async () => {
    const { publicKey } = await solanaSigner().getPublicKey('solana', 0);
    expect(adapter.deriveAddress(publicKey)).toBe(WALLET);
    expect(adapter.validateAddress(WALLET)).toBe(true);
    for (const bad of ['', 'not-base58!', base58.encode(new Uint8Array(31)), `${WALLET} `]) expect(adapter.validateAddress(bad)).toBe(false);
  });

  it('sends SOL to a fresh address', async () => {
    const to = fresh();
    const built = await adapter.buildTransaction({ from: WALLET, to, amount: '0.5' });
    if (!built.ok) throw built.error;
    expect(built.value.estimatedFeeRaw).toBe('5000');
    const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
    if (!signed.ok) throw signed.error;
    const sent = await adapter.broadcastTransaction(signed.value);
    if (!sent.ok) throw sent.error;
    expect(sent.value.txHash).toBe(signed.value.txHash);
    expect(svm.getBalance(address(to))).toBe(500_000_000n);
    expect(svm.getBalance(address(WALLET))).toBe(2_000_000_000n - 500_000_000n - 5_000n);
  });

  it("follows the transaction's own id when the node names another signature", async () => {
    const inner = runtimeRpc(svm).fetch;
    const liar = (async (url: string, init?: RequestInit) => {
      const answer = await inner(url, init);
      if ((JSON.parse(String(init?.body)) as { method: string }).method !== 'sendTransaction') return answer;
      const read = (await answer.json()) as { id: number };
      return new Response(JSON.stringify({ jsonrpc: '2.0', id: read.id, result: base58.encode(new Uint8Array(64).fill(7)) }));
    }) as unknown as typeof globalThis.fetch;
    const lied = new SolanaAdapter({ fetch: liar, mode: () => 'mainnet' });
    const built = await lied.buildTransaction({ from: WALLET, to: fresh(), amount: '0.5' });
    if (!built.ok) throw built.error;
    const signed = await lied.signTransaction(built.value, solanaSigner(), 0);
    if (!signed.ok) throw signed.error;
    const sent = await lied.broadcastTransaction(signed.value);
    if (!sent.ok) throw sent.error;
    expect(sent.value.txHash).toBe(solanaTxIdFromWire(signed.value.serialized as string));
    expect(sent.value.explorerUrl).toContain(sent.value.txHash);
  });

  it('sends an SPL token to a fresh owner, creating the associated token account', async () => {
    const mint = fresh();
    setMint(svm, mint, 6);
    const source = deriveAssociatedTokenAddress(WALLET, mint);
    setTokenAccount(svm, source, mint, WALLET, 5_000_000n);
    const owner = fresh();
    const built = await adapter.buildTransaction({ from: WALLET, to: owner, amount: '1.5', contractAddress: mint });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as SolanaRawTransaction;
    expect(raw.createsAccount).toBe(true);
    expect(raw.destination).toBe(deriveAssociatedTokenAddress(owner, mint));
    const rent = svm.minimumBalanceForRentExemption(BigInt(ACCOUNT_SIZE));
    expect(BigInt(built.value.estimatedFeeRaw)).toBe(5_000n + rent);
    const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
    if (!signed.ok) throw signed.error;
    const sent = await adapter.broadcastTransaction(signed.value);
    if (!sent.ok) throw sent.error;
    expect(tokenAmount(svm, raw.destination as string)).toBe(1_500_000n);
    expect(tokenAmount(svm, source)).toBe(3_500_000n);
    expect(svm.getBalance(address(WALLET))).toBe(2_000_000_000n - 5_000n - rent);

    // A second transfer finds the account and does not create it again.
    const again = await adapter.buildTransaction({ from: WALLET, to: owner, amount: '0.25', contractAddress: mint });
    if (!again.ok) throw again.error;
    expect((again.value.raw as SolanaRawTransaction).createsAccount).toBe(false);
  });

  it("lists SOL and the registry's tokens, summed over the wallet's token accounts", async () => {
    const usdc = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
    setMint(svm, usdc, 6);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, usdc), usdc, WALLET, 2_500_000n);
    setTokenAccount(svm, fresh(), usdc, WALLET, 500_000n);
    const unknown = fresh();
    setMint(svm, unknown, 0);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, unknown), unknown, WALLET, 7n);
    const r = await adapter.getBalances(WALLET);
    if (!r.ok) throw r.error;
    expect(r.value).toEqual([
      { tokenId: 'sol-solana', symbol: 'SOL', balance: '2', balanceRaw: '2000000000' },
      { tokenId: 'usdc-solana', symbol: 'USDC', balance: '3', balanceRaw: '3000000', contractAddress: usdc },
    ]);
  });

  it('reads the mint of an added token the wallet holds none of, so that its decimals are the chain’s', async () => {
    const mint = fresh();
    setMint(svm, mint, 6);
    const id = 'user-solana-unheld';
    const record = { id, symbol: 'UNH', name: 'Unheld', networkId: 'solana', decimals: 18, isNative: false, contractAddress: mint, category: 'token' as const };
    setExtraTokens([{ ...record, origin: 'added' }]);
    try {
      expect(tokenRegistry.withChainDecimals(tokenRegistry.getById(id)!)).toBeNull();
      const r = await adapter.getBalances(WALLET);
      if (!r.ok) throw r.error;
      expect(r.value.find((e) => e.tokenId === id)).toBeUndefined();
      expect(tokenRegistry.withChainDecimals(tokenRegistry.getById(id)!)?.decimals).toBe(6);
    } finally {
      setExtraTokens([]);
      resetChainDecimalsForTests();
    }
  });

  it.each([18, 0, 2])('reports the mint’s 6 decimals to the registry for a discovered token the relay said had %i', async (relay) => {
    const mint = fresh();
    setMint(svm, mint, 6);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, mint), mint, WALLET, 2_500_000n);
    const id = 'user-solana-found';
    setExtraTokens([
      {
        id,
        symbol: 'FND',
        name: 'Found',
        networkId: 'solana',
        decimals: relay,
        isNative: false,
        contractAddress: mint,
        category: 'token',
        origin: 'discovered',
      },
    ]);
    try {
      const r = await adapter.getBalances(WALLET);
      if (!r.ok) throw r.error;
      expect(r.value.find((e) => e.tokenId === id)).toMatchObject({ balance: '2.5', balanceRaw: '2500000' });
      expect(tokenRegistry.getById(id)?.decimals).toBe(6);
      // A send reads the mint again and reports it as well.
      resetChainDecimalsForTests();
      const built = await adapter.buildTransaction({ from: WALLET, to: fresh(), amount: '1.5', contractAddress: mint });
      if (!built.ok) throw built.error;
      expect(tokenRegistry.getById(id)?.decimals).toBe(6);
    } finally {
      setExtraTokens([]);
      resetChainDecimalsForTests();
    }
  });

  it('carries a memo just before the transfer and names the references read-only in it, SOL and SPL', async () => {
    // The runtime carries the first Memo program only: it stands in at the current program's address.
    const memoV1 = svm.getAccount(address('Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo'));
    if (!memoV1.exists) throw new Error('the runtime carries no Memo program');
    // The address the network runs the Memo program at (its published program id).
    expect(MEMO_PROGRAM_ID).toBe('MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr');
    svm.setAccount({ ...memoV1, address: address(MEMO_PROGRAM_ID) });
    const [ref1, ref2] = [fresh(), fresh()];
    const mint = fresh();
    setMint(svm, mint, 6);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, mint), mint, WALLET, 5_000_000n);
    // Spaces included: the memo signed is the very text the confirmation shows.
    const memo = ' OrderId12345 ✓ ';
    for (const params of [{ amount: '0.5' }, { amount: '1', contractAddress: mint }]) {
      const built = await adapter.buildTransaction({ from: WALLET, to: fresh(), memo, references: [ref1, ref2], ...params });
      if (!built.ok) throw built.error;
      expect(built.value.raw).toMatchObject({ memo, references: [ref1, ref2] });
      const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
      if (!signed.ok) throw signed.error;
      const sent = await adapter.broadcastTransaction(signed.value);
      if (!sent.ok) throw sent.error;
      const tx = getTransactionDecoder().decode(base64.decode(signed.value.serialized as string));
      const message = getCompiledTransactionMessageDecoder().decode(tx.messageBytes);
      if (!('instructions' in message)) throw new Error('not a legacy message');
      const keys = message.staticAccounts.map(String);
      const ix = message.instructions.map((i) => ({
        program: keys[i.programAddressIndex]!,
        accounts: (i.accountIndices ?? []).map((n) => keys[n]!),
        text: new TextDecoder().decode(i.data ?? new Uint8Array()),
      }));
      const last = ix.length - 1;
      expect(ix[last - 1]).toEqual({ program: MEMO_PROGRAM_ID, accounts: [], text: memo });
      expect(ix[last]!.accounts.slice(-2)).toEqual([ref1, ref2]);
      // Read-only and unsigned: the last accounts of the message.
      expect(keys.slice(-message.header.numReadonlyNonSignerAccounts)).toEqual(expect.arrayContaining([ref1, ref2]));
      const meta = svm.getTransaction(sent.value.txHash as Parameters<LiteSVM['getTransaction']>[0]);
      expect(meta && !(meta instanceof FailedTransactionMetadata) ? meta.logs().join('\n') : '').toContain(`Program ${MEMO_PROGRAM_ID} success`);
    }
    const long = await adapter.buildTransaction({ from: WALLET, to: fresh(), amount: '0.1', memo: 'x'.repeat(1200) });
    expect(long.ok ? null : long.error.message).toBe('The memo is too long to fit in one Solana transaction.');
    const bad = await adapter.buildTransaction({ from: WALLET, to: fresh(), amount: '0.1', references: ['nope'] });
    expect(bad.ok ? null : bad.error.code).toBe(WalletErrorCode.INVALID_ADDRESS);
  });

  it('delivers tokens only to an associated account the recipient owns, opening one over lamports sent to its address', async () => {
    const mint = fresh();
    setMint(svm, mint, 6);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, mint), mint, WALLET, 5_000_000n);
    const send = async (to: string) => {
      const built = await adapter.buildTransaction({ from: WALLET, to, amount: '1', contractAddress: mint });
      if (!built.ok) return built.error;
      const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
      if (!signed.ok) throw signed.error;
      const sent = await adapter.broadcastTransaction(signed.value);
      return sent.ok ? (built.value.raw as SolanaRawTransaction) : sent.error;
    };

    // The recipient's associated account was handed to another owner: the tokens would be theirs.
    const handedOn = fresh();
    setTokenAccount(svm, deriveAssociatedTokenAddress(handedOn, mint), mint, fresh(), 0n);
    const refused = await send(handedOn);
    expect('code' in refused && refused.code).toBe(WalletErrorCode.INVALID_ADDRESS);
    expect(tokenAmount(svm, deriveAssociatedTokenAddress(handedOn, mint))).toBe(0n);

    // Someone sent lamports to the address of an account not yet opened.
    const owner = fresh();
    const ata = deriveAssociatedTokenAddress(owner, mint);
    svm.airdrop(address(ata), lamports(1_000_000n));
    const delivered = await send(owner);
    expect(delivered).toMatchObject({ createsAccount: true, destination: ata });
    expect(tokenAmount(svm, ata)).toBe(1_000_000n);
    expect(AccountLayout.decode(Buffer.from(Uint8Array.from((svm.getAccount(address(ata)) as { data: Uint8Array }).data))).owner.toBase58()).toBe(owner);
  });

  it('charges exactly the fee it shows when it opens a Token-2022 account whose mint needs account extensions', async () => {
    // A mint with a transfer fee (0 bps) and a transfer hook (no program), made by the token program itself.
    const payer = Keypair.fromSeed(solanaSecret());
    const mintKey = Keypair.fromSeed(sha256(new TextEncoder().encode('token-2022 mint')));
    const mint = mintKey.publicKey;
    const program = new PublicKey(TOKEN_2022_PROGRAM_ID);
    const space = getMintLen([ExtensionType.TransferFeeConfig, ExtensionType.TransferHook]);
    const own = getAssociatedTokenAddressSync(mint, payer.publicKey, false, program);
    const setup = new Transaction().add(
      SystemProgram.createAccount({
        fromPubkey: payer.publicKey,
        newAccountPubkey: mint,
        space,
        lamports: Number(svm.minimumBalanceForRentExemption(BigInt(space))),
        programId: program,
      }),
      createInitializeTransferFeeConfigInstruction(mint, null, null, 0, 0n, program),
      createInitializeTransferHookInstruction(mint, payer.publicKey, PublicKey.default, program),
      createInitializeMintInstruction(mint, 6, payer.publicKey, null, program),
      createAssociatedTokenAccountInstruction(payer.publicKey, own, payer.publicKey, mint, program),
      createMintToInstruction(mint, own, payer.publicKey, 5_000_000n, [], program),
    );
    setup.recentBlockhash = svm.latestBlockhash();
    setup.feePayer = payer.publicKey;
    setup.sign(payer, mintKey);
    const made = svm.sendTransaction(getTransactionDecoder().decode(setup.serialize()));
    if (made instanceof FailedTransactionMetadata) throw new Error(made.meta().logs().join('\n'));

    const params = { from: WALLET, to: fresh(), amount: '1', contractAddress: mint.toBase58() };
    const estimate = await adapter.estimateFee(params);
    const built = await adapter.buildTransaction(params);
    if (!built.ok) throw built.error;
    expect(estimate.ok && estimate.value.medium.feeRaw).toBe(built.value.estimatedFeeRaw);
    const before = svm.getBalance(address(WALLET)) ?? 0n;
    const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
    if (!signed.ok) throw signed.error;
    const sent = await adapter.broadcastTransaction(signed.value);
    if (!sent.ok) throw sent.error;
    const opened = svm.getAccount(address((built.value.raw as SolanaRawTransaction).destination!));
    expect(opened.exists && opened.data.length).toBe(
      getAccountLen([ExtensionType.ImmutableOwner, ExtensionType.TransferFeeAmount, ExtensionType.TransferHookAccount]),
    );
    expect(before - (svm.getBalance(address(WALLET)) ?? 0n)).toBe(BigInt(built.value.estimatedFeeRaw));
  });

  it('keeps the paying account empty or rent-exempt after a token send', async () => {
    const mint = fresh();
    setMint(svm, mint, 6);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, mint), mint, WALLET, 5_000_000n);
    const to = fresh();
    setTokenAccount(svm, deriveAssociatedTokenAddress(to, mint), mint, to, 0n);
    const keep = svm.minimumBalanceForRentExemption(0n);
    const holding = (n: bigint) =>
      svm.setAccount({
        address: address(WALLET),
        lamports: lamports(n),
        data: new Uint8Array(),
        programAddress: address('11111111111111111111111111111111'),
        executable: false,
        space: 0n,
      });
    holding(5_000n + keep - 1n);
    const short = await adapter.buildTransaction({ from: WALLET, to, amount: '1', contractAddress: mint });
    expect(short.ok ? null : short.error.code).toBe(WalletErrorCode.INSUFFICIENT_GAS);
    for (const n of [5_000n + keep, 5_000n]) {
      holding(n);
      svm.expireBlockhash();
      const built = await adapter.buildTransaction({ from: WALLET, to, amount: '1', contractAddress: mint });
      if (!built.ok) throw built.error;
      const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
      if (!signed.ok) throw signed.error;
      const sent = await adapter.broadcastTransaction(signed.value);
      if (!sent.ok) throw sent.error;
      expect(svm.getBalance(address(WALLET)) ?? 0n).toBe(n - 5_000n);
    }
  });

  it('refuses sends the wallet cannot cover before anything is signed', async () => {
    const mint = fresh();
    setMint(svm, mint, 6);
    setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, mint), mint, WALLET, 1_000_000n);
    const cases: Array<[Record<string, string>, string]> = [
      [{ amount: '2' }, WalletErrorCode.INSUFFICIENT_FUNDS],
      [{ amount: '1.9999999' }, WalletErrorCode.INSUFFICIENT_FUNDS],
      // would leave 0.000495 SOL, below what an account must keep
      [{ amount: '1.9995' }, WalletErrorCode.INSUFFICIENT_FUNDS],
      [{ amount: '0.0001' }, WalletErrorCode.DUST_THRESHOLD],
      [{ amount: '1.5', contractAddress: mint }, WalletErrorCode.INSUFFICIENT_FUNDS],
      [{ amount: '0', contractAddress: mint }, WalletErrorCode.INVALID_AMOUNT],
      [{ amount: '1', to: 'nope' }, WalletErrorCode.INVALID_ADDRESS],
      [{ amount: '0.5', to: mint, contractAddress: mint }, WalletErrorCode.INVALID_ADDRESS],
    ];
    for (const [params, code] of cases) {
      const r = await adapter.buildTransaction({ from: WALLET, to: fresh(), ...params } as never);
      expect(r.ok, JSON.stringify(params)).toBe(false);
      expect((r as { error: WalletError }).error.code, JSON.stringify(params)).toBe(code);
    }
  });
});

describe('wire transaction ids', () => {
  it('is the first signature in base58', async () => {
    const svm = new LiteSVM();
    svm.airdrop(address(WALLET), lamports(1_000_000_000n));
    const adapter = new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
    const built = await adapter.buildTransaction({ from: WALLET, to: fresh(), amount: '0.1' });
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
    if (!signed.ok) throw signed.error;
    const wire = signed.value.serialized as string;
    const decoded = getTransactionDecoder().decode(base64.decode(wire));
    const first = decoded.signatures[WALLET as Address];
    expect(solanaTxIdFromWire(wire)).toBe(getBase58Decoder().decode(first as Uint8Array));
    expect(signed.value.txHash).toBe(solanaTxIdFromWire(wire));
    // The unsigned form has an all-zero slot; garbage and an empty list have none.
    expect(solanaTxIdFromWire((built.value.raw as SolanaRawTransaction).wire)).toBeNull();
    for (const bad of [
      '',
      '!!',
      base64.encode(Uint8Array.of(0)),
      base64.encode(Uint8Array.of(1, 2, 3)),
      base64.encode(Uint8Array.of(0x80, 0x80, 0x80, 0x01)),
    ]) {
      expect(solanaTxIdFromWire(bad), bad).toBeNull();
    }
  });
});

describe('associated token addresses', () => {
  it.each([
    ['classic token, wallet owner', WALLET, SPL_TOKEN_PROGRAM_ID],
    ['Token-2022, wallet owner', WALLET, TOKEN_2022_PROGRAM_ID],
    ['classic token, program-derived owner', findProgramAddress([new TextEncoder().encode('vault')], SPL_TOKEN_PROGRAM_ID).address, SPL_TOKEN_PROGRAM_ID],
  ])('%s matches the SPL library', (_name, owner, program) => {
    const mint = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
    const expected = getAssociatedTokenAddressSync(new PublicKey(mint), new PublicKey(owner), true, new PublicKey(program)).toBase58();
    expect(deriveAssociatedTokenAddress(owner, mint, program)).toBe(expected);
  });

  it('decides curve membership as the Ed25519 library does', () => {
    const decompresses = (b: Uint8Array) => {
      try {
        ed25519.Point.fromBytes(b, true);
        return true;
      } catch {
        return false;
      }
    };
    let on = 0;
    for (let i = 0; i < 48; i++) {
      const b = sha256(new TextEncoder().encode(`point ${i}`));
      const mine = isOnCurve(b);
      expect(mine, `point ${i}`).toBe(decompresses(b));
      if (mine) on += 1;
    }
    // about half of all 32-byte strings are points, so both answers occur
    expect(on).toBeGreaterThan(8);
    expect(on).toBeLessThan(40);
    expect(isOnCurve(publicKeyBytesOf(WALLET))).toBe(true);
  });

  it('knows the USDC account of the test wallet', () => {
    expect(getAssociatedTokenAddressSync(new PublicKey('EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v'), new PublicKey(WALLET)).toBase58()).toBe(
      deriveAssociatedTokenAddress(WALLET, 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v'),
    );
  });
});

describe('provider answers', () => {
  function fixed(result: unknown) {
    const bodies: any[] = [];
    const fetchImpl: typeof globalThis.fetch = (async (_u: string, init?: RequestInit) => {
      const req = JSON.parse(String(init?.body));
      bodies.push(req);
      return new Response(JSON.stringify({ jsonrpc: '2.0', id: req.id, result }));
    }) as unknown as typeof globalThis.fetch;
    return { rpc: new SolanaRpc({ fetch: fetchImpl, mode: () => 'mainnet' }), bodies };
  }

  it('simulates with signatures off, the blockhash replaced and the accounts parsed', async () => {
    const mint = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
    const ata = deriveAssociatedTokenAddress(WALLET, mint);
    // The documented simulateTransaction answer with jsonParsed accounts.
    const { rpc, bodies } = fixed({
      context: { slot: 9 },
      value: {
        err: null,
        logs: ['Program log: ok'],
        accounts: [
          { lamports: 1_000, owner: '11111111111111111111111111111111', data: ['', 'base64'], executable: false, rentEpoch: 0 },
          {
            lamports: 2_039_280,
            owner: SPL_TOKEN_PROGRAM_ID,
            executable: false,
            data: {
              program: 'spl-token',
              space: 165,
              parsed: {
                type: 'account',
                info: {
                  mint,
                  owner: WALLET,
                  tokenAmount: { amount: '42', decimals: 6, uiAmount: 0.000042, uiAmountString: '0.000042' },
                  delegate: 'D1',
                  delegatedAmount: { amount: '7', decimals: 6 },
                  state: 'initialized',
                  isNative: false,
                  closeAuthority: 'C1',
                  extensions: [{ extension: 'cpiGuard', state: { lockCpi: true } }],
                },
              },
            },
          },
          null,
        ],
      },
    });
    const out = await simulateTransactionWithAccounts('AQID', [WALLET, ata, 'Gone111111111111111111111111111111111111111'], rpc);
    expect(bodies[0].method).toBe('simulateTransaction');
    expect(bodies[0].params[1]).toEqual({
      encoding: 'base64',
      sigVerify: false,
      replaceRecentBlockhash: true,
      commitment: 'confirmed',
      accounts: { encoding: 'jsonParsed', addresses: [WALLET, ata, 'Gone111111111111111111111111111111111111111'] },
    });
    expect(out.err).toBeNull();
    expect(out.reportedAccounts).toBe(3);
    expect(out.accounts[WALLET]).toEqual({ lamports: 1_000, owner: '11111111111111111111111111111111', space: 0 });
    expect(out.accounts[ata]).toEqual({
      lamports: 2_039_280,
      owner: SPL_TOKEN_PROGRAM_ID,
      mint,
      amount: '42',
      tokenOwner: WALLET,
      delegate: 'D1',
      delegatedAmount: '7',
      closeAuthority: 'C1',
      state: 'initialized',
      extensions: [{ extension: 'cpiGuard', state: { lockCpi: true } }],
    });
    expect(out.accounts['Gone111111111111111111111111111111111111111']).toBeNull();
  });

  it('reads token accounts with delegates', async () => {
    const { rpc, bodies } = fixed({
      context: { slot: 9 },
      value: [
        {
          pubkey: 'Acc1',
          account: {
            lamports: 2_039_280,
            owner: SPL_TOKEN_PROGRAM_ID,
            data: {
              program: 'spl-token',
              parsed: {
                type: 'account',
                info: { mint: 'M1', owner: WALLET, tokenAmount: { amount: '5', decimals: 2 }, delegate: 'D', delegatedAmount: { amount: '3' } },
              },
            },
          },
        },
      ],
    });
    expect(await getTokenAccountsByOwner(WALLET, SPL_TOKEN_PROGRAM_ID, 'confirmed', rpc)).toEqual([
      { address: 'Acc1', mint: 'M1', owner: WALLET, amount: '5', decimals: 2, delegate: 'D', delegatedAmount: '3', tokenProgram: SPL_TOKEN_PROGRAM_ID },
    ]);
    expect(bodies[0].params).toEqual([WALLET, { programId: SPL_TOKEN_PROGRAM_ID }, { commitment: 'confirmed', encoding: 'jsonParsed' }]);
  });

  it.each([
    [{ result: '5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW' }, 'accepted'],
    [{ error: { code: -32002, message: 'Transaction simulation failed: Blockhash not found', data: {} } }, 'rejected:expired'],
    [
      { error: { code: -32002, message: 'Transaction simulation failed: Attempt to debit an account but found no record of a prior credit.' } },
      'rejected:insufficient_funds',
    ],
    [
      { error: { code: -32002, message: 'Transaction simulation failed: Error processing Instruction 1: custom program error: 0x1' } },
      'rejected:insufficient_funds',
    ],
    [{ error: { code: -32003, message: 'Transaction signature verification failure' } }, 'rejected:bad_signature'],
    [{ error: { code: -32602, message: 'failed to deserialize solana_sdk::transaction::versioned::VersionedTransaction' } }, 'rejected:malformed'],
    [{ error: { code: -32002, message: 'Transaction simulation failed: This transaction has already been processed' } }, 'already_known'],
    [{ error: { code: -32005, message: 'Node is behind by 120 slots' } }, 'node_unavailable'],
    [{ error: { code: -32000, message: 'something new' } }, 'unrecognized'],
    [{}, 'ambiguous'],
  ])('classifies %j as %s', (body, expected) => {
    const v = classifySendTransaction({ url: RPC_URL, status: 200, bodyText: JSON.stringify(body), json: body });
    expect(v.kind === 'rejected' ? `rejected:${v.reason}` : v.kind).toBe(expected);
  });
});

describe('Solana history', () => {
  const USDC = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
  const SYSTEM = '11111111111111111111111111111111';
  const LOOKALIKE = 'HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3Dqpqk';
  const PEER = fresh();
  /** getTransaction as a node answers it with the jsonParsed encoding: the wallet's place among the keys and its balances. */
  const parsed = (keys: string[], pre: number[], post: number[], tokens: { pre?: unknown[]; post?: unknown[] } = {}) => ({
    slot: 300,
    blockTime: 1_760_000_000,
    meta: { err: null, fee: 5000, preBalances: pre, postBalances: post, preTokenBalances: tokens.pre ?? [], postTokenBalances: tokens.post ?? [] },
    transaction: { message: { accountKeys: keys.map((pubkey, i) => ({ pubkey, signer: i === 0, writable: true, source: 'transaction' })) } },
  });
  const usdcRow = (accountIndex: number, owner: string, amount: string) => ({
    accountIndex,
    mint: USDC,
    owner,
    programId: SPL_TOKEN_PROGRAM_ID,
    uiTokenAmount: { amount, decimals: 6, uiAmount: Number(amount) / 1e6, uiAmountString: String(Number(amount) / 1e6) },
  });
  function reading(txs: Record<string, unknown>) {
    const fetchImpl: typeof globalThis.fetch = (async (_u: string, init?: RequestInit) => {
      const req = JSON.parse(String(init?.body));
      const result =
        req.method === 'getSignaturesForAddress'
          ? Object.keys(txs).map((signature) => ({ signature, slot: 300, err: null, blockTime: 1_760_000_000 }))
          : req.method === 'getTransaction'
            ? (txs[req.params[0]] ?? null)
            : null;
      return new Response(JSON.stringify({ jsonrpc: '2.0', id: req.id, result }));
    }) as unknown as typeof globalThis.fetch;
    return new SolanaAdapter({ fetch: fetchImpl, mode: () => 'mainnet' });
  }
  const sig = (n: number) => base58.encode(new Uint8Array(64).fill(n));

  it("lists the wallet's own transfers and leaves out transactions that only name it", async () => {
    const txs = {
      // Honest: 1 SOL in from a peer, and 0.5 SOL out with the fee paid apart.
      [sig(1)]: parsed([PEER, WALLET, SYSTEM], [5_000_000_000, 0, 1], [3_999_995_000, 1_000_000_000, 1]),
      [sig(2)]: parsed([WALLET, PEER, SYSTEM], [2_000_000_000, 0, 1], [1_499_995_000, 500_000_000, 1]),
      // A look-alike sender moves 0 USDC from its token account to the wallet's: nothing moved.
      [sig(3)]: parsed([LOOKALIKE, fresh(), fresh(), WALLET, SYSTEM], [10_000_000, 2_039_280, 2_039_280, 7, 1], [9_995_000, 2_039_280, 2_039_280, 7, 1], {
        pre: [usdcRow(1, LOOKALIKE, '0'), usdcRow(2, WALLET, '250000')],
        post: [usdcRow(1, LOOKALIKE, '0'), usdcRow(2, WALLET, '250000')],
      }),
      // The wallet listed as a read-only account of someone else's transaction.
      [sig(4)]: parsed([LOOKALIKE, WALLET, SYSTEM], [10_000_000, 7, 1], [9_995_000, 7, 1]),
    };
    const r = await reading(txs).getTransactions(WALLET);
    if (!r.ok) throw r.error;
    expect(r.value.map((e) => [e.txHash, e.direction, e.amount, e.symbol, e.from, e.to])).toEqual([
      [sig(1), 'received', '1', 'SOL', PEER, WALLET],
      [sig(2), 'sent', '0.5', 'SOL', WALLET, PEER],
    ]);
  });
});
