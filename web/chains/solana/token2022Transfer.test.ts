// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LiteSVM, FailedTransactionMetadata } from 'litesvm';
import { address, getCompiledTransactionMessageDecoder, getTransactionDecoder, lamports } from '@solana/kit';
import {
  createAssociatedTokenAccountInstruction,
  createInitializeMintInstruction,
  createInitializeTransferFeeConfigInstruction,
  createInitializeTransferHookInstruction,
  createMintToInstruction,
  createSetTransferFeeInstruction,
  createTransferCheckedWithFeeInstruction,
  ExtensionType,
  getAssociatedTokenAddressSync,
  getMintLen,
  getTransferFeeAmount,
  unpackAccount,
} from '@solana/spl-token';
import { Keypair, PublicKey, SystemProgram, Transaction, type TransactionInstruction } from '@solana/web3.js';
import { base64 } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { setEndpointOverrides } from '../registry';
import { WalletErrorCode } from '../../core/errors/walletError';
import { SolanaAdapter, type SolanaRawTransaction } from './solanaAdapter';
import { TOKEN_2022_PROGRAM_ID } from './programs';
import { readMintTransferRules } from './mintExtensions';
import { runtimeRpc } from './litesvmRpc';
import { solanaSecret, solanaSigner } from './testSupport';

const WALLET = 'HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk';
const PROGRAM = new PublicKey(TOKEN_2022_PROGRAM_ID);
const payer = Keypair.fromSeed(solanaSecret());

let seedCount = 0;
const keypair = () => Keypair.fromSeed(sha256(new TextEncoder().encode(`token-2022 ${++seedCount}`)));

beforeEach(() => setEndpointOverrides({ solana: [{ id: 'solana-test', kind: 'solana-rpc', url: 'https://solana-rpc.test' }] }));
afterEach(() => setEndpointOverrides({}));

function run(svm: LiteSVM, signers: Keypair[], ...ixs: TransactionInstruction[]) {
  const tx = new Transaction().add(...ixs);
  tx.recentBlockhash = svm.latestBlockhash();
  tx.feePayer = payer.publicKey;
  tx.sign(payer, ...signers);
  const r = svm.sendTransaction(getTransactionDecoder().decode(tx.serialize()));
  svm.expireBlockhash();
  if (r instanceof FailedTransactionMetadata) throw new Error(r.meta().logs().join('\n'));
}

/** A Token-2022 mint (6 decimals) made by the token program, the wallet holding 10 tokens in its associated account. */
function makeMint(svm: LiteSVM, extensions: ExtensionType[], init: (mint: PublicKey) => TransactionInstruction[]): PublicKey {
  const mintKey = keypair();
  const mint = mintKey.publicKey;
  const space = getMintLen(extensions);
  const own = getAssociatedTokenAddressSync(mint, payer.publicKey, false, PROGRAM);
  run(
    svm,
    [mintKey],
    SystemProgram.createAccount({
      fromPubkey: payer.publicKey,
      newAccountPubkey: mint,
      space,
      lamports: Number(svm.minimumBalanceForRentExemption(BigInt(space))),
      programId: PROGRAM,
    }),
    ...init(mint),
    createInitializeMintInstruction(mint, 6, payer.publicKey, null, PROGRAM),
    createAssociatedTokenAccountInstruction(payer.publicKey, own, payer.publicKey, mint, PROGRAM),
    createMintToInstruction(mint, own, payer.publicKey, 10_000_000n, [], PROGRAM),
  );
  return mint;
}

function setEpoch(svm: LiteSVM, epoch: bigint) {
  const clock = svm.getClock();
  clock.epoch = epoch;
  svm.setClock(clock);
}

/** The transfer instruction of a built send (the last one), as program, accounts and data. */
function transferOf(raw: SolanaRawTransaction) {
  const tx = getTransactionDecoder().decode(base64.decode(raw.wire));
  const message = getCompiledTransactionMessageDecoder().decode(tx.messageBytes);
  if (!('instructions' in message)) throw new Error('not a legacy message');
  const keys = message.staticAccounts.map(String);
  const ix = message.instructions[message.instructions.length - 1]!;
  return { program: keys[ix.programAddressIndex]!, accounts: (ix.accountIndices ?? []).map((n) => keys[n]!), data: Uint8Array.from(ix.data ?? []) };
}

function tokenAccount(svm: LiteSVM, at: string) {
  const a = svm.getAccount(address(at));
  if (!a.exists) throw new Error(`no account at ${at}`);
  return unpackAccount(new PublicKey(at), { data: Buffer.from(Uint8Array.from(a.data)), owner: PROGRAM, lamports: 1, executable: false }, PROGRAM);
}

describe('Token-2022 sends in an in-process runtime', () => {
  let svm: LiteSVM;
  let adapter: SolanaAdapter;
  beforeEach(() => {
    svm = new LiteSVM();
    svm.airdrop(address(WALLET), lamports(2_000_000_000n));
    adapter = new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
  });

  const send = async (mint: PublicKey, to: string, amount: string) => {
    const built = await adapter.buildTransaction({ from: WALLET, to, amount, contractAddress: mint.toBase58() });
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, solanaSigner(), 0);
    if (!signed.ok) throw signed.error;
    return { raw: built.value.raw as SolanaRawTransaction, sent: await adapter.broadcastTransaction(signed.value) };
  };

  it("states the mint's fee of the current epoch, so the recipient receives exactly the amount less that fee", async () => {
    // 2.5% up to 0.04 until a new fee (1% up to 1) takes effect two epochs after it was set.
    const mint = makeMint(svm, [ExtensionType.TransferFeeConfig], (m) => [
      createInitializeTransferFeeConfigInstruction(m, payer.publicKey, payer.publicKey, 250, 40_000n, PROGRAM),
    ]);
    run(svm, [], createSetTransferFeeInstruction(mint, payer.publicKey, [], 100, 1_000_000n, PROGRAM));
    const cases: Array<{ epoch: bigint; amount: string; units: bigint; fee: bigint }> = [
      { epoch: 1n, amount: '1.000001', units: 1_000_001n, fee: 25_001n }, // the rate rounds up
      { epoch: 1n, amount: '3', units: 3_000_000n, fee: 40_000n }, // capped at the older maximum
      { epoch: 2n, amount: '3', units: 3_000_000n, fee: 30_000n }, // the newer fee from its epoch on
    ];
    const own = getAssociatedTokenAddressSync(mint, payer.publicKey, false, PROGRAM);
    for (const c of cases) {
      setEpoch(svm, c.epoch);
      const to = keypair().publicKey;
      const { raw, sent } = await send(mint, to.toBase58(), c.amount);
      if (!sent.ok) throw sent.error;
      expect(raw.transferFee, c.amount).toBe(c.fee.toString());
      const destination = getAssociatedTokenAddressSync(mint, to, false, PROGRAM);
      expect(raw.destination).toBe(destination.toBase58());
      // Byte for byte the token library's instruction for this transfer.
      const reference = createTransferCheckedWithFeeInstruction(own, mint, destination, payer.publicKey, c.units, 6, c.fee, [], PROGRAM);
      expect(transferOf(raw)).toEqual({
        program: TOKEN_2022_PROGRAM_ID,
        accounts: reference.keys.map((k) => k.pubkey.toBase58()),
        data: Uint8Array.from(reference.data),
      });
      const received = tokenAccount(svm, destination.toBase58());
      expect(received.amount).toBe(c.units - c.fee);
      expect(getTransferFeeAmount(received)?.withheldAmount).toBe(c.fee);
    }
  });

  it('states a fee of 0 on a mint without one, so a node hiding a fee makes the transfer fail rather than deliver less', async () => {
    const plain = makeMint(svm, [], () => []);
    const free = await send(plain, keypair().publicKey.toBase58(), '1');
    if (!free.sent.ok) throw free.sent.error;
    expect(free.raw.transferFee).toBe('0');
    expect(transferOf(free.raw).data.subarray(0, 2)).toEqual(Uint8Array.of(26, 1));

    const charged = makeMint(svm, [ExtensionType.TransferFeeConfig], (m) => [
      createInitializeTransferFeeConfigInstruction(m, null, null, 500, 1_000_000n, PROGRAM),
    ]);
    // The node answers the mint's bytes without its extensions.
    const inner = runtimeRpc(svm).fetch;
    const lying: typeof fetch = async (url, init) => {
      const res = await inner(url as string, init);
      const body = JSON.parse(await res.text());
      const req = JSON.parse(String(init?.body));
      const data = body.result?.value?.data;
      if (req.method === 'getAccountInfo' && req.params[0] === charged.toBase58() && Array.isArray(data)) {
        body.result.value.data = [base64.encode(base64.decode(data[0]).subarray(0, 82)), 'base64'];
      }
      return new Response(JSON.stringify(body));
    };
    adapter = new SolanaAdapter({ fetch: lying, mode: () => 'mainnet' });
    const to = keypair().publicKey;
    const { raw, sent } = await send(charged, to.toBase58(), '1');
    expect(raw.transferFee).toBe('0');
    expect(sent.ok ? 'delivered' : sent.error.code).toBe(WalletErrorCode.TX_REJECTED);
    expect(svm.getAccount(address(getAssociatedTokenAddressSync(charged, to, false, PROGRAM).toBase58())).exists).toBe(false);
  });

  it('refuses a mint whose transfer hook names a program before anything is signed', async () => {
    const hook = keypair().publicKey;
    const mint = makeMint(svm, [ExtensionType.TransferHook], (m) => [createInitializeTransferHookInstruction(m, payer.publicKey, hook, PROGRAM)]);
    const signer = solanaSigner();
    const built = await adapter.buildTransaction({ from: WALLET, to: keypair().publicKey.toBase58(), amount: '1', contractAddress: mint.toBase58() });
    expect(built.ok ? null : { code: built.error.code, message: built.error.message }).toEqual({
      code: WalletErrorCode.INVALID_CONFIGURATION,
      message: 'This token uses a transfer hook, which Qarn cannot send yet.',
    });
    expect(signer.signatures).toBe(0);
  });
});

describe('mint transfer rules', () => {
  it('refuses mint data it cannot read', () => {
    const mintWith = (tlv: number[]) => Uint8Array.from([...new Array(165).fill(0), 1, ...tlv]);
    const cases: Array<[string, Uint8Array]> = [
      ['between a mint and a token account', new Uint8Array(120)],
      ['a token account, not a mint', Uint8Array.from([...new Array(165).fill(0), 2, 0, 0])],
      ['an extension longer than the data', mintWith([1, 0, 108, 0, ...new Array(40).fill(0)])],
      ['a transfer fee of the wrong size', mintWith([1, 0, 4, 0, 0, 0, 0, 0])],
      ['a fee rate above 100%', mintWith([1, 0, 108, 0, ...new Array(88).fill(0), 0x11, 0x27, ...new Array(18).fill(0)])],
    ];
    for (const [what, data] of cases) expect(() => readMintTransferRules(data), what).toThrow();
    expect(readMintTransferRules(new Uint8Array(82))).toEqual({ transferFee: null, transferHookProgram: null });
  });
});
