// @vitest-environment node
import { afterEach, beforeEach, expect, it } from 'vitest';
import { LiteSVM } from 'litesvm';
import { address, lamports } from '@solana/kit';
import { base58 } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { setEndpointOverrides } from '../chains/registry';
import { SolanaAdapter } from '../chains/solana/solanaAdapter';
import { deriveAssociatedTokenAddress } from '../chains/solana/programs';
import { runtimeRpc, setMint, setTokenAccount, TEST_WALLET, tokenAmount } from '../chains/solana/litesvmRpc';
import { solanaSigner } from '../chains/solana/testSupport';
import { ok } from '../core/errors/result';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import type { Nft } from './nftService';
import type { OwnSend } from './transactionHistory';
import { planNftSend, sendPlannedNft } from './nftSend';

/* A Solana NFT (a mint without decimals and a supply of one) sent on an in-process runtime under one "nft" permit. */

const addr = (seed: string) => base58.encode(sha256(new TextEncoder().encode(seed)));

beforeEach(() => setEndpointOverrides({ solana: [{ id: 'solana-test', kind: 'solana-rpc', url: 'https://solana-rpc.test' }] }));
afterEach(() => setEndpointOverrides({}));

it('moves the NFT to the recipient, creating its token account, and records it', async () => {
  const svm = new LiteSVM();
  svm.airdrop(address(TEST_WALLET), lamports(2_000_000_000n));
  const mint = addr('nft mint');
  setMint(svm, mint, 0, undefined, 1n);
  const source = deriveAssociatedTokenAddress(TEST_WALLET, mint);
  setTokenAccount(svm, source, mint, TEST_WALLET, 1n);
  const adapter = new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
  // A key's address (on the curve), as a wallet's is.
  const recipient = base58.encode(ed25519.getPublicKey(sha256(new TextEncoder().encode('nft recipient'))));
  const nft: Nft = { networkId: 'solana', contract: mint, tokenId: mint, name: 'Sol Thing', collection: '', image: null, standard: 'NonFungible', amount: '1' };

  for (const [amount, reason] of [
    [2n, /sent whole/],
    [undefined, null],
  ] as const) {
    const plan = await planNftSend(adapter, { nft, from: TEST_WALLET, to: recipient, ...(amount !== undefined ? { amount } : {}) });
    if (reason) {
      expect(!plan.ok && plan.reason).toMatch(reason);
      continue;
    }
    if (!plan.ok) throw new Error(plan.reason);
    const asks: SigningPermitAsk[] = [];
    const recorded: OwnSend[] = [];
    const outcome = await sendPlannedNft(
      { nft, from: TEST_WALLET, to: recipient },
      plan,
      { adapter, signer: solanaSigner(), withPermit: async (ask, step) => (asks.push(ask), ok(await step())) },
      async (r) => void recorded.push(r),
    );
    expect(outcome.kind).toBe('sent');
    expect(tokenAmount(svm, deriveAssociatedTokenAddress(recipient, mint))).toBe(1n);
    expect(tokenAmount(svm, source)).toBe(0n);
    expect(asks).toEqual([expect.objectContaining({ kind: 'nft', network: 'solana', signatures: 1 })]);
    expect(asks[0]!.summary).toEqual(expect.arrayContaining(['Send NFT Sol Thing on Solana', `Mint: ${mint}`, `To: ${recipient}`]));
    expect(recorded).toEqual([expect.objectContaining({ networkId: 'solana', to: recipient, amount: '1', contractAddress: mint })]);
  }
  // The recipient must be a Solana address, and not the wallet itself.
  for (const to of ['0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0', TEST_WALLET]) {
    expect((await planNftSend(adapter, { nft, from: TEST_WALLET, to })).ok).toBe(false);
  }
});

it('refuses a listed NFT whose mint is not an NFT, before anything is built', async () => {
  const svm = new LiteSVM();
  svm.airdrop(address(TEST_WALLET), lamports(2_000_000_000n));
  const usdc = addr('usdc mint');
  const editions = addr('edition mint');
  setMint(svm, usdc, 6);
  setMint(svm, editions, 0, undefined, 1_000n);
  for (const m of [usdc, editions]) setTokenAccount(svm, deriveAssociatedTokenAddress(TEST_WALLET, m), m, TEST_WALLET, 1_000n);
  const adapter = new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
  const built: unknown[] = [];
  const watched = {
    validateAddress: (a: string) => adapter.validateAddress(a),
    readMint: (m: string) => adapter.readMint(m),
    buildTransaction: async (p: never) => (built.push(p), adapter.buildTransaction(p)),
  };
  const recipient = base58.encode(ed25519.getPublicKey(sha256(new TextEncoder().encode('nft recipient'))));
  const cases: Array<[string, string]> = [
    [usdc, `The mint ${usdc} is not an NFT: it has 6 decimals and a supply of 1000000000000, so Qarn will not send it as one.`],
    [editions, `The mint ${editions} is not an NFT: it has 0 decimals and a supply of 1000, so Qarn will not send it as one.`],
    [recipient, `${recipient} is not a token mint on Solana, so there is no NFT to send.`],
  ];
  for (const [mint, reason] of cases) {
    const nft: Nft = {
      networkId: 'solana',
      contract: mint,
      tokenId: mint,
      name: 'Cool Cat #1',
      collection: '',
      image: null,
      standard: 'NonFungible',
      amount: '1',
    };
    expect(await planNftSend(watched, { nft, from: TEST_WALLET, to: recipient })).toEqual({ ok: false, reason });
  }
  expect(built).toEqual([]);
});
