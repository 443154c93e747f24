// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { LiteSVM } from 'litesvm';
import { address, lamports } from '@solana/kit';
import { ed25519 } from '@noble/curves/ed25519.js';
import { base58 } from '@scure/base';
import { loopbackFetch } from '../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../tests/support/fake-relay/relay.mjs';
import { SOLANA_ATTACKER, SOLANA_OTHER_MINT } from '../../tests/support/fake-relay/sponsor.mjs';
import { err, ok } from '../core/errors/result';
import { runtimeRpc, setMint, setTokenAccount, tokenAmount, TEST_WALLET } from '../chains/solana/litesvmRpc';
import { solanaSigner } from '../chains/solana/testSupport';
import { deriveAssociatedTokenAddress } from '../chains/solana/programs';
import { getAccountInfo, SolanaRpc } from '../chains/solana/rpc';
import { setEndpointOverrides } from '../chains/registry';
import { installationSigner } from '../relay/installationKey';
import { proxyFetch, setRelayClientDeps } from '../relay/relayClient';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { TEST_SEED, useRelay } from '../swap/swapTestTokens';
import { buildSponsorPolicy } from './sponsorPolicy';
import {
  quoteSponsoredSolana,
  sendSponsoredSolanaQuote,
  SOLANA_SPONSOR_TEXTS,
  SOLANA_SPONSOR_UNKNOWN_MESSAGE,
  type SolanaSponsoredInput,
} from './sponsoredSolana';

/*
 * Gas-less Solana sends end to end: the stand-in sponsor of the fake relay
 * builds the transaction it pays for, the wallet checks and signs its slot,
 * and the sponsor co-signs and submits to an in-process Solana runtime. Every
 * hostile answer is refused before the wallet signs.
 */

const WALLET = TEST_WALLET;
const MINT = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const TO = '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU';
const SPONSOR_SEED = new Uint8Array(32).fill(3);

let relay: FakeRelay;
let svm: LiteSVM;
let sponsorKey: string;
let rpc: SolanaRpc;

beforeAll(async () => {
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
});
afterAll(async () => {
  setRelayClientDeps(null);
  setEndpointOverrides({});
  await relay.close();
});

beforeEach(() => {
  useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
  svm = new LiteSVM();
  svm.airdrop(address(WALLET), lamports(1_000_000_000n));
  setMint(svm, MINT, 6);
  setTokenAccount(svm, deriveAssociatedTokenAddress(WALLET, MINT), MINT, WALLET, 50_000_000n);
  const chain = runtimeRpc(svm);
  rpc = new SolanaRpc({ fetch: chain.fetch, mode: () => 'mainnet' });
  sponsorKey = relay.sponsor.useSolana({
    secretKey: SPONSOR_SEED,
    rpc: async (method, params) => {
      const r = (await (await chain.fetch('http://svm', { method: 'POST', body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }) })).json()) as {
        result?: unknown;
        error?: unknown;
      };
      if (r.error) throw r.error;
      return r.result;
    },
  });
  svm.airdrop(address(sponsorKey), lamports(1_000_000_000n));
  relay.sponsor.fee = () => 20_000n;
  relay.sponsor.scenario = 'normal';
  relay.sponsor.submitted.length = 0;
});

const usdc = (amountRaw: bigint): SolanaSponsoredInput => ({
  token: MINT,
  symbol: 'USDC',
  decimals: 6,
  from: WALLET,
  to: TO,
  amountRaw,
  amount: String(Number(amountRaw) / 1e6),
});
const sol: SolanaSponsoredInput = { token: '', symbol: 'SOL', decimals: 9, from: WALLET, to: TO, amountRaw: 100_000_000n, amount: '0.1' };

function run(input: SolanaSponsoredInput, permit: 'grant' | 'decline' = 'grant') {
  const signer = solanaSigner();
  const asks: SigningPermitAsk[] = [];
  const policy = buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? `solana:${sponsorKey},ethereum:0x1111111254EEB25477B68fb85Ed929f73A960582` : ''));
  const go = async () => {
    const q = await quoteSponsoredSolana(input, { fetch: proxyFetch, policy, accountInfo: (a) => getAccountInfo(a, 'confirmed', rpc) });
    if (q.kind !== 'quoted') return q;
    return sendSponsoredSolanaQuote(input, q.quote, {
      fetch: proxyFetch,
      policy,
      signer,
      withPermit: async (ask, step) => {
        asks.push(ask);
        return permit === 'grant' ? ok(await step()) : err({ kind: 'declined' });
      },
    });
  };
  return { go, signer, asks };
}

describe('gas-less sends on Solana', () => {
  it('sends a token with the sponsor as fee payer: one signature, the fee to the sponsor, no SOL spent', async () => {
    const { go, signer, asks } = run(usdc(5_000_000n));
    const o = await go();
    expect(o).toMatchObject({ kind: 'sent' });
    const txHash = (o as { txHash: string }).txHash;
    expect(relay.sponsor.submitted).toEqual([txHash]);
    expect(signer.signatures).toBe(1);
    expect(asks).toHaveLength(1);
    expect(asks[0]).toMatchObject({ kind: 'sponsored', network: 'solana', signatures: 1 });
    expect(asks[0]!.summary.slice(1)).toEqual([
      `Gas-less send of 5 USDC on Solana to ${TO}`,
      `Sponsor fee: 0.02 USDC, paid to the sponsor ${sponsorKey}`,
      `Network fee paid by the sponsor ${sponsorKey}`,
      `Transfer: 5 USDC to ${TO} and 0.02 USDC to the sponsor`,
    ]);
    expect(asks[0]!.summary.every((l) => l.length <= 160)).toBe(true);
    expect(tokenAmount(svm, deriveAssociatedTokenAddress(TO, MINT))).toBe(5_000_000n);
    expect(tokenAmount(svm, deriveAssociatedTokenAddress(sponsorKey, MINT))).toBe(20_000n);
    expect(tokenAmount(svm, deriveAssociatedTokenAddress(WALLET, MINT))).toBe(50_000_000n - 5_020_000n);
    expect(svm.getBalance(address(WALLET))).toBe(1_000_000_000n);
  });

  it('sends SOL without a fee: the wallet pays exactly the amount', async () => {
    relay.sponsor.fee = () => 0n;
    const { go } = run(sol);
    expect(await go()).toMatchObject({ kind: 'sent' });
    expect(svm.getBalance(address(WALLET))).toBe(900_000_000n);
    expect(svm.getBalance(address(TO))).toBe(100_000_000n);
  });

  const pinnedText = () => SOLANA_SPONSOR_TEXTS.unpinnedFeePayer(base58.encode(ed25519.getPublicKey(new Uint8Array(32).fill(7))));
  it.each<[string, SolanaSponsoredInput, () => string]>([
    ['unpinned-fee-payer', usdc(5_000_000n), pinnedText],
    ['wallet-fee-payer', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.walletPaysFee],
    ['extra-instruction', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.extraInstruction],
    ['extra-instruction', sol, () => SOLANA_SPONSOR_TEXTS.extraInstruction],
    ['other-recipient', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.otherRecipient],
    ['other-recipient', sol, () => SOLANA_SPONSOR_TEXTS.otherRecipient],
    ['other-mint', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.otherToken('USDC')],
    ['other-amount', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.otherAmount('5', 'USDC')],
    [
      'fee-over-bound',
      usdc(5_000_000n),
      () => 'The sponsor asks a fee of 5 USDC, more than this wallet allows for a gas-less send (3% of the amount, at most 10 USDC). Nothing was signed.',
    ],
    ['writable-wallet', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.writableWallet],
    ['writable-mint', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.otherWritable],
    ['fee-elsewhere', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.feeElsewhere],
    ['fee-elsewhere', sol, () => SOLANA_SPONSOR_TEXTS.feeElsewhere],
    ['other-fee', usdc(5_000_000n), () => SOLANA_SPONSOR_TEXTS.otherFee('0.02 USDC')],
  ])('a sponsor answer with %s (%#) is refused before the signature', async (scenario, input, message) => {
    relay.sponsor.scenario = scenario;
    const { go, signer, asks } = run(input);
    expect(await go()).toEqual({ kind: 'refused', message: message() });
    expect(signer.signatures).toBe(0);
    expect(asks).toEqual([]);
    expect(relay.sponsor.submitted).toEqual([]);
  });

  it('a sponsor answer that is not the fee payer signature of the message is not taken as sent', async () => {
    relay.sponsor.scenario = 'wrong-hash';
    expect(await run(usdc(1_000_000n)).go()).toEqual({ kind: 'unknown', message: SOLANA_SPONSOR_UNKNOWN_MESSAGE });
  });

  it('a refused send is unknown while the signed transaction lasts; a declined permit sends nothing to the sponsor', async () => {
    relay.sponsor.scenario = 'refuse-send';
    expect(await run(usdc(1_000_000n)).go()).toEqual({
      kind: 'unknown',
      message:
        "The sponsor answered that it refused the send (HTTP 422), but it holds what you signed and could still send it. The transaction you signed needs only the sponsor's signature, until it lapses about a minute after it was quoted. Check your balance and Activity before sending again — a new send could pay twice.",
    });
    relay.sponsor.scenario = 'normal';
    relay.received.length = 0;
    expect(await run(usdc(1_000_000n), 'decline').go()).toEqual({ kind: 'refused', message: 'Cancelled. Nothing was signed.' });
    expect(relay.serviceRequests().map((r) => r.path)).toEqual(['/v1/sponsor/quote']);
  });

  it('a fee payer that does not read as a key is no quote, and its text never reaches the screen', async () => {
    const fetch = (async () =>
      Response.json({ quoteId: 'q', fee: '0', feePayer: `${sponsorKey.slice(0, 40)}\u202e\u200b`, transaction: 'AA==' })) as unknown as typeof proxyFetch;
    const policy = buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? `solana:${sponsorKey}` : ''));
    expect(await quoteSponsoredSolana(usdc(1_000_000n), { fetch, policy, accountInfo: (a) => getAccountInfo(a, 'confirmed', rpc) })).toEqual({
      kind: 'not_sent',
      message: 'The sponsor could not quote this send (HTTP 200). Nothing was signed or sent.',
    });
  });

  it('a token account given as the recipient is refused before the sponsor is asked', async () => {
    const account = deriveAssociatedTokenAddress(WALLET, MINT);
    relay.received.length = 0;
    expect(await run({ ...usdc(1_000_000n), to: account }).go()).toEqual({ kind: 'refused', message: SOLANA_SPONSOR_TEXTS.tokenAccountRecipient });
    expect(relay.serviceRequests()).toEqual([]);
  });
});

void SOLANA_ATTACKER;
void SOLANA_OTHER_MINT;
