// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AbiCoder } from 'ethers';
import { setEndpointOverrides } from '../chains/registry';
import { EvmAdapter } from '../chains/evm/adapter';
import { startAnvil, type Anvil } from '../chains/evm/testing/anvil';
import { deployErc1155, deployErc721 } from '../chains/evm/testing/nft';
import { deployToken } from '../chains/evm/testing/erc20';
import { phraseSigner, REFERENCE_ADDRESS, testPrivateKey } from '../chains/evm/testing/phraseSigner';
import { ok } from '../core/errors/result';
import type { SigningPermitAsk } from '../signing/withSigningPermit';
import type { OwnSend } from './transactionHistory';
import type { Nft } from './nftService';
import { planNftSend, sendPlannedNft } from './nftSend';

/*
 * NFT sends on a local node: an ERC-721 and an ERC-1155 move to the
 * recipient under one "nft" permit and are recorded; a bad recipient or
 * amount, or a listed NFT the chain says is none or not the wallet's, is
 * refused before anything is built or signed.
 */

const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
let anvil: Anvil;
let erc721: string;
let erc1155: string;
let erc20: string;
const abi = AbiCoder.defaultAbiCoder();

const nft = (over: Partial<Nft>): Nft => ({
  networkId: 'ethereum',
  contract: '',
  tokenId: '1',
  name: 'Thing',
  collection: 'Things',
  image: null,
  standard: 'ERC721',
  amount: '1',
  ...over,
});

beforeAll(async () => {
  testPrivateKey();
  anvil = await startAnvil({ chainId: 1 });
  erc721 = await deployErc721(anvil.rpc, REFERENCE_ADDRESS, 7);
  erc1155 = await deployErc1155(anvil.rpc, REFERENCE_ADDRESS, 3, 10);
  erc20 = await deployToken(anvil.rpc, REFERENCE_ADDRESS, 1_000_000n);
  setEndpointOverrides({ ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: anvil.url }] });
}, 60_000);
afterAll(async () => {
  setEndpointOverrides({});
  await anvil?.stop();
});

async function call(to: string, data: string): Promise<bigint> {
  return BigInt((await anvil.rpc('eth_call', [{ to, data }, 'latest'])) as string);
}

async function send(item: Nft, to: string, amount?: bigint) {
  const a = new EvmAdapter('ethereum', { mode: 'mainnet' });
  const input = { nft: item, from: REFERENCE_ADDRESS, to, ...(amount !== undefined ? { amount } : {}) };
  const plan = await planNftSend(a, input);
  if (!plan.ok) throw new Error(plan.reason);
  const asks: SigningPermitAsk[] = [];
  const recorded: OwnSend[] = [];
  const outcome = await sendPlannedNft(
    input,
    plan,
    { adapter: a, signer: phraseSigner(), withPermit: async (ask, step) => (asks.push(ask), ok(await step())) },
    async (r) => void recorded.push(r),
  );
  if (outcome.kind !== 'sent') throw new Error(JSON.stringify(outcome));
  expect(await a.waitForConfirmation(outcome.txHash)).toBe(true);
  return { asks, recorded, outcome };
}

describe('NFT sends on anvil', { timeout: 60_000 }, () => {
  it('moves an ERC-721 under one "nft" permit and records it', async () => {
    const { asks, recorded, outcome } = await send(nft({ contract: erc721, tokenId: '7' }), RECIPIENT);
    expect(await call(erc721, `0x6352211e${abi.encode(['uint256'], [7]).slice(2)}`)).toBe(BigInt(RECIPIENT));
    expect(asks).toHaveLength(1);
    expect(asks[0]).toMatchObject({ kind: 'nft', network: 'ethereum', signatures: 1 });
    expect(asks[0]!.summary).toEqual(expect.arrayContaining(['Send NFT Thing on Ethereum', `Contract: ${erc721}`, 'Token id: 7', `To: ${RECIPIENT}`]));
    expect(asks[0]!.summary.at(-1)).toMatch(/^Network fee: up to 0\.\d+ ETH$/);
    expect(recorded).toEqual([
      expect.objectContaining({
        networkId: 'ethereum',
        txHash: outcome.kind === 'sent' ? outcome.txHash : '',
        to: RECIPIENT,
        amount: '1',
        symbol: 'NFT Thing',
        contractAddress: erc721,
      }),
    ]);
  });

  it('moves part of an ERC-1155 holding', async () => {
    const item = nft({ contract: erc1155, tokenId: '3', standard: 'ERC1155', amount: '10' });
    const { asks } = await send(item, RECIPIENT, 4n);
    const balance = (owner: string) => call(erc1155, `0x00fdd58e${abi.encode(['address', 'uint256'], [owner, 3]).slice(2)}`);
    expect([await balance(REFERENCE_ADDRESS), await balance(RECIPIENT)]).toEqual([6n, 4n]);
    expect(asks[0]!.summary[1]).toBe('Send NFT Thing × 4 on Ethereum');
  });

  it('refuses before building: bad recipient, itself, an amount above the holding, an unknown standard, a network without NFT sends', async () => {
    const a = new EvmAdapter('ethereum', { mode: 'mainnet' });
    const built: unknown[] = [];
    const watched = {
      validateAddress: (x: string) => a.validateAddress(x),
      buildRawTransaction: async (c: never) => (built.push(c), a.buildRawTransaction(c)),
    };
    const cases: Array<[Nft, string, bigint | undefined, RegExp]> = [
      [nft({ contract: erc721 }), '0x123', undefined, /valid Ethereum address/],
      [nft({ contract: erc721 }), REFERENCE_ADDRESS, undefined, /own address|yourself|this wallet/i],
      [nft({ contract: erc1155, standard: 'ERC1155', amount: '6' }), RECIPIENT, 7n, /from 1 to 6/],
      [nft({ contract: erc1155, standard: 'ERC1155', amount: '6' }), RECIPIENT, 0n, /from 1 to 6/],
      [nft({ contract: erc721, standard: 'cryptopunk' }), RECIPIENT, undefined, /neither an ERC-721 nor an ERC-1155/],
      [nft({ contract: erc721, tokenId: '0x07' }), RECIPIENT, undefined, /not a whole number/],
      [nft({ networkId: 'tron', contract: erc721 }), RECIPIENT, undefined, /cannot be sent from Qarn yet/],
    ];
    for (const [item, to, amount, reason] of cases) {
      const plan = await planNftSend(watched, { nft: item, from: REFERENCE_ADDRESS, to, ...(amount !== undefined ? { amount } : {}) });
      expect(plan.ok, `${item.standard} ${to} ${amount}`).toBe(false);
      expect(!plan.ok && plan.reason).toMatch(reason);
    }
    expect(built).toEqual([]);
  });

  it('refuses a listed NFT the chain does not bear out, before building', async () => {
    const a = new EvmAdapter('ethereum', { mode: 'mainnet' });
    const built: unknown[] = [];
    const watched = {
      validateAddress: (x: string) => a.validateAddress(x),
      readContract: (to: string, data: string) => a.readContract(to, data),
      buildRawTransaction: async (c: never) => (built.push(c), a.buildRawTransaction(c)),
    };
    const cases: Array<[string, Nft, bigint | undefined, string]> = [
      [
        'an ERC-20 listed as an ERC-721',
        nft({ contract: erc20, tokenId: '1' }),
        undefined,
        `The contract ${erc20} does not answer as an ERC-721 token, so Qarn will not send it as an NFT.`,
      ],
      [
        'an ERC-1155 listed as an ERC-721',
        nft({ contract: erc1155, tokenId: '3' }),
        undefined,
        `The contract ${erc1155} does not answer as an ERC-721 token, so Qarn will not send it as an NFT.`,
      ],
      [
        'an ERC-721 listed as an ERC-1155',
        nft({ contract: erc721, tokenId: '7', standard: 'ERC1155' }),
        1n,
        `The contract ${erc721} does not answer as an ERC-1155 token, so Qarn will not send it as an NFT.`,
      ],
      [
        'an ERC-721 id another address holds',
        nft({ contract: erc721, tokenId: '7' }),
        undefined,
        `This wallet does not hold token 7 of ${erc721}. Nothing was sent.`,
      ],
      [
        'more of an ERC-1155 than the chain says is held',
        nft({ contract: erc1155, tokenId: '3', standard: 'ERC1155', amount: '20' }),
        15n,
        `This wallet holds 6 of token 3 of ${erc1155}, fewer than the 15 to send. Nothing was sent.`,
      ],
    ];
    for (const [name, item, amount, reason] of cases) {
      const plan = await planNftSend(watched, { nft: item, from: REFERENCE_ADDRESS, to: RECIPIENT, ...(amount !== undefined ? { amount } : {}) });
      expect(plan, name).toEqual({ ok: false, reason });
    }
    expect(built).toEqual([]);
  });
});
