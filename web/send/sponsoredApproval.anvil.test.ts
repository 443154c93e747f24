// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { keccak256, AbiCoder } from 'ethers';
import { setEndpointOverrides } from '../chains/registry';
import { EvmAdapter } from '../chains/evm/adapter';
import { startAnvil, type Anvil } from '../chains/evm/testing/anvil';
import { deployToken, setPermitDomain } from '../chains/evm/testing/erc20';
import { phraseSigner, REFERENCE_ADDRESS } from '../chains/evm/testing/phraseSigner';
import { loopbackFetch } from '../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../tests/support/fake-relay/relay.mjs';
import { EVM_ATTACKER } from '../../tests/support/fake-relay/sponsor.mjs';
import { err, ok } from '../core/errors/result';
import { installationSigner } from '../relay/installationKey';
import { proxyFetch, setRelayClientDeps } from '../relay/relayClient';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import { TEST_SEED, useRelay } from '../swap/swapTestTokens';
import { buildSponsorPolicy, type SponsorPolicy } from './sponsorPolicy';
import { quoteSponsored, sendSponsoredQuote, type SponsoredInput } from './sponsoredSend';
import { setSponsorTokens } from './tokenHasPermit';
import type { ApprovalChain } from './sponsoredApproval';

/*
 * Gas-less sends of a token without permit on a local node: the wallet holds
 * no ETH; the stand-in sponsor sends the approval's network fee, the wallet
 * approves the pinned sponsor contract for the amount and the fee and signs
 * the transfer order, and the sponsor (impersonating its contract) moves the
 * tokens. Hostile quotes are refused before anything is signed.
 */

const SPENDER = '0x5050505050505050505050505050505050505050';
const ATTACKER = EVM_ATTACKER;
const TO = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
let anvil: Anvil;
let relay: FakeRelay;
let token: string;

const policy = (values: Record<string, string> = {}): SponsorPolicy =>
  buildSponsorPolicy((n) => ({ VITE_SPONSOR_CONTRACTS: `ethereum:${SPENDER}`, ...values })[n] ?? '');
const allowanceSlot = (owner: string, spender: string) => keccak256(AbiCoder.defaultAbiCoder().encode(['address', 'address'], [owner, spender]));
const word = (v: bigint) => `0x${v.toString(16).padStart(64, '0')}`;
const ethOf = async (who: string) => BigInt(String(await anvil.rpc('eth_getBalance', [who, 'latest'])));
const balanceOf = async (who: string) =>
  BigInt(String(await anvil.rpc('eth_call', [{ to: token, data: `0x70a08231${who.slice(2).toLowerCase().padStart(64, '0')}` }, 'latest'])));

beforeAll(async () => {
  anvil = await startAnvil({ chainId: 1 });
  token = await deployToken(anvil.rpc, REFERENCE_ADDRESS, 10n ** 24n);
  setEndpointOverrides({ ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: anvil.url }] });
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
  const accounts = (await anvil.rpc('eth_accounts')) as string[];
  relay.sponsor.useEvm({ network: 'ethereum', chainId: 1, rpc: (m, p) => anvil.rpc(m, p), funder: accounts[1]! });
}, 60_000);

afterAll(async () => {
  setEndpointOverrides({});
  setRelayClientDeps(null);
  setSponsorTokens(null);
  await anvil?.stop();
  await relay?.close();
});

beforeEach(async () => {
  useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
  setSponsorTokens([{ network: 'ethereum', address: token, spender: SPENDER, approval: true }]);
  relay.sponsor.fee = () => 20_000n;
  relay.sponsor.scenario = 'normal';
  relay.sponsor.submitted.length = 0;
  // The wallet holds no ETH, and no allowance is left from an earlier test.
  await anvil.rpc('anvil_setBalance', [REFERENCE_ADDRESS, '0x0']);
  await anvil.rpc('anvil_setStorageAt', [token, allowanceSlot(REFERENCE_ADDRESS, SPENDER), word(0n)]);
});

const input = (): SponsoredInput => ({
  networkId: 'ethereum',
  token,
  symbol: 'TST',
  decimals: 6,
  from: REFERENCE_ADDRESS,
  to: TO,
  amountRaw: 1_000_000n,
  amount: '1',
});

function run(p: SponsorPolicy = policy()) {
  const signer = phraseSigner();
  const asks: SigningPermitAsk[] = [];
  const approvals: bigint[] = [];
  const adapter = new EvmAdapter('ethereum', { mode: 'mainnet' });
  const chain: ApprovalChain = {
    getErc20Allowance: (t, o, s) => adapter.getErc20Allowance(t, o, s),
    buildApproveTransaction: (c) => {
      approvals.push(c.amount);
      return adapter.buildApproveTransaction(c);
    },
    signTransaction: (tx, s, i) => adapter.signTransaction(tx, s, i),
    broadcastTransaction: (tx) => adapter.broadcastTransaction(tx),
    rpc: (m, p) => adapter.rpc(m, p),
    waitForConfirmation: (h) => adapter.waitForConfirmation(h, { timeoutMs: 5_000, intervalMs: 50 }),
  };
  const go = async () => {
    const q = await quoteSponsored(input(), { fetch: proxyFetch, policy: p });
    if (q.kind !== 'quoted') return q;
    return sendSponsoredQuote(input(), q.quote, {
      call: async (to, data) => String(await anvil.rpc('eth_call', [{ to, data }, 'latest'])),
      fetch: proxyFetch,
      evm: async () => chain,
      signer,
      policy: p,
      withPermit: async (ask, step) => {
        asks.push(ask);
        return ask.signatures > 0 ? ok(await step()) : err({ kind: 'declined' });
      },
    });
  };
  return { go, signer, asks, approvals };
}

describe('gas-less sends of a token without permit', () => {
  it('approves the pinned sponsor contract for amount and fee, signs the order, and the sponsor moves the tokens', async () => {
    const before = await balanceOf(REFERENCE_ADDRESS);
    const { go, signer, asks, approvals } = run();
    const o = await go();
    expect(o).toMatchObject({ kind: 'sent', txHash: relay.sponsor.submitted[0] });
    expect(asks).toHaveLength(1);
    expect(asks[0]).toMatchObject({ kind: 'sponsored', network: 'ethereum', signatures: 6 });
    expect(asks[0]!.summary.slice(1)).toEqual([
      `Gas-less send of 1 TST on Ethereum to ${TO}`,
      'Sponsor fee: 0.02 TST',
      'The sponsor first sends this wallet the Ethereum network fee of the approvals',
      `Call ${token}: approve(${SPENDER}, 0), only if a smaller allowance is left`,
      `Call ${token}: approve(${SPENDER}, 1.02 TST)`,
      `Order (5 min): ${SPENDER}.transferFrom(you, ${TO}, 1 TST)`,
      `Order (5 min): ${SPENDER}.transferFrom(you, sponsor, 0.02 TST)`,
    ]);
    // The native dialog shows lines of up to 160 characters whole.
    expect(asks[0]!.summary.every((l) => l.length <= 160)).toBe(true);
    expect(approvals).toEqual([1_020_000n]);
    expect(signer.signed).toBe(2);
    expect(await balanceOf(TO)).toBe(1_000_000n);
    expect(await balanceOf(SPENDER)).toBe(20_000n);
    expect(await balanceOf(REFERENCE_ADDRESS)).toBe(before - 1_020_000n);
  });

  it('resets a smaller allowance left over before approving: three signatures of the six', async () => {
    await anvil.rpc('anvil_setStorageAt', [token, allowanceSlot(REFERENCE_ADDRESS, SPENDER), word(5n)]);
    const { go, signer, approvals } = run();
    const o = await go();
    expect(o, JSON.stringify(o)).toMatchObject({ kind: 'sent' });
    expect(approvals).toEqual([0n, 1_020_000n]);
    expect(signer.signed).toBe(3);
  });

  it.each<[string, () => void, SponsorPolicy | undefined, string]>([
    [
      'a spender the build does not pin',
      () => setSponsorTokens([{ network: 'ethereum', address: token, spender: ATTACKER, approval: true }]),
      undefined,
      `The sponsor named a contract this build does not trust to spend your TST (${ATTACKER}), so nothing was signed.`,
    ],
    [
      'a fee above the bound',
      () => (relay.sponsor.scenario = 'fee-over-bound'),
      undefined,
      'The sponsor asks a fee of 1 TST, more than this wallet allows for a gas-less send (3% of the amount, at most 10 TST). Nothing was signed.',
    ],
    [
      'no sponsor pinned for the network',
      () => {},
      policy({ VITE_SPONSOR_CONTRACTS: `base:${SPENDER}` }),
      'This wallet does not make gas-less sends on Ethereum, so this send pays its own network fee.',
    ],
  ])('%s is refused before anything is signed', async (_name, tamper, p, message) => {
    tamper();
    const { go, signer, asks, approvals } = run(p);
    expect(await go()).toEqual({ kind: 'refused', message });
    expect([asks, approvals, signer.signed]).toEqual([[], [], 0]);
  });

  it.each<[string, string, RegExp]>([
    [
      'a funding transaction that pays someone else',
      'fund-elsewhere',
      new RegExp(`^The sponsor's funding transaction pays ${ATTACKER}, not this wallet, so nothing was signed\\.$`, 'i'),
    ],
    [
      'a funding transaction that pays less than the approval needs',
      'fund-too-little',
      /^The sponsor's funding transaction pays this wallet [\d.]+ ETH, less than the [\d.]+ ETH the approval's network fee can be, so nothing was signed\.$/,
    ],
  ])('%s is not taken: nothing is signed and the person is told', async (_name, scenario, message) => {
    relay.sponsor.scenario = scenario;
    const { go, signer, approvals } = run();
    const o = await go();
    expect(o).toMatchObject({ kind: 'not_sent', message: expect.stringMatching(message) });
    expect(signer.signed).toBe(0);
    // The approval was built (its fee is what the funding is held to), never signed or sent.
    expect(approvals).toEqual([1_020_000n]);
    if (scenario === 'fund-elsewhere') expect(await ethOf(REFERENCE_ADDRESS)).toBe(0n);
  });

  it('a funding transaction from before this send is not taken: the wallet does not pay the approval from its own ETH', async () => {
    expect(await run().go()).toMatchObject({ kind: 'sent' });
    const earlier = relay.sponsor.evm?.lastFunding;
    await anvil.rpc('anvil_setStorageAt', [token, allowanceSlot(REFERENCE_ADDRESS, SPENDER), word(0n)]);
    await anvil.rpc('anvil_setBalance', [REFERENCE_ADDRESS, `0x${(10n ** 18n).toString(16)}`]);
    relay.sponsor.scenario = 'fund-again';
    const { go, signer } = run();
    expect(await go()).toEqual({
      kind: 'not_sent',
      message: `The sponsor named a funding transaction made before this send (${earlier}), so nothing was signed.`,
    });
    expect(signer.signed).toBe(0);
    expect(await ethOf(REFERENCE_ADDRESS)).toBe(10n ** 18n);
  });

  it('a sponsor that does not send the approval fee gets nothing signed; one that refuses the order leaves it unknown, the order and allowance named', async () => {
    const toBefore = await balanceOf(TO);
    relay.sponsor.scenario = 'no-funding';
    const refused = run();
    expect(await refused.go()).toEqual({
      kind: 'not_sent',
      message: 'The sponsor did not send the network fee for the approval (HTTP 503), so nothing was sent.',
    });
    expect(refused.signer.signed).toBe(0);
    relay.sponsor.scenario = 'refuse-send';
    const declined = run();
    const escaped = (t: string) => t.replace(/[.()]/g, '\\$&');
    expect(await declined.go()).toEqual({
      kind: 'unknown',
      message: expect.stringMatching(
        new RegExp(
          `^${escaped('The sponsor answered that it refused the send (HTTP 422), but it holds what you signed and could still send it.')} The order you signed stays usable until \\d\\d:\\d\\d\\. ${escaped(`The sponsor contract ${SPENDER} may still move up to 1.02 TST from this wallet until you lower its allowance. Check your balance and Activity before sending again — a new send could pay twice.`)}$`,
        ),
      ),
    });
    expect(await balanceOf(TO)).toBe(toBefore);
  });
});

describe('gas-less sends of a permit token', () => {
  beforeEach(async () => {
    await setPermitDomain(anvil.rpc, token, { name: 'Test Token', version: '1', chainId: 1 });
    setSponsorTokens([{ network: 'ethereum', address: token, spender: SPENDER }]);
  });

  it('signs the permit and the order; the sponsor contract moves the amount to the recipient of the order', async () => {
    const before = await balanceOf(TO);
    const { go, signer, asks, approvals } = run();
    expect(await go()).toMatchObject({ kind: 'sent', txHash: relay.sponsor.submitted[0] });
    expect(asks[0]).toMatchObject({ kind: 'sponsored', signatures: 2 });
    expect([signer.signed, approvals]).toEqual([2, []]);
    expect(await balanceOf(TO)).toBe(before + 1_000_000n);
    expect(await ethOf(REFERENCE_ADDRESS)).toBe(0n);
  });

  it('a sponsor that submits the order with another recipient is refused by the contract, and nothing moves', async () => {
    relay.sponsor.scenario = 'other-recipient';
    const [to, attacker] = [await balanceOf(TO), await balanceOf(ATTACKER)];
    const o = await run().go();
    expect(o).toMatchObject({ kind: 'unknown', message: expect.stringMatching(/^The sponsor answered that it refused the send \(HTTP 422\)/) });
    expect([await balanceOf(TO), await balanceOf(ATTACKER)]).toEqual([to, attacker]);
  });
});
